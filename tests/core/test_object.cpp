// The object tree: naming, the initialisation sequence, deferred handlers, destruction, read-only objects,
// ids, templates and the name tests.
#include "object_test_support.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CUlmMemAllocator.h"

using namespace objtest;
using ulm::CUlmMemPool;

namespace {

// Returns the own names, not the full ones, in the order of the child list, so comparing the
// result checks both which children exist and how they are ordered.
std::vector<std::string> childNames(const CObject* parent)
{
    std::vector<std::string> names;
    for (CObject* child : parent->getChildren())
        names.push_back(str(child->getName()));
    return names;
}

using ObjectTree = ObjectFixture;

// Destroys its sibling "victim" when it goes, as an object owning a companion beside it would.
class CSiblingKiller : public CRecorder
{
public:
    static CObject* create() { return new CSiblingKiller; }
    // The sibling is looked up by name at each call and may be absent, as may the parent. It is
    // destroyed before the base class records this object, so the journal shows the victim ahead
    // of its killer.
    void deinit() override
    {
        if (CObject* victim = getParent() ? getParent()->findChild(CString("victim")) : nullptr)
            victim->destroy();
        CRecorder::deinit();
    }
};

} // namespace

TEST_F(ObjectTree, SevenSiblingsOfOneNameAreNumbered)
{
    CObject* root = makeRoot(false);
    // All seven ask for the same name. The first gets it bare, which counts as number 0, and the
    // others get 1 to 6.
    for (int i = 0; i < 7; ++i)
        add(root, "core:object", "whatsnew");
    const std::vector<std::string> want = {"whatsnew",   "whatsnew#1", "whatsnew#2", "whatsnew#3",
                                           "whatsnew#4", "whatsnew#5", "whatsnew#6"};
    EXPECT_EQ(childNames(root), want);
    // The root's own full name is empty and adds no leading dot, so for its direct children the
    // full name and the name are the same.
    for (CObject* child : root->getChildren())
        EXPECT_EQ(str(child->getFullName()), str(child->getName()));
    // The index has one entry for each base name, holding the set of numbers in use, so seven
    // children of one name make one entry.
    EXPECT_EQ(root->getChildNames().count(), 1u);
}

TEST_F(ObjectTree, NumberingRules)
{
    CObject* root = makeRoot(false);
    CObject* ui = add(root, "core:object", "ui");
    CObject* main = add(ui, "core:object", "main");

    EXPECT_EQ(str(add(main, "core:object", "item")->getFullName()), "ui.main.item");
    CObject* item1 = add(main, "core:object", "item");
    EXPECT_EQ(str(item1->getFullName()), "ui.main.item#1");

    // A free requested number is kept; a taken one becomes one above the highest.
    struct Case { const char* requested; const char* given; };
    // The rows share one parent and build on each other, starting with 0 and 1 taken. 5 is free
    // and kept; 0 is taken, so 5 + 1 = 6; 1 is taken, so 7. A suffix that is no number is dropped,
    // so both "other#x" and "other#" ask for plain "other" and are numbered from there.
    const Case cases[] = {{"item#5", "item#5"}, {"item", "item#6"}, {"item#1", "item#7"}, {"other#x", "other"},
                          {"other#x", "other#1"}, {"other#", "other#2"}};
    for (const Case& c : cases)
        EXPECT_EQ(str(add(main, "core:object", c.requested)->getName()), c.given) << c.requested;

    // After item#1 leaves, its number is free in the index, and a taken 0 still goes above the highest.
    item1->destroy();
    // The index is searched by the base name without a number, and the entry lasts as long as some
    // child of that name remains.
    const CObject::CChildNumbers* numbers = main->getChildNames().findValue(CString("item"));
    ASSERT_NE(numbers, nullptr);
    EXPECT_FALSE(numbers->contains(1));
    // The numbers in use are now 0, 5, 6 and 7, so the next one is 8. Gaps are not filled unless
    // asked for by number, as the following line does with 1.
    EXPECT_EQ(str(add(main, "core:object", "item")->getName()), "item#8");
    EXPECT_EQ(str(add(main, "core:object", "item#1")->getName()), "item#1");
}

