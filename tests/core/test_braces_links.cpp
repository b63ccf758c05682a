// Live attribute links ("{*...}") and schemes.
#include "object_test_support.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace objtest;

namespace {

// ui > holder (w) > obj, obj2 (recorders); ui > src (recorder, the source of most links).
struct Links : ObjectFixture
{
    Links()
    {
        root = makeRoot(false);
        ui = add(root, "core:object", "ui");
        holder = add(ui, "core:object", "holder");
        obj = add(holder, "test:recorder", "obj");
        obj2 = add(holder, "test:recorder", "obj2");
        src = add(ui, "test:recorder", "src");
    }

    void set(CObject* o, const char* name, const char* text)
    {
        CError* e = o->setAttr(CString(name), CString(text), true);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }

    static std::string text(CObject* o, const char* name) { return str(o->getAttrString(name)); }

    static int count(const std::string& line)
    {
        return int(std::count(journal().begin(), journal().end(), line));
    }

    CObject *root, *ui, *holder, *obj, *obj2, *src;
};

} // namespace

TEST_F(Links, LinkBeforeTheSourceAttributeExists)
{
    set(obj, "alpha", "{*/^ w}");
    EXPECT_EQ(text(obj, "alpha"), "");
    EXPECT_TRUE(obj->hasAttrLinks());

    journal().clear();
    set(holder, "w", "5");
    EXPECT_EQ(text(obj, "alpha"), "5");
    EXPECT_EQ(journal(), std::vector<std::string>{"obj:alpha=5"});

    // Every store is forwarded, also of the same value, and the typed value arrives.
    ASSERT_EQ(holder->setAttrDouble(CString("w"), 2.5, true), nullptr);
    ASSERT_EQ(holder->setAttrDouble(CString("w"), 2.5, true), nullptr);
    EXPECT_EQ(count("obj:alpha=2.5000"), 2);
    EXPECT_EQ(obj->getAttributes().find("alpha")->type(), CAttribute::kTypeDouble);
    EXPECT_DOUBLE_EQ(obj->getAttrDouble("alpha"), 2.5);
}

TEST_F(Links, FirstValueAndSurroundingText)
{
    set(holder, "w", "5");
    set(obj, "alpha", "x{*/^ w}y");
    EXPECT_EQ(text(obj, "alpha"), "x5y");
    // The surrounding text is gone after the first forwarded value.
    set(holder, "w", "7");
    EXPECT_EQ(text(obj, "alpha"), "7");
    // A string that arrives is expanded again, relative to the listener.
    set(obj, "own", "mine");
    ASSERT_EQ(holder->setAttrLiteral(CString("w"), CString("lit{own}"), true), nullptr);
    EXPECT_EQ(text(obj, "alpha"), "lit{own}") << "outside text stays literal through the link";
    CAttribute& raw = holder->getAttributes()[CString("w")];
    raw = "{own}";
    ASSERT_EQ(holder->propagateAttrLinks(CString("w"), raw), nullptr);
    EXPECT_EQ(text(obj, "alpha"), "mine");
}

TEST_F(Links, SourceForms)
{
    set(src, "level", "3");
    set(holder, "tag", "h");
    struct Case
    {
        const char* text;
        const char* want;
        bool linked;
    };
    const Case cases[] = {
        {"{*/ui.src level}", "3", true},
        {"{*src level}", "3", true},     // a child of an ancestor
        {"{*obj2 level}", "", true},     // a sibling, found as the parent's child; no "level" yet
        {"{*/^ tag?dflt}", "h", true},   // a default is ignored
        {"{*/^}", "", false},            // one piece: nothing
        {"{*}", "", false},
        {"{* }", "", false},
        {"{*/ui.none level}", "", false},
        {"{*nobody level}", "", false},
        {"{*/ui.src scheme}", "", true}, // "scheme" is never inserted
    };
    for (const Case& c : cases)
    {
        CObject* listener = add(holder, "core:object", "listener");
        set(listener, "v", c.text);
        EXPECT_EQ(text(listener, "v"), c.want) << c.text;
        EXPECT_EQ(listener->hasAttrLinks(), c.linked) << c.text;
        listener->destroy();
    }
    // A link to itself is refused.
    set(obj, "alpha", "{*/ui.holder.obj beta}");
    EXPECT_FALSE(obj->hasAttrLinks());
}

