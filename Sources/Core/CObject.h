// The node of every object tree: a class tag, typed attributes, owned children with numbered names, a dotted
// full name unique in its tree, run-time templates and the class record that binds attribute and event names
// to handlers.
//
// Life of an object: its parent's addChild creates it by class tag or from a run-time template and names it;
// its attributes are stored with their handlers queued; then init (state 1), postInit (queued handlers run,
// last queued first; state 2), its children, initChilds (state 3). The description reader sets state 4 once
// an object's node is read completely. destroy() takes an object and its subtree down.
//
// A tree belongs to the thread that builds it: nothing here takes a lock except the id counter of the tree's
// notify server.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <type_traits>

#include "Core/CArray.h"
#include "Core/CAttribute.h"
#include "Core/CCheckedObject.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CObject;
class CNotifyServer;
class CObjectEventBridge;

// What the object tree needs of a tree's notify server: object ids counted from 0. The listener registry of a
// tree derives from it; a root owns its server.
class CNotifyServerBase : public CCheckedObject
{
public:
    uint32_t takeObjectId() noexcept { return m_nextObjectId.fetch_add(1, std::memory_order_relaxed); }
    // The listener registry, when this server is one (Core/CNotifyServer.h).
    virtual CNotifyServer* asListenerRegistry() noexcept { return nullptr; }

private:
    std::atomic<uint32_t> m_nextObjectId{0};
};

// The content of a run-time template: the class of the objects made from it, its attributes and its
// children. The description reader provides the records read from compiled descriptions.
class CTemplateContent : public CCheckedObject
{
public:
    virtual const CString& getTemplateClass() const = 0;
    // Applies the template's attributes to target (its children skipped).
    [[nodiscard]] virtual CError* applyAttributes(CObject& target) const = 0;
    // Creates the template's children in target, each initialised completely.
    [[nodiscard]] virtual CError* createChildren(CObject& target) const = 0;
};

class CObject : public CCheckedObject
{
public:
    enum EState : uint32_t
    {
        kStateCreated = 0,
        kStateInit = 1,
        kStatePostInit = 2,
        kStateChildsInit = 3,
        kStateRead = 4 // read completely from a description
    };

    static constexpr uint32_t kNoObjectId = 0xFFFFFFFFu;

    // children number -> child, per base name
    using CChildNumbers = CMap<int32_t, CObject*>;
    using CChildNameIndex = CMap<CString, CChildNumbers>;

    CObject();
    ~CObject() override;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Virtual operations. Overrides of init, postInit and initChilds call the base first and stop on its error;
    // overrides of deinit do their own work, then call the base; overrides of detachFromParent end with the base.
    [[nodiscard]] virtual CError* init();
    [[nodiscard]] virtual CError* postInit();
    [[nodiscard]] virtual CError* initChilds();
    [[nodiscard]] virtual CError* onChildAdded(CObject* child);
    // Takes a child out of children, the name index and the template map; the child is neither destroyed nor
    // told.
    virtual void removeChild(CObject* child);
    virtual void deinit();
    virtual void detachFromParent();
    [[nodiscard]] virtual CError* onLinkedAttrChanged(CObject* source, const CString& name, const CAttribute& value);
    // "release-child-bridged": destroys the object whose full name is the argument "sender".
    [[nodiscard]] virtual CError* onReleaseChildBridged(CAttributeMap& arguments);

    // Class setup of plain objects (binds "release-child-bridged") and their creator.
    static void setupClass(CClassRecord& record);
    static CObject* create();
    [[nodiscard]] static CError* registerCreator(const CString& tag, CCreator creator, const CClassRecord* record);

    // Roots. A root has no "full-name"; server (may be null) becomes the tree's notify server, owned by the root.
    void initRoot(CNotifyServerBase* server);
    void setNotifyServer(CNotifyServerBase* server);

    // The root of the shared tree, or null until it is loaded.
    static CObject* getSharedRoot() noexcept;
    static void setSharedRoot(CObject* root) noexcept;