TEST_F(ObjectTree, FullNamesAndNameTests)
{
    CObject* root = makeRoot(false);
    CObject* ui = add(root, "core:object", "ui");
    CObject* main = add(ui, "core:object", "main");
    // This object's full name is "uix.main". It begins with the letters "ui" without lying under
    // "ui", which a plain comparison of characters would get wrong.
    CObject* uix = add(add(root, "core:object", "uix"), "core:object", "main");

    EXPECT_EQ(str(root->getFullName()), "");
    EXPECT_EQ(str(ui->getFullName()), "ui");
    EXPECT_EQ(str(main->getFullName()), "ui.main");
    EXPECT_EQ(str(main->getName()), "main");
    EXPECT_EQ(main->getParent(), ui);
    EXPECT_EQ(main->getRoot(), root);

    // The first flag expects the name to belong to an object above this one; the second also
    // accepts the object's own name.
    struct Case { const CObject* obj; const char* name; bool prefix; bool nameOrPrefix; };
    // Names match by whole parts, so "ui.ma" fits neither test for "ui.main". The empty name is a
    // prefix of every row it is tried on, even of the root, whose own name is empty.
    const Case cases[] = {{main, "ui", true, true},   {ui, "ui", false, true},   {uix, "ui", false, false},
                          {main, "", true, true},     {root, "", true, true},    {main, "ui.main", false, true},
                          {main, "ui.ma", false, false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.obj->isNamePrefixOf(CString(c.name)), c.prefix) << str(c.obj->getFullName()) << " / " << c.name;
        EXPECT_EQ(c.obj->isNameOrPrefixOf(CString(c.name)), c.nameOrPrefix) << str(c.obj->getFullName()) << " / " << c.name;
    }
}

TEST_F(ObjectTree, ChildNameWithDotIsRejected)
{
    CObject* root = makeRoot(false);
    CObject* child = nullptr;
    // The dot separates the parts of a full name, so a child called "a.b" could not be told from a
    // child "b" of "a". The refusal comes before anything is created: the pointer stays null and
    // the root has no child.
    CError* e = root->addChild(child, CString("core:object"), CString("a.b"), false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(child, nullptr);
    EXPECT_NE(errorText(e).find("Child name 'a.b' must not contain '.'."), std::string::npos) << errorText(e);
    EXPECT_EQ(root->getChildCount(), 0);
    CError::release(e);
}

TEST_F(ObjectTree, OnChildAddedErrorLeavesTheChildAttached)
{
    CObject* root = makeRoot(false);
    CObject* parent = add(root, "test:recorder", "p");
    CObject* child = nullptr;
    // This error comes from the parent's reaction to a child that is already in place. Unlike with
    // a refused name, the out parameter is set and the child remains in the tree, so a caller must
    // not take an error to mean that there is no child.
    CError* e = parent->addChild(child, CString("core:object"), CString("refused"), false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lineCount(), 3); // message, its location, addChild's
    EXPECT_NE(str(e->line(2)).find("Core/CObject( "), std::string::npos);
    CError::release(e);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getParent(), parent);
    EXPECT_EQ(childNames(parent), (std::vector<std::string>{"refused"}));
}

TEST_F(ObjectTree, ClassesAndTagsOfNewChildren)
{
    LogCapture log;
    CObject* root = makeRoot(false);
    CObject* ui = add(root, "core:object", "ui");
    CObject* recorder = add(ui, "test:recorder", "r");
    EXPECT_NE(dynamic_cast<CRecorder*>(recorder), nullptr);
    EXPECT_EQ(str(recorder->getTag()), "test:recorder");
    EXPECT_TRUE(log.lines.empty());

    // An unregistered tag (also through useTemplate without such a template) makes a plain object and says so.
    CObject* plain = add(ui, "no:such-class", "x", true);
    // Comparing typeid asks for exactly the base class; a dynamic_cast would also succeed for a
    // derived one.
    EXPECT_EQ(typeid(*plain), typeid(CObject));
    EXPECT_EQ(str(plain->getTag()), "no:such-class");
    // The object keeps the unknown tag as its text but takes its event handlers from the
    // registry's default record, so it still answers the events common to all.
    EXPECT_EQ(plain->getClassEventHandlers(), &ulm::CClassRegistry::instance().defaultRecord().eventHandlers);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Creating CObject 'x' (tag 'no:such-class') // ui");

    // Under a root the line has no context; "template" and "content" are expected without a class.
    add(root, "other:thing", "y");
    add(root, "template", "t");
    add(root, "content", "c");
    // Three children were added and one line was logged, the one for "other:thing".
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "Creating CObject 'y' (tag 'other:thing')");
}

