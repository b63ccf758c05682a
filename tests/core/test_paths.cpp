// Paths: findObject, findChild, resolvePathName, findObjectName; the typed lookups and createChild.
#include "object_test_support.h"

#include <string>

using namespace objtest;

namespace {

// An interface that is no CObject, and a class that has it beside its object base.
class IAnswer : public ulm::CCheckedObject
{
public:
    virtual int answer() const = 0;
};

// IAnswer is the second base, so a pointer to it is not simply the CObject pointer under another
// type. The typed lookups below have to convert correctly between the two.
class CAnswering : public CObject, public IAnswer
{
public:
    static CObject* create() { return new CAnswering; }
    int answer() const override { return 42; }
};

// Uses CObject::setupClass because the class binds no attributes or events of its own. The empty
// row ends the table.
const ulm::CCreatorRow kPathTestTable[] = {
    {"test:answering", &CAnswering::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

std::string lineOf(const CError* e)
{
    return e ? str(e->line(0)) : std::string("<no error>");
}

// ui.a.b.c with ui.a holding "item", "item#1", "item#4" and "y"; the shared tree holds audio.modMain.
struct Paths : ObjectFixture
{
    // The base fixture has just reset the registry, so the extra creator row must be registered
    // before "test:answering" is added. The children are only added, not initialised, which is
    // enough for path lookups.
    Paths()
    {
        CError* e = ulm::CClassRegistry::instance().registerCreators(kPathTestTable);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        root = makeRoot(false);
        ui = add(root, "core:object", "ui");
        a = add(ui, "core:object", "a");
        b = add(a, "core:object", "b");
        c = add(b, "core:object", "c");
        item0 = add(a, "core:object", "item");
        // The second child with the base name "item" gets number 1, while the next one asks for
        // number 4 outright. That leaves a gap at 2 and 3 for the lookups of numbers that do not
        // exist.
        item1 = add(a, "core:object", "item");
        item4 = add(a, "core:object", "item#4");
        y = add(a, "core:object", "y");
        answering = add(a, "test:answering", "answering");
        audio = add(shared, "core:object", "audio");
        modMain = add(audio, "core:object", "modMain");
    }

    CObject *root, *ui, *a, *b, *c, *item0, *item1, *item4, *y, *answering, *audio, *modMain;
};

} // namespace

TEST_F(Paths, FindObject)
{
    struct Case
    {
        CObject* from;
        const char* path;
        CObject* want;
    };
    // A leading "." starts at the object itself, each leading "^" goes up one parent, and a plain
    // name starts at the root. For example "^^a.b.c" from b climbs to a, then ui, and walks down
    // a, b, c. A name directly followed by "^" is dropped: ".x^y" from b becomes a step up to a
    // and then its child y. "item#" takes the highest number, 4, while "item" takes number 0.
    const Case cases[] = {
        {b, "", nullptr},
        {b, ".", b},
        {b, "^", a},
        {b, "^^", ui},
        {b, "^^^", root},
        {b, "^^^^", nullptr},
        {root, "^", nullptr},
        {b, "ui.a", a},
        {b, "/ui.a", a},
        {b, "ui.a.b", b},
        {b, "ui..a...b.", b},
        {b, ".c", c},
        {b, "c", nullptr},           // from the root
        {b, "x^y", nullptr},         // "x" dropped, then above the root
        {b, ".x^y", y},              // "x" dropped, the parent's child "y"
        {b, "^^a.b.c", c},
        {c, "^^item", item0},
        {c, "^^item#", item4},
        {c, "^^item#1", item1},
        {c, "^^item#4", item4},
        {c, "^^item#2", nullptr},
        {c, "^^item#z", nullptr},
        {b, "ui.a/b", nullptr},      // "/" inside a path is part of a name
        {b, "shared::", shared},
        {b, "shared::audio.modMain", modMain},
        {b, "shared::^", nullptr},
        {b, "shared:audio", nullptr},
        {modMain, "ui.a", nullptr},  // a root path stays in the own tree
        {modMain, "^", audio},
    };
    for (const Case& t : cases)
        EXPECT_EQ(t.from->findObject(CString(t.path)), t.want) << str(t.from->getFullName()) << " / " << t.path;

    // Every full name is a root path.
    for (CObject* o : {ui, a, b, c, item0, item1, item4, y})
        EXPECT_EQ(c->findObject(o->getFullName()), o) << str(o->getFullName());

    // Without a shared root even the bare "shared::" prefix, which found the root itself above,
    // gives null.
    dropSharedRoot();
    EXPECT_EQ(b->findObject(CString("shared::audio")), nullptr);
    EXPECT_EQ(b->findObject(CString("shared::")), nullptr);
}

// A name without "#" means the lowest number present, "name#" the highest, and "name#n" exactly n.
// A suffix that is no number finds nothing instead of falling back to number 0.
TEST_F(Paths, FindChildNumbers)
{
    EXPECT_EQ(a->findChild(CString("item")), item0);
    EXPECT_EQ(a->findChild(CString("item#")), item4);
    EXPECT_EQ(a->findChild(CString("item#1")), item1);
    EXPECT_EQ(a->findChild(CString("item#0")), item0);
    EXPECT_EQ(a->findChild(CString("item#2")), nullptr);
    EXPECT_EQ(a->findChild(CString("item#z")), nullptr);
    EXPECT_EQ(a->findChild(CString("nothing")), nullptr);
    EXPECT_EQ(a->findChild(CString("")), nullptr);

    // With number 0 gone, the plain name is the lowest left; with all gone, the base name is unknown.
    item0->destroy();
    // The remaining children keep their numbers after a removal: item1 is still number 1 and is
    // found as the lowest one left.
    EXPECT_EQ(a->findChild(CString("item")), item1);
    item1->destroy();
    item4->destroy();
    EXPECT_EQ(a->findChild(CString("item")), nullptr);
    EXPECT_EQ(a->findChild(CString("item#")), nullptr);
}

TEST_F(Paths, ResolvePathName)
{
    struct Case
    {
        CObject* from;
        const char* path;
        const char* want;
    };
    // The part of a path that exists is replaced by the full name of the object reached, and the
    // rest is appended as text. From c, "^^missing.x" climbs to ui.a and yields "ui.a.missing.x".
    // "ui.a.item#" shows the number actually chosen, 4. The "shared::" prefix is not part of the
    // result, so a resolved name alone does not tell which tree it came from.
    const Case cases[] = {
        {c, "", ""},
        {c, "^^missing.x", "ui.a.missing.x"},
        {c, ".", "ui.a.b.c"},
        {c, "^", "ui.a.b"},
        {c, "^^^^", ""},             // the root has no full name
        {c, "^^^^^", ""},            // above the root
        {c, "ui.a.item#", "ui.a.item#4"},
        {c, "ui.a.item", "ui.a.item"},
        {c, "ui.zzz.q", "ui.zzz.q"},
        {c, "/ui.zzz", "ui.zzz"},
        {c, "zzz", "zzz"},           // under the root: no leading "."
        {c, "ui.a.", "ui.a"},        // a final "." names the object before it, as findObject does
        {c, "ui.a..b", "ui.a.b"},
        {c, "^/ui.a.y", "ui.a.y"},   // "/" anywhere restarts at the root
        {c, ".missing", "ui.a.b.c.missing"},
        {c, "shared::audio.x", "audio.x"},
        {c, "shared::audio", "audio"},
    };
    for (const Case& t : cases)
        EXPECT_EQ(str(t.from->resolvePathName(CString(t.path))), t.want) << t.path;

    // The old text must be overwritten even when nothing is found. Unlike resolvePathName,
    // findObjectName gives an empty string for a missing object, not the name it would have had.
    CString out("stale");
    c->findObjectName(CString("^^y"), out);
    EXPECT_EQ(str(out), "ui.a.y");
    c->findObjectName(CString("^^missing"), out);
    EXPECT_EQ(str(out), "");

    dropSharedRoot();
    EXPECT_EQ(str(c->resolvePathName(CString("shared::audio"))), "");
}

TEST_F(Paths, FindObjectByAttr)
{
    // The output starts as a non-null object, so a null afterwards proves that the call wrote it.
    CObject* out = b;
    // Absent and not required: success and null.
    EXPECT_EQ(b->findObjectByAttr(out, CString("target"), false), nullptr);
    EXPECT_EQ(out, nullptr);

    out = b;
    CError* e = b->findObjectByAttr(out, CString("target"), true);
    EXPECT_EQ(lineOf(e), "Object name attribute 'target' cannot be empty at ui.a.b.");
    EXPECT_EQ(out, nullptr);
    CError::release(e);

    // The attribute is read on b, so "^missing" starts at b's parent and the message shows it
    // resolved as ui.a.missing.
    ASSERT_EQ(b->setAttr(CString("target"), CString("^missing"), true), nullptr);
    out = c;
    e = b->findObjectByAttr(out, CString("target"), true);
    EXPECT_EQ(lineOf(e),
              "Name attribute 'target' refers to a non-existent object '^missing' ('ui.a.missing') at "
              "ui.a.b.");
    EXPECT_EQ(out, c) << "a missing object leaves the output as it was";
    CError::release(e);

    ASSERT_EQ(b->setAttr(CString("target"), CString("^y"), true), nullptr);
    EXPECT_EQ(b->findObjectByAttr(out, CString("target"), true), nullptr);
    EXPECT_EQ(out, y);

    // This object only supplies a non-null start value for face and is never put in the tree. The
    // wrong type is an error even though the attribute is not required here, and it clears the
    // output, whereas a missing object left it alone.
    CAnswering stale;
    IAnswer* face = &stale;
    e = b->findObjectByAttr(face, CString("target"), false);
    EXPECT_EQ(lineOf(e),
              "Name attribute 'target' refers to object '^y' ('ui.a.y') of incompatible type at ui.a.b.");
    EXPECT_EQ(face, nullptr);
    CError::release(e);

    ASSERT_EQ(b->setAttr(CString("target"), CString("^answering"), true), nullptr);
    EXPECT_EQ(b->findObjectByAttr(face, CString("target"), true), nullptr);
    ASSERT_NE(face, nullptr);
    // Goes through CAnswering so that the compiler adjusts the address to the IAnswer base. A
    // plain reinterpretation of the CObject pointer would not compare equal.
    EXPECT_EQ(face, static_cast<IAnswer*>(static_cast<CAnswering*>(answering)));
    EXPECT_EQ(face->answer(), 42);
}

// Same rules as the attribute lookup, with the path given directly. A missing object leaves the
// output unchanged and the error names both the path as written and its resolved form.
TEST_F(Paths, FindObjectChecked)
{
    CObject* out = c;
    CError* e = b->findObjectChecked(out, CString("^zzz"));
    EXPECT_EQ(lineOf(e), "Unable to find object '^zzz' ('ui.a.zzz') at ui.a.b.");
    EXPECT_EQ(out, c);
    ASSERT_NE(e, nullptr);
    EXPECT_GE(e->lineCount(), 2);
    EXPECT_NE(str(e->line(1)).find("Core/CObject"), std::string::npos);
    CError::release(e);

    EXPECT_EQ(b->findObjectChecked(out, CString("^item#1")), nullptr);
    EXPECT_EQ(out, item1);

    // y exists but is a plain CObject, so the lookup succeeds and the conversion fails. That case
    // has a message of its own, distinct from the one for a missing object.
    CAnswering* typed = nullptr;
    e = b->findObjectChecked(typed, CString("^y"));
    EXPECT_EQ(lineOf(e), "Incompatible type of object '^y' ('ui.a.y') at ui.a.b.");
    CError::release(e);

    IAnswer* face = nullptr;
    EXPECT_EQ(b->findObjectChecked(face, CString("ui.a.answering")), nullptr);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->answer(), 42);
}

TEST_F(Paths, CreateChildChecksClassAndInitialises)
{
    CAnswering* made = nullptr;
    ASSERT_EQ(b->createChild(made, CString("test:answering"), CString("kid"), false, nullptr, nullptr), nullptr);
    ASSERT_NE(made, nullptr);
    // createChild takes the child through the whole initialisation, up to the state reached after
    // its own children are initialised. The fixture's add stops after addChild.
    EXPECT_EQ(made->getState(), uint32_t(CObject::kStateChildsInit));
    EXPECT_EQ(str(made->getFullName()), "ui.a.b.kid");

    // A child of the wrong class is destroyed again.
    const int32_t before = b->getChildCount();
    CAnswering stale;
    IAnswer* face = &stale;
    CError* e = b->createChild(face, CString("core:object"), CString("plain"), false, nullptr, nullptr);
    EXPECT_EQ(lineOf(e), "Object of invalid class created (child tag 'core:object', child name 'plain').");
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(b->getChildCount(), before);
    EXPECT_EQ(b->findChild(CString("plain")), nullptr);
    CError::release(e);

    // With the template flag set, the tag must name a run-time template. None exists, so no child
    // is made and the output, preset to b, is cleared.
    CObject* any = b;
    e = b->createChild(any, CString("ui:no-such-template"), CString("t"), true, nullptr, nullptr);
    EXPECT_EQ(lineOf(e), "Run-time template 'ui:no-such-template' does not exist.");
    EXPECT_EQ(any, nullptr);
    EXPECT_EQ(b->getChildCount(), before);
    CError::release(e);
}

TEST_F(Paths, CreateChildFromTemplateWithLists)
{
    // The holder carries the template under its own name "ui:comp", and it is registered on ui.
    // The child is later created under b, two levels further down, so the lookup has to reach an
    // ancestor's templates.
    CObject* holder = add(ui, "core:object", "ui:comp");
    auto* content = new CCodeTemplate("test:recorder");
    content->attributes = {{"alpha", "from-template"}};
    holder->setOwnTemplate(content);
    ui->addTemplate(holder);

    // "alpha" is also set by the template, and the value in this list wins. "beta" appears only
    // here and "gamma" only in the second map, so each source can be told apart in the result.
    CAttributeMap initList;
    initList.getOrAdd("beta") = "from-init-list";
    initList.getOrAdd("alpha") = "overridden";
    CAttributeMap now;
    now.getOrAdd("gamma") = "applied-first";

    // Cleared so that the count below covers only what createChild causes.
    journal().clear();
    CRecorder* rec = nullptr;
    ASSERT_EQ(b->createChild(rec, CString("ui:comp"), CString("rec"), true, &initList, &now), nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(str(rec->getAttrString("alpha")), "overridden");
    EXPECT_EQ(str(rec->getAttrString("beta")), "from-init-list");
    EXPECT_EQ(str(rec->getAttrString("gamma")), "applied-first");
    // Every handler was queued and ran once at postInit.
    int handlerRuns = 0;
    // Handler lines are recognised by their "=". The total is 3, one each for alpha, beta and
    // gamma, although alpha was given a value twice.
    for (const std::string& line : journal())
        handlerRuns += line.find('=') != std::string::npos;
    EXPECT_EQ(handlerRuns, 3);

    // A child that fails while initialising stays, in the tree and in the output.
    CAttributeMap failing;
    failing.getOrAdd("fail") = "1";
    rec = nullptr;
    CError* e = b->createChild(rec, CString("test:recorder"), CString("failing"), false, &failing, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(lineOf(e), "Handler failed.");
    // The error text names the place in the tree. The search string is also the start of
    // "ui.a.b.failing", so it matches whether the parent or the child is named.
    EXPECT_NE(str(CError::getText(e)).find("// ui.a.b"), std::string::npos);
    EXPECT_NE(rec, nullptr);
    EXPECT_EQ(b->findChild(CString("failing")), rec);
    CError::release(e);
}
