// Object references: look-up at every use, class checks, change events, the view-area request, log lines.
#include "object_test_support.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CTarget.h"

using namespace objtest;
using ulm::CTarget;

namespace {

class IShape : public ulm::CCheckedObject
{
public:
    virtual int corners() const = 0;
};

// Answers "request-view-area-updates" as views do, and has an interface beside its object base.
class CFakeView : public CObject, public IShape
{
public:
    static CObject* create() { return new CFakeView; }
    static void setupClass(CClassRecord& record)
    {
        CObject::setupClass(record);
        ULM_BIND_EVENT(record, "Test/CFakeView", CFakeView, "request-view-area-updates", onRequestViewAreaUpdates);
    }
    CError* onRequestViewAreaUpdates()
    {
        journal().push_back(str(getName()) + ":request");
        return nullptr;
    }
    int corners() const override { return 4; }
};

// Holds a reference whose change event ("die") destroys the holder on the call numbered dieOn.
class CTargetOwner : public CObject
{
public:
    static CObject* create() { return new CTargetOwner; }
    static void setupClass(CClassRecord& record)
    {
        CObject::setupClass(record);
        ULM_BIND_EVENT(record, "Test/CTargetOwner", CTargetOwner, "die", onDie);
    }
    ~CTargetOwner() override { journal().push_back(str(getName()) + ":deleted"); }
    CError* onDie()
    {
        if (++calls < dieOn)
            return nullptr;
        CObject* above = getParent();
        const CString name = getName();
        destroy();
        journal().push_back(std::string(above->findChild(name) ? "kept " : "gone ") + str(name));
        return nullptr;
    }
    CTarget<CFakeView*> ref;
    int calls = 0;
    int dieOn = 1;
};

const ulm::CCreatorRow kTargetTestTable[] = {
    {"test:fake-view", &CFakeView::create, &CFakeView::setupClass},
    {"test:target-owner", &CTargetOwner::create, &CTargetOwner::setupClass},
    {"", nullptr, nullptr},
};

// ui > own (recorder, the owner), rcv (recorder), view (fake view), plain (object).
struct Targets : ObjectFixture
{
    Targets()
    {
        CError* e = ulm::CClassRegistry::instance().registerCreators(kTargetTestTable);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        root = makeRoot(false);
        ui = add(root, "core:object", "ui");
        own = add(ui, "test:recorder", "own");
        rcv = add(ui, "test:recorder", "rcv");
        view = add(ui, "test:fake-view", "view");
        plain = add(ui, "core:object", "plain");
        journal().clear();
    }

    static int count(const std::string& line)
    {
        return int(std::count(journal().begin(), journal().end(), line));
    }

    CObject *root, *ui, *own, *rcv, *view, *plain;
};

} // namespace

TEST_F(Targets, ChangeEventRunsAtInitAndAtEveryChange)
{
    CTarget<CObject*> ref;
    ref.init(own, CString("^view"), CString("ping"), nullptr, CString());
    EXPECT_EQ(count("own:ping"), 1) << "init runs it before any look-up";

    EXPECT_EQ(ref.resolve(), view);
    EXPECT_EQ(ref.get(), view);
    EXPECT_EQ(count("own:ping"), 2) << "found once, the same object again is no change";

    view->destroy();
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_EQ(count("own:ping"), 3);
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_EQ(count("own:ping"), 3);

    // A new object under the name is a change again.
    CObject* again = add(ui, "core:object", "view");
    EXPECT_EQ(ref.resolve(), again);
    EXPECT_EQ(count("own:ping"), 4);

    // With a receiver, the event runs there.
    journal().clear();
    ref.init(own, CString("^view"), CString("ping"), rcv, CString());
    ref.resolve();
    EXPECT_EQ(journal(), (std::vector<std::string>{"rcv:ping", "rcv:ping"}));
}

TEST_F(Targets, PathFromTheOwnersAttribute)
{
    CTarget<CObject*> ref;
    ref.init(own, CString("ui.view"), CString(), nullptr, CString("target-path"));
    // The attribute is missing: the default path is not used.
    EXPECT_EQ(str(ref.getPath()), "");
    EXPECT_EQ(ref.resolve(), nullptr);

    ASSERT_EQ(own->setAttr(CString("target-path"), CString("^plain"), true), nullptr);
    EXPECT_EQ(ref.resolve(), plain);
    ASSERT_EQ(own->setAttr(CString("target-path"), CString("ui.view"), true), nullptr);
    EXPECT_EQ(ref.resolve(), view) << "read again at every use";

    // Without an attribute name the default path is the path; both empty find nothing.
    ref.init(own, CString("^rcv"), CString(), nullptr, CString());
    EXPECT_EQ(ref.resolve(), rcv);
    ref.init(own, CString(), CString(), nullptr, CString());
    EXPECT_EQ(ref.resolve(), nullptr);
}

