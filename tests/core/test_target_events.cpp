// Object references: the owner's handler registrations for events of the target, made by the target's full name.
#include "event_test_support.h"

#include <string>
#include <vector>

#include "Core/CTarget.h"

using namespace evtest;
using ulm::CTarget;

namespace {

// The event scene, with an owner probe under the bridge owner "ui".
struct TargetEvents : EventFixture
{
    TargetEvents()
    {
        makeScene();
        own = probe(ui, "own");
        journal().clear();
    }

    // What own received when from sent "changed".
    std::vector<std::string> deliveredFrom(CObject* from)
    {
        journal().clear();
        send(from, "changed");
        return journal();
    }

    CProbe* own = nullptr;
};

} // namespace

TEST_F(TargetEvents, HandlersFollowThePath)
{
    CTarget<CObject*> ref;
    // Recorded while unbound, registered by the first init with a path.
    ref.addEventHandler(CString("changed"), CString("ping"));
    EXPECT_TRUE(own->getListenMap().isEmpty());
    ref.init(own, CString("sender"), CString(), nullptr, CString());
    EXPECT_EQ(str(ref.getListenPath()), "sender");
    EXPECT_EQ(deliveredFrom(sender), std::vector<std::string>{"own:ping"});

    // Registered by name: an object made later under a watched name is heard too.
    ref.init(own, CString("later"), CString(), nullptr, CString());
    CProbe* later = probe(root, "later");
    EXPECT_EQ(deliveredFrom(later), std::vector<std::string>{"own:ping"});
    EXPECT_TRUE(deliveredFrom(sender).empty()) << "the registration at the old path is gone";

    // A second handler for the same event replaces the first at once.
    ref.addEventHandler(CString("changed"), CString("hook"));
    EXPECT_EQ(deliveredFrom(later), std::vector<std::string>{"own:hook changed"});

    // The path from the owner's attribute, made absolute.
    ASSERT_EQ(own->setAttr(CString("watch"), CString("^^sender"), true), nullptr);
    ref.init(own, CString(), CString(), nullptr, CString("watch"));
    EXPECT_EQ(str(ref.getListenPath()), "sender");
    EXPECT_EQ(deliveredFrom(sender), std::vector<std::string>{"own:hook changed"});
    EXPECT_TRUE(deliveredFrom(later).empty());

    // reset removes them and forgets the handlers; an empty path registers nothing.
    ref.reset();
    EXPECT_TRUE(deliveredFrom(sender).empty());
    ref.init(own, CString("sender"), CString(), nullptr, CString());
    EXPECT_TRUE(deliveredFrom(sender).empty());
    ref.addEventHandler(CString("changed"), CString("ping"));
    ref.init(own, CString(), CString(), nullptr, CString());
    EXPECT_TRUE(deliveredFrom(sender).empty());
    EXPECT_TRUE(own->getListenMap().isEmpty() || own->getListenMap().first()->value.isEmpty());
}

// The owner's attribute rewritten after init names another object: the next lookup moves the handlers there.
TEST_F(TargetEvents, HandlersFollowTheAttributeAtTheNextLookup)
{
    CProbe* other = probe(root, "other");
    ASSERT_EQ(own->setAttr(CString("watch"), CString("^^sender"), true), nullptr);
    CTarget<CObject*> ref;
    ref.init(own, CString(), CString(), nullptr, CString("watch"));
    ref.addEventHandler(CString("changed"), CString("ping"));
    EXPECT_EQ(deliveredFrom(sender), std::vector<std::string>{"own:ping"});

    ASSERT_EQ(own->setAttr(CString("watch"), CString("^^other"), true), nullptr);
    EXPECT_EQ(ref.resolve(), other);
    EXPECT_EQ(str(ref.getListenPath()), "other");
    EXPECT_EQ(deliveredFrom(other), std::vector<std::string>{"own:ping"});
    EXPECT_TRUE(deliveredFrom(sender).empty()) << "the registration at the old path is gone";

    // An attribute emptied leaves nothing registered.
    ASSERT_EQ(own->setAttr(CString("watch"), CString(""), true), nullptr);
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_TRUE(deliveredFrom(other).empty());
}

TEST_F(TargetEvents, DestructionRemovesRegistrations)
{
    {
        CTarget<CObject*> ref;
        ref.init(own, CString("sender"), CString(), nullptr, CString());
        ref.addEventHandler(CString("changed"), CString("ping"));
        EXPECT_EQ(deliveredFrom(sender), std::vector<std::string>{"own:ping"});
    }
    EXPECT_TRUE(deliveredFrom(sender).empty());
}

TEST_F(TargetEvents, UnknownHandlerIsLoggedAndKept)
{
    LogCapture log;
    CTarget<CObject*> ref;
    ref.init(own, CString("sender"), CString(), nullptr, CString());
    ref.addEventHandler(CString("changed"), CString("no-such-handler"));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("Event handler 'no-such-handler' not found"), std::string::npos) << log.lines[0];
    EXPECT_TRUE(deliveredFrom(sender).empty());
}
