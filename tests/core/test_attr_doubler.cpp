// "core:attr-doubler": targets, the copy as text, live values, errors.
#include "object_test_support.h"

#include <string>
#include <vector>

#include "Core/CAttrDoubler.h"

using namespace objtest;
using ulm::CAttrDoubler;

namespace {

// ui > panel > view, ui > t1, t2 (recorders).
struct Doubler : ObjectFixture
{
    // The recorders write each attribute they receive to the journal; ui, panel and view are plain
    // objects, so values reaching them have to be read back from their attributes.
    Doubler()
    {
        root = makeRoot(false);
        ui = add(root, "core:object", "ui");
        panel = add(ui, "core:object", "panel");
        view = add(panel, "core:object", "view");
        t1 = add(ui, "test:recorder", "t1");
        t2 = add(ui, "test:recorder", "t2");
    }

    // A doubler under parent made as a description makes it: attributes first (handlers queued), then init,
    // postInit, initChilds. Gives the error of the first failing step.
    CError* make(CObject* parent, std::vector<std::pair<const char*, const char*>> attrs, CAttrDoubler*& out)
    {
        CAttributeMap list;
        for (const auto& [name, value] : attrs)
            list.getOrAdd(name) = value;
        // The object is handed out even when a step fails, so a caller that gets an error still
        // has to destroy it before making another.
        return parent->createChild(out, CString("core:attr-doubler"), CString("dbl"), false, &list, nullptr);
    }

    CObject *root, *ui, *panel, *view, *t1, *t2;
};

} // namespace

TEST_F(Doubler, CopiesTextToEveryTargetInOrder)
{
    CAttrDoubler* d = nullptr;
    // Targets are separated by any number of spaces. From the doubler, "^^" climbs past view to
    // panel, and a path from the root may start with a slash.
    ASSERT_EQ(make(view, {{"target", "  ^^ ui.t1    /ui.t2 "}, {"attr", "alpha"}}, d), nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getTargetCount(), 3);

    // Drops whatever was recorded while the doubler was being made.
    journal().clear();
    ASSERT_EQ(d->setAttrDouble(CString("value"), 12.5, true), nullptr);
    // Numbers travel as text with four decimals, so 12.5 arrives as "12.5000" and still reads back
    // as 12.5. The panel is the first target but is no recorder, so it is missing here.
    EXPECT_EQ(journal(), (std::vector<std::string>{"t1:alpha=12.5000", "t2:alpha=12.5000"}));
    for (CObject* target : {panel, t1, t2})
    {
        EXPECT_EQ(str(target->getAttrString("alpha")), "12.5000");
        EXPECT_DOUBLE_EQ(target->getAttrDouble("alpha"), 12.5);
    }
    ASSERT_EQ(d->setAttr(CString("value"), CString("true"), true), nullptr);
    EXPECT_TRUE(t2->getAttrBool("alpha"));
}

TEST_F(Doubler, ValueBeforeInitSetsNothingAndPostInitCopiesTheLatest)
{
    // Unlike make(), this leaves init and postInit to the test, so values can be stored before
    // them.
    CObject* dbl = add(view, "core:attr-doubler", "dbl");
    ASSERT_NE(dynamic_cast<CAttrDoubler*>(dbl), nullptr);
    ASSERT_EQ(dbl->setAttr(CString("target"), CString("ui.t1"), false), nullptr);
    ASSERT_EQ(dbl->setAttr(CString("attr"), CString("beta"), false), nullptr);
    journal().clear();
    // The last argument selects immediate handling, and false queues it. Neither way may reach a
    // target before init.
    ASSERT_EQ(dbl->setAttr(CString("value"), CString("early"), true), nullptr);
    ASSERT_EQ(dbl->setAttr(CString("value"), CString("queued"), false), nullptr);
    ASSERT_EQ(dbl->setAttr(CString("value"), CString("latest"), false), nullptr);
    EXPECT_TRUE(journal().empty());
    // The attribute must not even exist on the target yet.
    EXPECT_FALSE(t1->getAttributes().find("beta"));

    ASSERT_EQ(dbl->init(), nullptr);
    ASSERT_EQ(dbl->postInit(), nullptr);
    // A single entry: "early" and "queued" were replaced before the copy and are never sent.
    EXPECT_EQ(journal(), std::vector<std::string>{"t1:beta=latest"});
}