    // Children.
    // Creates a child by class tag, or from the run-time template named tag when useTemplate is set and one
    // exists; names it ("base#N" numbering), appends it and calls onChildAdded. The child is not initialised.
    [[nodiscard]] CError* addChild(CObject*& child, const CString& tag, const CString& name, bool useTemplate);
    // Takes a child out of the name index only.
    void removeChildName(CObject* child);
    // Whether a run-time template of that name is visible here: this object, its ancestors, the shared root.
    bool findTemplate(const CString& name) const { return lookupTemplate(name) != nullptr; }
    CObject* lookupTemplate(const CString& name) const;

    // True when name is empty or this object lies below the object named name.
    bool isNamePrefixOf(const CString& name) const;
    // The same, and also true when name is this object's full name.
    bool isNameOrPrefixOf(const CString& name) const;

    // Life cycle.
    // Applies every entry of the map (in key order) with processAttribute, handlers queued; then runs the queued
    // handlers when runHandlers is set. Nothing on a read-only object.
    [[nodiscard]] CError* initAttributes(const CAttributeMap& attributes, bool runHandlers);
    // Runs the queued handlers, the last queued first. The first error stops the run; the handlers not yet run
    // stay queued for the next run.
    [[nodiscard]] CError* runDeferredAttrHandlers();
    // deinit, the children last to first, detach from the parent, delete. The object is gone afterwards.
    // While a guarded call on this thread runs on the object or one below it (a handler, a link listener, a
    // target's change event), the destruction waits until the outermost such call has returned.
    void destroy();
    bool isDestroyDeferred() const noexcept { return m_destroyDeferred != 0; }
    // This object or an ancestor waits for its destruction: it goes with them once the guarded call is over.
    bool isGoing() const noexcept
    {
        for (const CObject* o = this; o; o = o->m_parent)
            if (o->m_destroyDeferred)
                return true;
        return false;
    }

    // Marks a call running on object (and so on its ancestors) for the time of its scope: destroy() of the
    // object or an ancestor is deferred meanwhile. The outermost guard of the thread runs the deferred
    // destructions when it ends, so nothing that refers to a guarded object may be touched after that.
    class CDestroyGuard
    {
    public:
        explicit CDestroyGuard(CObject* object) noexcept;
        ~CDestroyGuard();
        CDestroyGuard(const CDestroyGuard&) = delete;
        CDestroyGuard& operator=(const CDestroyGuard&) = delete;

    private:
        friend class CObject;
        CObject* m_object;
        CDestroyGuard* m_outer;
    };

    // Attributes.
    // Stores text with type inference (brace expressions expanded), then dispatches the handler and informs
    // the links. Nothing on a read-only object or for an empty name. For the descriptions' own text only:
    // text from outside (application-data files, presets, host strings, typed text) goes through
    // setAttrLiteral, never through setAttr.
    [[nodiscard]] CError* setAttr(const CString& name, const CString& text, bool runNow);
    // Stores text from outside as a string exactly as given: no brace expansion and no type inference, here or
    // in the attributes its links forward it to. Handler and links as for setAttr.
    [[nodiscard]] CError* setAttrLiteral(const CString& name, const CString& text, bool runNow);
    // Applies a typed value: a string is expanded and stored like setAttr text, anything else copied with its
    // type and cached conversions.
    [[nodiscard]] CError* processAttribute(const CString& name, const CAttribute& value, bool runNow);
    // Runs the class's handler for name now, or queues it once on the pending list.
    [[nodiscard]] CError* dispatchAttrHandler(const CString& name, CAttribute& attr, bool runNow);
    // Informs the attributes linked to name of this object.
    [[nodiscard]] CError* propagateAttrLinks(const CString& name, CAttribute& attr);
    // Expands the brace expressions of text for the attribute name into out; false when text has none.
    bool expandBraces(const CString& name, const CString& text, CString& out);