TEST_F(ObjectTree, InitSequenceAndStatesOverATreeBuiltInCode)
{
    CObject* root = makeRoot(false);
    // As the description reader does: create, store attributes (queued), init, postInit, the children
    // completely, initChilds, then state 4.
    std::function<CObject*(CObject*, const char*, int)> build = [&](CObject* parent, const char* name, int depth) {
        CObject* obj = add(parent, "test:recorder", name);
        EXPECT_EQ(obj->getState(), 0u);
        // With false as the last argument the store only queues the handler. It runs within
        // postInit, which is why the journal has "alpha" between "init" and "postInit".
        EXPECT_EQ(obj->setAttr(CString("alpha"), CString(name), false), nullptr);
        EXPECT_EQ(obj->init(), nullptr);
        EXPECT_EQ(obj->getState(), 1u);
        EXPECT_EQ(obj->postInit(), nullptr);
        EXPECT_EQ(obj->getState(), 2u);
        if (depth > 0)
        {
            // Each child goes through its whole sequence before the next is created, and both are
            // complete before the parent's initChilds. A parent can therefore rely on finished
            // children there.
            build(obj, (std::string(name) + "a").c_str(), depth - 1);
            build(obj, (std::string(name) + "b").c_str(), depth - 1);
        }
        EXPECT_EQ(obj->initChilds(), nullptr);
        EXPECT_EQ(obj->getState(), 3u);
        // The object sets states 1 to 3 itself as the calls succeed; this last one is set from
        // outside, by whoever builds the tree.
        obj->setState(CObject::kStateRead);
        return obj;
    };
    build(root, "p", 1);
    const std::vector<std::string> want = {
        "p:init",   "p:alpha=p",   "p:postInit",   "pa:init",       "pa:alpha=pa",   "pa:postInit",
        "pa:initChilds", "pb:init", "pb:alpha=pb", "pb:postInit", "pb:initChilds", "p:initChilds"};
    EXPECT_EQ(journal(), want);
}

TEST_F(ObjectTree, DeferredHandlersRunLastQueuedFirstAndOnce)
{
    CObject* root = makeRoot(false);
    CObject* r = add(root, "test:recorder", "r");
    // The queue becomes alpha, beta, gamma. Storing alpha again changes its value but not its
    // place, so running from the back gives gamma, beta, then alpha with "second", and "first"
    // never reaches the handler.
    const std::pair<const char*, const char*> stores[] = {{"alpha", "first"}, {"beta", "v"}, {"gamma", "v"},
                                                          {"alpha", "second"}};
    for (const auto& [name, value] : stores)
        ASSERT_EQ(r->setAttr(CString(name), CString(value), false), nullptr);
    // A name the class does not bind is resolved once and never queued.
    ASSERT_EQ(r->setAttr(CString("unbound"), CString("1"), false), nullptr);
    CAttribute* unbound = r->getAttributes().find("unbound");
    // Being marked as resolved spares later stores the search for a handler that does not exist.
    EXPECT_TRUE(unbound->isHandlerResolved());
    EXPECT_FALSE(unbound->isQueued());
    EXPECT_TRUE(journal().empty());

    ASSERT_EQ(r->init(), nullptr);
    ASSERT_EQ(r->postInit(), nullptr);
    const std::vector<std::string> want = {"r:gamma=v", "r:beta=v", "r:alpha=second", "r:postInit"};
    std::vector<std::string> got(journal().begin() + 1, journal().end()); // after r:init
    EXPECT_EQ(got, want);
    EXPECT_FALSE(r->getAttributes().find("alpha")->isQueued());

    // Nothing left: a second run does nothing.
    journal().clear();
    ASSERT_EQ(r->runDeferredAttrHandlers(), nullptr);
    EXPECT_TRUE(journal().empty());
}