TEST_F(Targets, ClassCheck)
{
    CTarget<CRecorder*> recorder;
    recorder.init(own, CString("^plain"), CString("ping"), nullptr, CString());
    EXPECT_EQ(recorder.resolve(), nullptr) << "an object of another class counts as none";
    EXPECT_EQ(count("own:ping"), 1);
    recorder.init(own, CString("^rcv"), CString(), nullptr, CString());
    EXPECT_EQ(recorder.get(), rcv);

    // A cross-cast to an interface that is no object.
    CTarget<IShape*> shape;
    shape.init(own, CString("ui.view"), CString(), nullptr, CString());
    IShape* found = shape.get();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, static_cast<IShape*>(static_cast<CFakeView*>(view)));
    EXPECT_EQ(found->corners(), 4);
    shape.init(own, CString("ui.plain"), CString(), nullptr, CString());
    EXPECT_EQ(shape.resolve(), nullptr);
}

TEST_F(Targets, LogLines)
{
    LogCapture log;
    CTarget<CObject*> ref;

    // Unbound: only the first line, with the default path (empty after construction).
    ref.isRequired = true;
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Target object not found:  (attr: )"});

    ref.init(own, CString(), CString(), nullptr, CString("path-caption"));
    ASSERT_EQ(own->setAttr(CString("path-caption"), CString("^missing"), true), nullptr);
    EXPECT_FALSE(ref.isRequired) << "init clears it";
    log.lines.clear();
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_TRUE(log.lines.empty()) << "not required: resolve is silent";
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"NULL pointer usage detected!", "Owner: ui.own",
                                                    "ObjectName: ^missing"}));

    ref.isRequired = true;
    log.lines.clear();
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Target object not found: ^missing (attr: path-caption)", "Owner: ui.own",
                                        "NULL pointer usage detected!", "Owner: ui.own", "ObjectName: ^missing"}));

    // A required object of another class logs like a missing one.
    CTarget<CRecorder*> typed;
    typed.init(own, CString("^plain"), CString(), nullptr, CString());
    typed.isRequired = true;
    log.lines.clear();
    EXPECT_EQ(typed.resolve(), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Target object not found: ^plain (attr: )", "Owner: ui.own"}));

    // Lines are cut at 1023 characters.
    const std::string longPath = "^" + std::string(1100, 'q');
    ASSERT_EQ(own->setAttr(CString("path-caption"), CString(longPath.c_str()), true), nullptr);
    log.lines.clear();
    ref.get();
    ASSERT_GE(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].size(), 1023u);
}

TEST_F(Targets, ViewAreaRequestForEveryNewTarget)
{
    LogCapture log;
    CTarget<CObject*> ref;
    ref.addEventHandler(CString("view-area-update"), CString("ping"));
    ref.init(own, CString("^view"), CString(), nullptr, CString());
    EXPECT_EQ(count("view:request"), 0) << "init looks nothing up";
    ref.resolve();
    ref.resolve();
    EXPECT_EQ(count("view:request"), 1);

    // A target that is no view answers with a logged unknown-event error.
    log.lines.clear();
    ref.init(own, CString("^plain"), CString(), nullptr, CString());
    ref.resolve();
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("Unknown event 'request-view-area-updates'."), std::string::npos) << log.lines[0];

    // Losing the target sends no request.
    plain->destroy();
    journal().clear();
    ref.resolve();
    EXPECT_TRUE(journal().empty());

    // An unknown change event is logged, and the reference is updated all the same.
    log.lines.clear();
    ref.init(own, CString("^view"), CString("no-such-event"), nullptr, CString());
    EXPECT_EQ(ref.resolve(), view);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("Unknown event 'no-such-event'."), std::string::npos) << log.lines[0];
}

TEST_F(Targets, ResetUnbinds)
{
    CTarget<CObject*> ref;
    ref.addEventHandler(CString("view-area-update"), CString("ping"));
    ref.init(own, CString("^view"), CString("ping"), nullptr, CString());
    ASSERT_EQ(ref.resolve(), view);
    ref.reset();
    EXPECT_EQ(ref.getOwner(), nullptr);
    EXPECT_EQ(str(ref.getPath()), "");
    EXPECT_EQ(ref.resolve(), nullptr);

    // reset forgot the handlers: the next binding sends no view-area request.
    journal().clear();
    ref.init(own, CString("^view"), CString(), nullptr, CString());
    ref.resolve();
    EXPECT_TRUE(journal().empty());
}

// A change event that destroys the reference's owner (and the reference with it): the destruction waits until
// the reference is done, at init and at a look-up.
TEST_F(Targets, ChangeEventThatDestroysTheOwner)
{
    auto* first = static_cast<CTargetOwner*>(add(ui, "test:target-owner", "first"));
    first->ref.addEventHandler(CString("view-area-update"), CString("ping"));
    first->ref.init(first, CString("^view"), CString("die"), nullptr, CString());
    EXPECT_EQ(count("kept first"), 1);
    EXPECT_EQ(count("first:deleted"), 1);
    EXPECT_EQ(ui->findChild(CString("first")), nullptr);

    auto* second = static_cast<CTargetOwner*>(add(ui, "test:target-owner", "second"));
    second->dieOn = 2;
    second->ref.addEventHandler(CString("view-area-update"), CString("ping"));
    second->ref.init(second, CString("^view"), CString("die"), nullptr, CString());
    EXPECT_EQ(second->ref.resolve(), nullptr) << "the owner went with the change";
    EXPECT_EQ(count("kept second"), 1);
    EXPECT_EQ(count("view:request"), 0) << "no request from a reference whose owner is going";
    EXPECT_EQ(ui->findChild(CString("second")), nullptr);
}