    // Typed stores: the value, then the handler (now or queued) and the links.
    [[nodiscard]] CError* setAttrInt(const CString& name, int32_t value, bool runNow);
    [[nodiscard]] CError* setAttrDouble(const CString& name, double value, bool runNow);
    [[nodiscard]] CError* setAttrPtr(const CString& name, void* value, bool runNow);
    [[nodiscard]] CError* setAttrValueInt(const CString& name, const int32_t& value, bool runNow);
    [[nodiscard]] CError* setAttrValueDouble(const CString& name, const double& value, bool runNow);
    [[nodiscard]] CError* setAttrValuePtr(const CString& name, void* value, bool runNow);

    // Typed reads: a missing attribute or a failed conversion gives false, 0, 0.0 or the global empty string.
    // The byte-text forms build no string. References stay valid until the attribute is stored again.
    const CString& getFullName() const { return getAttrString("full-name"); }
    // The part of the full name after the last ".".
    CString getName() const;
    bool getAttrBool(const char* name) const { return readAttr(name, &CAttribute::getBool, false); }
    int32_t getAttrInt(const char* name) const { return readAttr(name, &CAttribute::getInt, 0); }
    double getAttrDouble(const char* name) const { return readAttr(name, &CAttribute::getDouble, 0.0); }
    const CString& getAttrString(const char* name) const
    {
        CAttribute* a = m_attributes.find(name);
        return a ? a->getString() : emptyString();
    }
    bool getAttrBool(const CString& name) const { return readAttr(name, &CAttribute::getBool, false); }
    int32_t getAttrInt(const CString& name) const { return readAttr(name, &CAttribute::getInt, 0); }
    double getAttrDouble(const CString& name) const { return readAttr(name, &CAttribute::getDouble, 0.0); }
    const CString& getAttrString(const CString& name) const
    {
        CAttribute* a = m_attributes.find(name);
        return a ? a->getString() : emptyString();
    }
    CAttributeMap& getAttributes() noexcept { return m_attributes; }
    const CAttributeMap& getAttributes() const noexcept { return m_attributes; }

    // State and links.
    uint32_t getState() const noexcept { return m_state; }
    void setState(uint32_t state) noexcept { m_state = state; }
    bool isReadOnly() const noexcept { return m_readOnly != 0; }
    CObject* getParent() const noexcept { return m_parent; }
    CObject* getRoot() const noexcept { return m_root; }
    const CString& getTag() const noexcept { return m_tag; }
    uint32_t getObjectId() const noexcept { return m_objectId; }
    CNotifyServerBase* getNotifyServer() const noexcept { return m_notifyServer; }
    int32_t getChildCount() const noexcept { return m_children.count(); }
    CObject* getChild(int32_t i) const noexcept { return m_children[i]; }
    const CArray<CObject*, 8>& getChildren() const noexcept { return m_children; }
    const CChildNameIndex& getChildNames() const noexcept { return m_childNames; }
    const CMap<CString, CObject*>& getTemplates() const noexcept { return m_templates; }
    const CAttrHandlerMap* getClassAttrHandlers() const noexcept { return m_classAttrHandlers; }
    const CEventHandlerMap* getClassEventHandlers() const noexcept { return m_classEventHandlers; }

    // Templates: the content this object holds (a template holder), the holder it was made from, and the
    // attribute list init applies after the template's attributes.
    const CTemplateContent* getOwnTemplate() const noexcept { return m_ownTemplate; }
    void setOwnTemplate(CTemplateContent* content);
    CObject* getTemplateSource() const noexcept { return m_templateSource; }
    void setInitAttrList(const CAttributeMap* list) noexcept { m_initAttrList = list; }
    // Enters a template holder child in this object's template map under its name.
    void addTemplate(CObject* holder);

    // ---- Paths, references and typed lookups (CObjectPaths.cpp, CObjectLinks.cpp) ----
    //
    // A path names an object relative to this one: a leading "." starts here, every "^" moves to the parent
    // and starts a new segment, "shared::" starts at the shared root, anything else (optionally after "/") at
    // this tree's root. Segments are child names: "name" the lowest number, "name#N" number N, "name#" the
    // highest. Empty segments ("a..b") change nothing. A full name is a valid root path.