TEST_F(ObjectTree, FailingDeferredHandlerLeavesTheRestRunnable)
{
    CObject* root = makeRoot(false);
    CObject* r = add(root, "test:recorder", "r");
    for (const char* name : {"alpha", "beta", "fail", "gamma"})
        ASSERT_EQ(r->setAttr(CString(name), CString("v"), false), nullptr);

    // The queue is alpha, beta, fail, gamma and runs from the back: gamma succeeds, fail stops the
    // run, and two names remain.
    CError* e = r->runDeferredAttrHandlers();
    ASSERT_NE(e, nullptr);
    // The handler's own message and location, the binding, then the run with the object's name.
    const std::string text = errorText(e);
    EXPECT_EQ(text.find("Handler failed.\n"), 0u) << text;
    EXPECT_NE(text.find("Test/CRecorder( "), std::string::npos) << text;
    EXPECT_NE(text.find("Core/CObject( "), std::string::npos) << text;
    EXPECT_NE(text.find(" ) // r\n"), std::string::npos) << text;
    CError::release(e);
    EXPECT_EQ(journal(), (std::vector<std::string>{"r:gamma=v", "r:fail=v"}));

    // beta and alpha were not run; they stay queued and run next time, and are not queued twice.
    ASSERT_EQ(r->setAttr(CString("beta"), CString("w"), false), nullptr);
    journal().clear();
    ASSERT_EQ(r->runDeferredAttrHandlers(), nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"r:beta=w", "r:alpha=v"}));
}

TEST_F(ObjectTree, HandlerErrorOfAnImmediateStore)
{
    CObject* root = makeRoot(false);
    CObject* r = add(root, "test:recorder", "r");
    // With true the handler runs inside the store, so its error comes back from setAttr itself,
    // and each level it passes through adds a line.
    CError* e = r->setAttr(CString("fail"), CString("kept"), true);
    ASSERT_NE(e, nullptr);
    // message, handler location, binding, dispatch, setAttr
    EXPECT_EQ(e->lineCount(), 5);
    EXPECT_EQ(str(e->line(0)), "Handler failed.");
    CError::release(e);
    // The value is stored before the handler is called, and a failing handler does not take it
    // back.
    EXPECT_EQ(str(r->getAttrString("fail")), "kept");
}

TEST_F(ObjectTree, DestroyTakesChildrenLastFirstAndDetaches)
{
    CObject* root = makeRoot(false);
    CObject* p = add(root, "test:recorder", "p");
    CObject* keep = add(root, "test:recorder", "keep");
    CObject* a = add(p, "test:recorder", "a");
    add(a, "test:recorder", "a1");
    add(a, "test:recorder", "a2");
    add(p, "test:recorder", "b");
    // The holder is a plain object and not a recorder, so it leaves no line in the journal when it
    // is destroyed.
    CObject* holder = add(p, "template", "tpl");
    holder->setOwnTemplate(new CCodeTemplate("core:object"));
    p->addTemplate(holder);
    EXPECT_TRUE(p->findTemplate(CString("tpl")));

    p->destroy();
    // Each object's children go before it does, the last one first: b, then a2 and a1 before their
    // parent a, and p at the end.
    EXPECT_EQ(journal(), (std::vector<std::string>{"b:deleted", "a2:deleted", "a1:deleted", "a:deleted", "p:deleted"}));
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"keep"}));
    // The name has to leave the index as well as the child list, or a later child "p" would be
    // numbered as if this one still existed.
    EXPECT_FALSE(root->getChildNames().contains(CString("p")));
    EXPECT_EQ(keep->getParent(), root);
    EXPECT_FALSE(a == nullptr);
}