TEST_F(Doubler, FollowsALiveValue)
{
    ASSERT_EQ(view->setAttr(CString("height"), CString("40"), true), nullptr);
    CAttrDoubler* d = nullptr;
    // The value is an expression bound to the height of the parent, view, so the 40 is already
    // copied while the doubler is made.
    ASSERT_EQ(make(view, {{"value", "{*/^ height}"}, {"target", "^^"}, {"attr", "scroller-height"}}, d), nullptr);
    EXPECT_EQ(panel->getAttrInt("scroller-height"), 40);
    // Only view is changed here; the link updates "value", and that in turn sets the panel.
    ASSERT_EQ(view->setAttrInt(CString("height"), 55, true), nullptr);
    EXPECT_EQ(panel->getAttrInt("scroller-height"), 55);

    // Outside text through the link stays literal on the targets.
    ASSERT_EQ(view->setAttrLiteral(CString("height"), CString("{full-name}"), true), nullptr);
    // Copied as ordinary text, the braces would be read as an expression, like the one "value" was
    // given above.
    EXPECT_EQ(str(panel->getAttrString("scroller-height")), "{full-name}");
}

TEST_F(Doubler, Errors)
{
    struct Case
    {
        const char* target;
        const char* message;
    };
    // A list of nothing but spaces counts as empty. Of several targets, the message names the one
    // that was not found.
    const Case cases[] = {
        {"", "No target objects specified."},
        {"   ", "No target objects specified."},
        {"ui.t1 ui.nowhere ui.t2", "Target object 'ui.nowhere' not found."},
    };
    for (const Case& c : cases)
    {
        CAttrDoubler* d = nullptr;
        CError* e = make(view, {{"target", c.target}, {"attr", "alpha"}}, d);
        ASSERT_NE(e, nullptr) << c.target;
        EXPECT_EQ(str(e->line(0)), c.message);
        const std::string all = errorText(e);
        EXPECT_NE(all.find("Core/CAttrDoubler"), std::string::npos) << all;
        // The text also carries the full path of the doubler, which tells apart several doublers
        // with the same fault.
        EXPECT_NE(all.find("// ui.panel.view.dbl"), std::string::npos) << all;
        CError::release(e);
        // The failed doubler still exists under view and has to go before the next case makes
        // another "dbl".
        ASSERT_NE(d, nullptr);
        d->destroy();
    }

    // A failing target handler stops the copy there and comes back to whoever stored "value".
    CAttrDoubler* d = nullptr;
    ASSERT_EQ(make(view, {{"target", "ui.t1 ui.t2"}, {"attr", "fail"}}, d), nullptr);
    journal().clear();
    CError* e = d->setAttr(CString("value"), CString("x"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e->line(0)), "Handler failed.");
    // The first recorder notes the value and then fails, so t2 is never reached.
    EXPECT_EQ(journal(), std::vector<std::string>{"t1:fail=x"});
    CError::release(e);

    // A target that went away is reported; an empty "attr" sets nothing.
    d->destroy();
    ASSERT_EQ(make(view, {{"target", "ui.t1 ui.t2"}}, d), nullptr);
    journal().clear();
    ASSERT_EQ(d->setAttr(CString("value"), CString("x"), true), nullptr);
    EXPECT_TRUE(journal().empty());
    t2->destroy();
    // Targets are checked even though no "attr" is set, so the missing t2 is still an error.
    e = d->setAttr(CString("value"), CString("y"), true);
    EXPECT_EQ(e ? str(e->line(0)) : "", "Target object 'ui.t2' not found.");
    CError::release(e);
}

// The target "." is the doubler itself, and with "attr" set to "value" each copy would start the
// next one. The repeat is cut off and logged, not returned as an error, and t1 still gets its
// value.
TEST_F(Doubler, ValueLeadingBackToItselfIsCopiedOnce)
{
    LogCapture log;
    CAttrDoubler* d = nullptr;
    ASSERT_EQ(make(view, {{"target", ". ui.t1"}, {"attr", "value"}}, d), nullptr);
    // Clears what making the doubler may have logged, so that the first line belongs to the store
    // below.
    log.lines.clear();
    ASSERT_EQ(d->setAttr(CString("value"), CString("v"), true), nullptr);
    EXPECT_EQ(str(t1->getAttrString("value")), "v");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("leads back to itself"), std::string::npos) << log.lines[0];
}