    // The object path names, or null.
    CObject* findObject(const CString& path) const;
    // The direct child named name ("base", "base#N", "base#"), or null.
    CObject* findChild(const CString& name) const;
    // The full name of the object path names, also when it does not exist (yet): the full name of the deepest
    // existing object, ".", and the rest of the path. Empty when the path leaves the tree above a root.
    CString resolvePathName(const CString& path) const;
    // out = the full name of findObject(path), or the empty text.
    void findObjectName(const CString& path, CString& out) const;
    // The text of one brace reference "ref" for the attribute name: "a" (this object or its nearest ancestor
    // having it), "/p a" or "/p" (the same from the object at path p), name when ref is empty; thisOnly
    // searches no ancestor. def when nothing has the attribute.
    CString resolveReference(const CString& ref, const CString& name, const CString& def, bool thisOnly) const;
    // Links the attribute name of this object to "source attr" (source "/path", or a child name of this object
    // or an ancestor) and gives the source attribute's text now; later stores of it are forwarded here.
    CString linkAttr(const CString& name, const CString& spec);
    // Takes over and then follows the attributes of a scheme object: "scheme" (every attribute) or
    // "scheme a b=c" (a under its own name, b as c).
    [[nodiscard]] CError* processSchemeAttribute(const CString& value, bool runNow);
    // Drops every link to and from this object (deinit and destruction).
    void unlinkAttrs();
    bool hasAttrLinks() const noexcept { return !m_attrLinks.isEmpty() || !m_attrLinkSources.isEmpty(); }

    // Typed lookups. T is CObject (no check) or any class the object may be of, also an interface beside
    // CObject (cross-cast). A path naming nothing leaves out as it was; an object of another class sets null.
    // The object named by the attribute attrName; an empty attribute is an error only when required.
    template <class T>
    [[nodiscard]] CError* findObjectByAttr(T*& out, const CString& attrName, bool required);
    // The object at path.
    template <class T>
    [[nodiscard]] CError* findObjectChecked(T*& out, const CString& path);
    // Adds a child from the run-time template (or class tag) tag, checks its class (a child of another class
    // is destroyed again), then runs init (after the template's attributes it applies initList), postInit and
    // initChilds. applyNow is applied before init with its handlers queued. Lists need only live until the
    // call returns. An error after the class check leaves the child in the tree and in out.
    template <class T>
    [[nodiscard]] CError* createChild(T*& out, const CString& tag, const CString& name, bool templateRequired,
                                      const CAttributeMap* initList, const CAttributeMap* applyNow);

    // ---- Events (Core/CObjectEvents.cpp) ----
    // sender full name -> event name -> the class event entry that handles it
    using CListenMap = CMap<CString, CMap<CString, CEventEntry>>;

    // Runs this object's class handler for name at once; a handler with arguments gets an empty map (first
    // form) or the caller's.
    [[nodiscard]] CError* runEvent(const CString& name);
    [[nodiscard]] CError* runEvent(const CString& name, CAttributeMap& arguments);
    // Calls every listener of this object's event name: directly when the listener's bridge thread is this
    // thread (and forceBridged is clear), else later on that thread through its bridge. Listeners without a
    // bridge owner above them are not called. The map receives "sender", "event-name" and, for bridged
    // listeners, "listener", "listener-id" and "listener-proc".
    [[nodiscard]] CError* sendEvent(const CString& name, bool forceBridged = false);
    [[nodiscard]] CError* sendEvent(const CString& name, CAttributeMap& arguments, bool forceBridged = false);
    // Listens to event of the object named sender (a full name), handled by this object's class event
    // handler. The first registration for a sender and event stays; an unknown handler is only logged.
    void listenObject(const CString& sender, const CString& event, const CString& handler);
    void unlistenObject(const CString& sender, const CString& event);
    // Drops every registration (deinit does this).
    void unlistenAll();
    // Runs handler on this object later on the bridge's thread with a copy of arguments. Nothing happens
    // without a bridge owner above; a dropped post is logged.
    void postBridgedEvent(const CString& sender, const CString& handler, CAttributeMap& arguments);
    // The nearest object from here up that owns a bridge (null: none), with its bridge and thread.
    CObject* getEventBridge(std::thread::id& thread, CObjectEventBridge*& bridge) const noexcept;
    // Asks the parent to destroy this object later on the bridge's thread ("release-child-bridged").
    void releaseChildBridged();
    // The id of the tree's notify server, 0 without one.
    uint32_t getNotifyServerId() const noexcept;
    const CListenMap& getListenMap() const noexcept { return m_listenMap; }
    // Writes line to the log cut at 1023 characters, then " // " and context (when not empty) cut at 1279.
    static void logWithContext(CString line, const CString& context);
    // The part of the object's "full-name" after its last "." (the whole name without one; empty without one).
    static CString getShortName(const CObject* object);

protected:
    // Events: makes this object a bridge owner delivering on thread (bridge owned by the caller).
    void setEventBridge(CObjectEventBridge* bridge, std::thread::id thread) noexcept;
    CObjectEventBridge* getOwnEventBridge() const noexcept { return m_eventBridge; }
    // Events: the object of this tree whose full name is fullName, or null.
    CObject* findByFullName(const CString& fullName) const;