TEST_F(ObjectTree, DestroyCopesWithAChildThatDestroysASibling)
{
    CObject* root = makeRoot(false);
    ulm::CClassRegistry& registry = ulm::CClassRegistry::instance();
    // The tag is tied to the static create function, so the killer can be added by tag like the
    // other children. It shares the registry's default record and binds no handlers of its own.
    CError* e = CObject::registerCreator(CString("test:sibling-killer"), &CSiblingKiller::create,
                                         &registry.defaultRecord());
    ASSERT_EQ(e, nullptr) << errorText(e);
    CObject* p = add(root, "test:recorder", "p");
    add(p, "test:recorder", "first");
    add(p, "test:recorder", "victim");
    // The killer is added last and so is destroyed first. While it goes it also removes "victim",
    // which would have been next. A loop over a copy of the list, or one holding on to the next
    // child, would then reach a destroyed object.
    add(p, "test:sibling-killer", "killer");
    p->destroy();
    EXPECT_EQ(journal(), (std::vector<std::string>{"victim:deleted", "killer:deleted", "first:deleted", "p:deleted"}));
    EXPECT_EQ(root->getChildCount(), 0);
}

TEST_F(ObjectTree, RemoveChildLeavesTheChildAlive)
{
    CObject* root = makeRoot(false);
    CObject* p = add(root, "core:object", "p");
    CObject* holder = add(p, "template", "tpl");
    holder->setOwnTemplate(new CCodeTemplate("core:object"));
    p->addTemplate(holder);

    // Removing only detaches: the child list, the name index and the template lookup all forget
    // the holder, but the object itself lives on.
    p->removeChild(holder);
    EXPECT_EQ(p->getChildCount(), 0);
    EXPECT_TRUE(p->getChildNames().isEmpty());
    EXPECT_FALSE(p->findTemplate(CString("tpl")));
    // The full name is not recomputed on removal, so the detached object still tells where it was.
    EXPECT_EQ(str(holder->getFullName()), "p.tpl");
    // No parent owns the holder any more, so the test has to delete it.
    delete holder;
}

TEST_F(ObjectTree, ObjectIds)
{
    CObject* withServer = makeRoot(true);
    // In a tree made with the argument true the root gets 0 and each added object the next number.
    // Without it every object, the root included, has the same constant, so that value must not be
    // used to tell objects apart.
    EXPECT_EQ(withServer->getObjectId(), 0u);
    EXPECT_EQ(add(withServer, "core:object", "a")->getObjectId(), 1u);
    EXPECT_EQ(add(withServer, "core:object", "b")->getObjectId(), 2u);

    CObject* without = makeRoot(false);
    EXPECT_EQ(without->getObjectId(), CObject::kNoObjectId);
    EXPECT_EQ(add(without, "core:object", "a")->getObjectId(), CObject::kNoObjectId);
    EXPECT_EQ(shared->getObjectId(), CObject::kNoObjectId);
}

TEST_F(ObjectTree, ReadOnlyWhenCompletedWithoutASharedTree)
{
    CObject* root = makeRoot(false);
    // While a shared tree exists, completing an object leaves it writable.
    CObject* writable = addInit(root, "test:recorder", "w");
    EXPECT_FALSE(writable->isReadOnly());

    dropSharedRoot();
    CObject* ro = addInit(root, "test:recorder", "ro");
    ASSERT_TRUE(ro->isReadOnly());
    // Completing the object has already recorded its own steps. They are cleared so that an empty
    // journal below proves that no handler ran.
    journal().clear();

    // Stores are dropped silently, lists and queued handlers do nothing, children are refused.
    EXPECT_EQ(ro->setAttr(CString("alpha"), CString("x"), true), nullptr);
    EXPECT_EQ(ro->setAttrInt(CString("alpha"), 3, true), nullptr);
    EXPECT_EQ(ro->setAttrDouble(CString("alpha"), 3.5, true), nullptr);
    CAttribute value;
    value = "y";
    EXPECT_EQ(ro->processAttribute(CString("alpha"), value, true), nullptr);
    CAttributeMap list;
    list.getOrAdd("beta") = "z";
    EXPECT_EQ(ro->initAttributes(list, true), nullptr);
    // The attributes were not even created, so a dropped store cannot be noticed from the null
    // result, only by looking the value up.
    EXPECT_EQ(ro->getAttributes().find("alpha"), nullptr);
    EXPECT_EQ(ro->getAttributes().find("beta"), nullptr);
    EXPECT_TRUE(journal().empty());

    CObject* child = nullptr;
    CError* e = ro->addChild(child, CString("core:object"), CString("c"), false);
    // Adding a child does report an error, unlike the stores, since the caller expects an object
    // back and would otherwise go on with a null pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(ro->getChildCount(), 0);
    EXPECT_EQ(str(e->line(0)), "Error adding child to read-only object.");
    EXPECT_NE(str(e->line(1)).find(" ) // ro"), std::string::npos);
    CError::release(e);
}

