// Brace expressions in attribute text, references, the expansion bound and literal text.
#include "object_test_support.h"

#include <string>

using namespace objtest;

namespace {

// ui (title, attr, w) > mid (x) > obj, and ui > other (attr); the shared tree holds project.
struct Braces : ObjectFixture
{
    Braces()
    {
        root = makeRoot(false);
        ui = add(root, "core:object", "ui");
        mid = add(ui, "core:object", "mid");
        obj = add(mid, "test:recorder", "obj");
        other = add(ui, "core:object", "other");
        project = add(shared, "core:object", "project");
        set(ui, "title", "Top");
        set(ui, "attr", "grand");
        set(ui, "a", "A");
        set(ui, "b", "B");
        set(mid, "x", "mid-x");
        set(other, "attr", "other-attr");
        set(other, "ptr", "");
        EXPECT_EQ(other->setAttrPtr(CString("ptr"), this, true), nullptr);
        set(project, "app-version", "3.1");
        set(project, "app-full-name", "Crest");
    }

    void set(CObject* o, const char* name, const char* text)
    {
        CError* e = o->setAttr(CString(name), CString(text), true);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }

    // What setting text on obj's attribute name stores, as text.
    std::string stored(const char* text, const char* name = "val")
    {
        set(obj, name, text);
        return str(obj->getAttrString(name));
    }

    CObject *root, *ui, *mid, *obj, *other, *project;
};

} // namespace

TEST_F(Braces, Expressions)
{
    struct Case
    {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"{a}{b}", "AB"},
        {"{a} {", "{a} {"},                 // the last "{" has no "}": nothing is expanded
        {"{a}}", "A}"},
        {"{missing}", ""},
        {"{missing?}", ""},
        {"x{missing}y", "xy"},
        {"{missing?x?y}", "x?y"},           // only the first "?" splits
        {"{title?Untitled}", "Top"},        // from an ancestor
        {"{@title?own-only}", "own-only"},
        {"{/^ attr}", "grand"},             // the parent lacks it, the grandparent has it
        {"{@/^ attr?def}", "def"},
        {"{/ui.other attr}", "other-attr"},
        {"{/ui.missing attr?gone}", "gone"},
        {"{/ui.other ptr?d}", ""},          // a pointer has no text
        {"{/shared::project app-full-name} v{/shared::project app-version}", "Crest v3.1"},
        {"{/{/^^ attr-path} attr}", "other-attr"}, // inner first: the path comes from an attribute
        {"{full-name}.cmods", "ui.mid.obj.cmods"},
    };
    set(ui, "attr-path", "ui.other");
    for (const Case& c : cases)
        EXPECT_EQ(stored(c.text), c.want) << c.text;
}

TEST_F(Braces, SameNameForms)
{
    // "{}", "{?d}", "{@}" and "{/p}" read the attribute being set.
    set(ui, "size", "12");
    EXPECT_EQ(stored("{}", "size"), "12");
    EXPECT_EQ(stored("{/^?true}", "size"), "12");
    EXPECT_EQ(stored("{?9}", "depth"), "9");
    EXPECT_EQ(stored("{@?own}", "depth"), "9") << "the previous store of depth on obj itself";
    EXPECT_EQ(stored("{/^^ size}", "other-name"), "12");
    // The expanded text is typed: "12" became an integer.
    EXPECT_EQ(obj->getAttributes().find("size")->type(), CAttribute::kTypeInt);
}

TEST_F(Braces, LastOpeningBraceFirst)
{
    // A value inserted by one expression is expanded in a later pass.
    set(ui, "indirect", "{a}");
    EXPECT_EQ(stored("<{indirect}>"), "<A>");
    // The last "{" is taken first: "{close}" completes the expression around it.
    set(ui, "close", "}");
    EXPECT_EQ(stored("{a{close}"), "A");
    set(ui, "open", "{");
    EXPECT_EQ(stored("{open}a}"), "A");
}

TEST_F(Braces, BoundStopsSelfReproducingValues)
{
    LogCapture log;
    // Values stored bare, as code may hold them: not expanded when stored.
    ui->getAttributes()[CString("loop")] = "{loop}";
    log.lines.clear();
    EXPECT_EQ(stored("x{loop}"), "x{loop}");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("unresolved after 256 passes"), std::string::npos) << log.lines[0];

    // A value that doubles with every pass stops at the length bound.
    ui->getAttributes()[CString("grow")] = "{grow}{grow}";
    log.lines.clear();
    EXPECT_EQ(stored("{grow}"), "{grow}");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("passes"), std::string::npos) << log.lines[0];

    set(ui, "big", std::string(40000, 'z').c_str());
    log.lines.clear();
    EXPECT_EQ(stored("{big}{big}"), "{big}{big}");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines[0].find("beyond 65536 characters"), std::string::npos) << log.lines[0];
}

TEST_F(Braces, LiteralTextIsNeverExpanded)
{
    ASSERT_EQ(obj->setAttrLiteral(CString("alpha"), CString("{a} 12"), true), nullptr);
    EXPECT_EQ(str(obj->getAttrString("alpha")), "{a} 12");
    EXPECT_EQ(journal().back(), "obj:alpha={a} 12") << "the handler runs";

    // Not even typed: "12" stays a string, readable as a number.
    ASSERT_EQ(obj->setAttrLiteral(CString("beta"), CString("12"), true), nullptr);
    EXPECT_EQ(obj->getAttributes().find("beta")->type(), CAttribute::kTypeString);
    EXPECT_EQ(obj->getAttrInt("beta"), 12);

    // A typed copy of a literal (as links and schemes make) keeps it literal.
    CAttribute copy(*obj->getAttributes().find("alpha"));
    ASSERT_EQ(other->processAttribute(CString("copied"), copy, true), nullptr);
    EXPECT_EQ(str(other->getAttrString("copied")), "{a} 12");

    // Inserted by a reference, outside text is not expanded in later passes, nor does it complete an
    // expression around it.
    ASSERT_EQ(obj->setAttrLiteral(CString("lit"), CString("{a"), true), nullptr);
    EXPECT_EQ(stored("[{@lit}}]"), "[{a}]");
    EXPECT_EQ(stored("{@lit}{b}"), "{aB");

    // The next ordinary store is description text again.
    set(obj, "alpha", "{a}");
    EXPECT_EQ(str(obj->getAttrString("alpha")), "A");
}