    // Class maps, set by addChild and initRoot.
    void bindClass(const CClassRecord& record) noexcept
    {
        m_classAttrHandlers = &record.attrHandlers;
        m_classEventHandlers = &record.eventHandlers;
    }

private:
    template <class T>
    T readAttr(const char* name, T (CAttribute::*get)(T), T def) const
    {
        CAttribute* a = m_attributes.find(name);
        return a ? (a->*get)(def) : def;
    }
    template <class T>
    T readAttr(const CString& name, T (CAttribute::*get)(T), T def) const
    {
        CAttribute* a = m_attributes.find(name);
        return a ? (a->*get)(def) : def;
    }

    // Stores the entry of name through store and finishes like every store: handler, then links.
    template <class Store>
    CError* storeAttr(const CString& name, bool runNow, Store&& store);
    CError* finishStore(const CString& name, CAttribute& entry, bool runNow, int32_t line);
    // Makes the object for a class tag: its creator, or a plain object for an unregistered tag.
    CError* createForTag(const CString& classTag, const CString& name, CObject*& object);
    // Enters child in the name index under the requested name; gives the name it got.
    CError* enterChildName(CObject* child, const CString& requested, CString& given);
    // The child whose full name is fullName, searched down from this object through the name index.
    CObject* findDescendantByFullName(const CString& fullName) const;

    const CAttrHandlerMap* m_classAttrHandlers = nullptr;
    mutable CAttributeMap m_attributes;
    CAttribute* m_pendingHandlers = nullptr;
    CArray<CObject*, 8> m_children;
    const CEventHandlerMap* m_classEventHandlers = nullptr;
    uint32_t m_state = kStateCreated;
    uint8_t m_readOnly = 0;
    CTemplateContent* m_ownTemplate = nullptr;
    const CAttributeMap* m_initAttrList = nullptr;
    CObject* m_templateSource = nullptr;
    CChildNameIndex m_childNames;
    CNotifyServerBase* m_notifyServer = nullptr;
    CObject* m_parent = nullptr;
    CObject* m_root = nullptr;
    uint32_t m_objectId = kNoObjectId;
    CString m_tag;
    CMap<CString, CObject*> m_templates;