TEST_F(Links, ListenersInIdentityOrderAndFirstErrorStops)
{
    // Queued, not run: the handler of "fail" always fails.
    for (CObject* o : {obj, obj2})
        ASSERT_EQ(o->setAttr(CString("fail"), CString("{*/ui.src level}"), false), nullptr);
    CObject* first = std::min(obj, obj2);
    journal().clear();
    CError* e = src->setAttr(CString("level"), CString("9"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(journal(), std::vector<std::string>{str(first->getName()) + ":fail=9"});
    // The chain names the listener and the source.
    const std::string all = errorText(e);
    EXPECT_NE(all.find("// " + str(first->getFullName())), std::string::npos) << all;
    EXPECT_NE(all.find("// ui.src"), std::string::npos) << all;
    CError::release(e);
    EXPECT_EQ(text(src, "level"), "9") << "the value is stored before the links fail";
}

TEST_F(Links, OneSourceAttributeFeedsOneAttributePerListener)
{
    set(obj, "alpha", "{*/ui.src level}");
    set(obj, "beta", "{*/ui.src level}");
    journal().clear();
    set(src, "level", "4");
    EXPECT_EQ(journal(), std::vector<std::string>{"obj:beta=4"});
}

TEST_F(Links, ChainsForwardDepthFirst)
{
    set(obj, "alpha", "{*/ui.src level}");
    set(obj2, "alpha", "{*/ui.holder.obj alpha}");
    journal().clear();
    set(src, "level", "8");
    EXPECT_EQ(journal(), (std::vector<std::string>{"obj:alpha=8", "obj2:alpha=8"}));
}

TEST_F(Links, RingIsStoppedAndLogged)
{
    LogCapture log;
    set(obj, "alpha", "{*/ui.holder.obj2 alpha}");
    set(obj2, "alpha", "{*/ui.holder.obj alpha}");
    log.lines.clear();
    journal().clear();
    set(obj, "alpha", "1");
    EXPECT_EQ(text(obj2, "alpha"), "1");
    EXPECT_GT(journal().size(), 10u);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("nest deeper than 64 levels"), std::string::npos) << log.lines[0];
}

TEST_F(Links, DestroyRemovesBothDirections)
{
    set(obj, "alpha", "{*/ui.src level}");
    set(src, "beta", "{*/ui.holder.obj2 gamma}");
    obj->destroy();
    set(src, "level", "1"); // no listener left to call
    EXPECT_TRUE(src->hasAttrLinks()) << "src still listens to obj2";
    obj2->destroy();
    EXPECT_FALSE(src->hasAttrLinks());
}

TEST_F(Links, ReadOnlySourceGivesNoLink)
{
    dropSharedRoot();
    CObject* frozen = addInit(ui, "core:object", "frozen");
    ASSERT_TRUE(frozen->isReadOnly());
    set(obj, "alpha", "{*/ui.frozen x}");
    EXPECT_FALSE(obj->hasAttrLinks());
}

TEST_F(Links, SchemeTakesOverAndFollows)
{
    CObject* scheme = add(ui, "core:object", "scheme-a");
    set(scheme, "alpha", "sa");
    set(scheme, "beta", "sb");
    set(scheme, "scheme", "ignored-by-named-form");

    journal().clear();
    ASSERT_EQ(obj->processSchemeAttribute(CString("/ui.scheme-a"), true), nullptr);
    EXPECT_EQ(text(obj, "alpha"), "sa");
    EXPECT_EQ(text(obj, "beta"), "sb");
    EXPECT_EQ(text(obj, "full-name"), "ui.holder.obj") << "the own identity is kept";
    set(scheme, "gamma", "later");
    EXPECT_EQ(text(obj, "gamma"), "later");

    // Named form: "alpha" as itself, "beta" as "gamma".
    ASSERT_EQ(obj2->processSchemeAttribute(CString("/ui.scheme-a  alpha beta=gamma scheme"), true), nullptr);
    EXPECT_EQ(text(obj2, "alpha"), "sa");
    EXPECT_EQ(text(obj2, "gamma"), "sb");
    EXPECT_EQ(text(obj2, "scheme"), "");
    journal().clear();
    set(scheme, "beta", "sb2");
    EXPECT_EQ(count("obj2:gamma=sb2"), 1);
    EXPECT_EQ(count("obj:beta=sb2"), 1);

    EXPECT_EQ(obj->processSchemeAttribute(CString("  "), true), nullptr);
    EXPECT_EQ(obj->processSchemeAttribute(CString("/ui.nothing"), true), nullptr);

    CError* e = scheme->processSchemeAttribute(CString("/ui.scheme-a"), true);
    EXPECT_EQ(e ? str(e->line(0)) : "", "Circular scheme '/ui.scheme-a' reference.");
    CError::release(e);

    scheme->destroy();
    EXPECT_FALSE(obj->hasAttrLinks());
}

TEST_F(Links, ReadOnlySchemeIsAnError)
{
    dropSharedRoot();
    addInit(ui, "core:object", "frozen");
    CError* e = obj->processSchemeAttribute(CString("/ui.frozen"), true);
    EXPECT_EQ(e ? str(e->line(0)) : "", "Attaching to read-only scheme '/ui.frozen' is an error.");
    CError::release(e);
}

TEST_F(Links, RingWithFanOutEndsSoon)
{
    // Three attributes that each follow both others: every forward fans out twice, so a depth bound alone
    // would make 2^64 calls.
    LogCapture log;
    set(obj, "alpha", "{*/ui.holder.obj2 alpha}{*/ui.src alpha}");
    set(obj2, "alpha", "{*/ui.holder.obj alpha}{*/ui.src alpha}");
    set(src, "alpha", "{*/ui.holder.obj alpha}{*/ui.holder.obj2 alpha}");
    journal().clear();
    log.lines.clear();
    set(obj, "alpha", "7");
    EXPECT_EQ(text(obj2, "alpha"), "7");
    EXPECT_EQ(text(src, "alpha"), "7");
    EXPECT_LT(journal().size(), 100000u);
    ASSERT_FALSE(log.lines.empty());
    // The next store is bounded in the same way: the budget belongs to one outermost store.
    journal().clear();
    set(obj2, "alpha", "8");
    EXPECT_EQ(text(obj, "alpha"), "8");
    EXPECT_LT(journal().size(), 100000u);
}

// Handlers and link listeners that destroy their own object or the source of the store: the destruction waits
// until the running call has returned, and the walk over further handlers or listeners stops for an object
// that is going.
TEST_F(Links, HandlersAndListenersThatDestroyTheirObjectOrTheSource)
{
    using Lines = std::vector<std::string>;
    // A deferred handler destroying its own object: the handlers queued behind it do not run.
    ASSERT_EQ(obj->setAttr(CString("beta"), CString("b"), false), nullptr);
    ASSERT_EQ(obj->setAttr(CString("kill"), CString("self"), false), nullptr);
    ASSERT_EQ(obj->setAttr(CString("alpha"), CString("a"), false), nullptr);
    journal().clear();
    ASSERT_EQ(obj->runDeferredAttrHandlers(), nullptr);
    EXPECT_EQ(journal(), (Lines{"obj:alpha=a", "obj:kill=self", "kept obj", "obj:deleted"}));
    EXPECT_EQ(holder->findChild(CString("obj")), nullptr);

    // A link listener destroying itself: the other listener still gets the value.
    set(obj2, "kill", "{*/^ w}");
    set(src, "alpha", "{*/ui.holder w}");
    journal().clear();
    set(holder, "w", "self");
    EXPECT_EQ(count("obj2:kill=self"), 1);
    EXPECT_EQ(count("kept obj2"), 1);
    EXPECT_EQ(count("obj2:deleted"), 1);
    EXPECT_EQ(count("src:alpha=self"), 1);
    EXPECT_EQ(holder->getChildCount(), 0);

    // A link listener destroying the source (its parent) while the source informs its listeners.
    set(holder, "w", "");
    CObject* obj3 = add(holder, "test:recorder", "obj3");
    set(obj3, "kill", "{*/^ w}");
    journal().clear();
    set(holder, "w", "parent");
    EXPECT_EQ(count("kept holder"), 1);
    EXPECT_EQ(count("obj3:deleted"), 1);
    EXPECT_EQ(ui->findChild(CString("holder")), nullptr);
    EXPECT_NE(ui->findChild(CString("src")), nullptr);
}