TEST_F(ObjectTree, TemplatesAreVisibleFromTheHolderParentDownAndFromTheSharedRoot)
{
    CObject* root = makeRoot(false);
    CObject* ui = add(root, "core:object", "ui");
    CObject* sibling = add(root, "core:object", "sibling");
    CObject* deep = add(add(ui, "core:object", "main"), "core:object", "deep");
    CObject* holder = add(ui, "template", "ui:comp-editor");
    holder->setOwnTemplate(new CCodeTemplate("test:recorder"));
    ui->addTemplate(holder);
    EXPECT_EQ(str(holder->getFullName()), "ui.ui:comp-editor");

    // The lookup climbs through the parents, so the template is found from the object holding it
    // and from anything below, at whatever depth.
    for (const CObject* from : {ui, deep})
        EXPECT_TRUE(from->findTemplate(CString("ui:comp-editor"))) << str(from->getFullName());
    // "sibling" is not below "ui", so its way up to the root never passes the object that has the
    // template.
    EXPECT_FALSE(sibling->findTemplate(CString("ui:comp-editor")));
    EXPECT_FALSE(root->findTemplate(CString("ui:comp-edit")));

    // The shared root is a separate tree, searched in addition to an object's own parents, so its
    // templates are found from both branches here.
    CObject* sharedHolder = add(shared, "template", "ui:shared-thing");
    sharedHolder->setOwnTemplate(new CCodeTemplate("core:object"));
    shared->addTemplate(sharedHolder);
    EXPECT_TRUE(sibling->findTemplate(CString("ui:shared-thing")));
    EXPECT_TRUE(deep->findTemplate(CString("ui:shared-thing")));
}

TEST_F(ObjectTree, ObjectFromATemplate)
{
    CObject* root = makeRoot(false);
    CObject* holder = add(root, "template", "ui:rec");
    auto* content = new CCodeTemplate("test:recorder");
    content->attributes = {{"alpha", "from-template"}, {"beta", "template-beta"}};
    content->children = {{"test:recorder", "kid"}, {"core:object", "other"}};
    holder->setOwnTemplate(content);
    root->addTemplate(holder);

    // With the last argument true the tag is first looked up as a template name. The object gets
    // the class and the tag of the template's content, and it remembers the holder it was made
    // from.
    CObject* obj = add(root, "ui:rec", "made", true);
    ASSERT_NE(dynamic_cast<CRecorder*>(obj), nullptr);
    EXPECT_EQ(str(obj->getTag()), "test:recorder");
    EXPECT_EQ(obj->getTemplateSource(), holder);
    EXPECT_EQ(obj->getChildCount(), 0); // not instantiated before postInit

    // init: the template's attributes, then the list; postInit: the queued handlers, then the children.
    CAttributeMap list;
    list.getOrAdd("alpha") = "from-list";
    obj->setInitAttrList(&list);
    ASSERT_EQ(obj->init(), nullptr);
    // alpha is stored twice during init, first from the template and then from the list, so the
    // list wins.
    EXPECT_EQ(str(obj->getAttrString("alpha")), "from-list");
    ASSERT_EQ(obj->postInit(), nullptr);
    ASSERT_EQ(obj->initChilds(), nullptr);
    EXPECT_EQ(obj->getState(), 3u);
    // The template's children exist only now. Each went through its own sequence to state 4 while
    // this object, completed by hand, stands at 3.
    EXPECT_EQ(childNames(obj), (std::vector<std::string>{"kid", "other"}));
    EXPECT_EQ(obj->getChild(0)->getState(), 4u);
    // alpha was queued before beta, so beta runs first, and alpha runs once with the value from
    // the list. The recorder's own postInit entry follows the children, so that step can already
    // use them. "other" is a plain object and records nothing.
    EXPECT_EQ(journal(), (std::vector<std::string>{"made:init", "made:beta=template-beta", "made:alpha=from-list",
                                                   "kid:init", "kid:postInit", "kid:initChilds", "made:postInit",
                                                   "made:initChilds"}));

    // Without useTemplate the name is a class tag.
    CObject* plain = add(root, "core:object", "plain", true);
    EXPECT_EQ(typeid(*plain), typeid(CObject));
}