    // ---- Paths, references and typed lookups: private part ----
    enum ELookupMessage : uint8_t
    {
        kByAttrEmpty,
        kByAttrFindError,
        kByAttrCastError,
        kCheckedFindError,
        kCheckedCastError
    };
    // The last steps of the lookups; the cast error's kind follows its find error's.
    template <class T>
    CError* storeFound(T*& out, CObject* found, const CString& subject, ELookupMessage findError, int32_t line);
    // The lookup error of kind for subject (the attribute name, or the path), located at the header's line.
    CError* lookupError(ELookupMessage kind, const CString& subject, int32_t line) const;
    // createChild without the class check: the template check and addChild. null child on error.
    CError* addChildForCreate(CObject*& child, const CString& tag, const CString& name, bool templateRequired,
                              int32_t line);
    // createChild after a failed class check: destroys child and gives the InvalidObjectClass error.
    CError* rejectCreatedChild(CObject* child, const CString& tag, const CString& name, int32_t line);
    // createChild after the class check: the lists, then init, postInit and initChilds. A child that
    // destroyed itself meanwhile gives an error and destroyed true (it goes once the outermost guard ends).
    CError* initCreatedChild(CObject* child, const CAttributeMap* initList, const CAttributeMap* applyNow,
                             int32_t line, bool& destroyed);
    // The source object a link or scheme names: "/path", or a child of this object or of an ancestor.
    CObject* findLinkSource(const CString& piece) const;
    // The value of one brace expression for the attribute name; literal tells that it is outside text.
    CString evaluateBrace(const CString& name, const CString& ref, const CString& def, bool& literal);
    // The attribute a reference names (resolveReference), or null.
    CAttribute* findReferencedAttr(const CString& ref, const CString& name, bool thisOnly) const;
    // linkAttr's registration; gives the source attribute whose text to insert, or null.
    CAttribute* makeLink(const CString& name, const CString& spec);

    // listener -> (source attribute -> listener attribute); an empty inner map forwards every attribute under
    // its own name. Kept by the source.
    CMap<CObject*, CMap<CString, CString>> m_attrLinks;
    // The sources whose m_attrLinks name this object.
    CSet<CObject*> m_attrLinkSources;

    // ---- Events ----
    CListenMap m_listenMap;
    CObjectEventBridge* m_eventBridge = nullptr;
    std::thread::id m_bridgeThread;
    uint8_t m_noOwnBridge = 1; // 0 only for a bridge owner

    // ---- Deferred destruction ----
    // True while a call that a guard marks runs on this object or one below it, on this thread.
    bool isGuardedBelow() const noexcept;
    uint8_t m_destroyDeferred = 0;
    CObject* m_nextDeferred = nullptr; // the thread's list of objects whose destruction waits
};

// The object seen as T: itself for CObject, else the run-time class check (null when it is no T).
template <class T>
T* objectCast(CObject* object)
{
    if constexpr (std::is_same_v<T, CObject>)
        return object;
    else
        return dynamic_cast<T*>(object);
}

template <class T>
CError* CObject::findObjectByAttr(T*& out, const CString& attrName, bool required)
{
    const CString& text = getAttrString(attrName);
    if (text.isEmpty())
    {
        out = nullptr;
        return required ? lookupError(kByAttrEmpty, attrName, __LINE__) : nullptr;
    }
    return storeFound(out, findObject(text), attrName, kByAttrFindError, __LINE__);
}

template <class T>
CError* CObject::findObjectChecked(T*& out, const CString& path)
{
    return storeFound(out, findObject(path), path, kCheckedFindError, __LINE__);
}

template <class T>
CError* CObject::storeFound(T*& out, CObject* found, const CString& subject, ELookupMessage findError, int32_t line)
{
    // Not found: out stays as it was. Another class: null.
    if (!found)
        return lookupError(findError, subject, line);
    out = objectCast<T>(found);
    return out ? nullptr : lookupError(ELookupMessage(findError + 1), subject, line);
}

template <class T>
CError* CObject::createChild(T*& out, const CString& tag, const CString& name, bool templateRequired,
                             const CAttributeMap* initList, const CAttributeMap* applyNow)
{
    out = nullptr;
    CObject* child = nullptr;
    if (CError* error = addChildForCreate(child, tag, name, templateRequired, __LINE__))
        return error;
    T* const typed = objectCast<T>(child);
    if (!typed)
        return rejectCreatedChild(child, tag, name, __LINE__);
    bool destroyed = false;
    CError* error = initCreatedChild(child, initList, applyNow, __LINE__, destroyed);
    out = destroyed ? nullptr : typed;
    return error;
}

} // namespace ulm