TEST_F(ObjectTree, ReleaseChildBridgedHandler)
{
    CObject* root = makeRoot(false);
    CObject* ui = add(root, "core:object", "ui");
    add(ui, "test:recorder", "victim");
    add(ui, "test:recorder", "other");

    CAttributeMap args;
    // A missing sender, an empty one and a name that matches no object are all ignored without an
    // error, and both children stay.
    EXPECT_EQ(ui->onReleaseChildBridged(args), nullptr); // no sender
    args.getOrAdd("sender") = "";
    EXPECT_EQ(ui->onReleaseChildBridged(args), nullptr);
    args.getOrAdd("sender") = "ui.missing";
    EXPECT_EQ(ui->onReleaseChildBridged(args), nullptr);
    EXPECT_EQ(ui->getChildCount(), 2);

    // The event entry of every record reaches it.
    args.getOrAdd("sender") = "ui.victim";
    // The handler is now reached through the class's event table, as a dispatched event would, and
    // the sender is given by its full name.
    const ulm::CEventEntry* entry = ui->getClassEventHandlers()->find(CString("release-child-bridged"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->call(*ui, args), nullptr);
    EXPECT_EQ(childNames(ui), (std::vector<std::string>{"other"}));

    // The handling object itself and those above it are refused: they would go under the running handler.
    CObject* other = ui->findChild(CString("other"));
    // The handler runs on "ui.other", so the two names are its parent and itself. Destroying
    // either would free the object whose method is still running.
    for (const char* sender : {"ui", "ui.other"})
    {
        SCOPED_TRACE(sender);
        args.getOrAdd("sender") = sender;
        CError* e = other->onReleaseChildBridged(args);
        EXPECT_NE(errorText(e).find("is not released: it is the object handling the release or one above it."),
                  std::string::npos);
        CError::release(e);
    }
    EXPECT_EQ(root->getChildCount(), 1);
    EXPECT_EQ(childNames(ui), (std::vector<std::string>{"other"}));
}

TEST_F(ObjectTree, ObjectsAndAttributeNodesArePoolBlocks)
{
    CObject* root = makeRoot(false);
    CObject* obj = add(root, "test:recorder", "r");
    // Each block lies in a chunk of the pool class of its size.
    CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
    // Casting to void pointer gives the start of the complete object, the address the pool handed
    // out, even if the base class does not lie at its beginning. The size to compare with is that
    // of the real class, CRecorder.
    EXPECT_EQ(pool.owningClass(dynamic_cast<void*>(obj)), CUlmMemPool::classIndexFor(sizeof(CRecorder)));
    // Taking the first node requires the map not to be empty; the test relies on the new object
    // already having an attribute.
    const CAttributeMap::Node& node = *obj->getAttributes().begin();
    EXPECT_EQ(pool.owningClass(&node), CUlmMemPool::classIndexFor(sizeof(CAttributeMap::Node)));
    // A map created on its own with new comes from the pool too, in the class for the map's size
    // and not for that of its nodes.
    auto* heapMap = new CAttributeMap;
    EXPECT_EQ(pool.owningClass(heapMap), CUlmMemPool::classIndexFor(sizeof(CAttributeMap)));
    delete heapMap;
}
