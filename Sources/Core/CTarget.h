// Object references: CTarget<T*> reaches an object of class T by a path from its owner instead of a stored
// pointer. The path is given by the owner's code or, more often, by one of the owner's attributes, and it is
// looked up again, with a class check, at every use; the last result only serves to notice a change.
//
// Life in its holder (normally also its owner):
//
//     m_caption.init(this, CString(), CString("caption-changed"), nullptr, CString("path-caption"));
//     m_caption.isRequired = true;
//     m_caption.addEventHandler(CString("title-changed"), CString("caption-title-changed"));
//     ...
//     if (CCaption* caption = m_caption.get())
//         ...
//
// - init binds the reference, moves the owner's handler registrations to the new path and runs the change
//   event (on the receiver, or on the owner) once, before any target is known;
// - resolve looks the target up, first moving the registrations when the owner's attribute names another path
//   than the one they were made for; when the object found differs from the last one (another, a first, or none)
//   it runs the change event, and when the owner handles "view-area-update" it asks a newly found target to
//   send them ("request-view-area-updates");
// - get is resolve, and logs the use of a missing target;
// - addEventHandler registers an owner's class event for an event of the target, by the target's full name,
//   so that the registration holds whenever an object of that name exists; a second handler for the same
//   event replaces the first;
// - reset (and destruction) removes every registration and unbinds.
//
// A reference owns nothing. It creates no error chain: failures go to the log and show as null results.
// It belongs to its owner's thread.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

// The part of every reference that does not depend on T.
class CTargetBase : public CCheckedObject
{
public:
    CTargetBase() = default;
    ~CTargetBase() override;
    CTargetBase(const CTargetBase&) = delete;
    CTargetBase& operator=(const CTargetBase&) = delete;

    // owner: the object paths are resolved from and whose attribute attrName (when not empty) holds the path;
    // path: the path when attrName is empty; changeEvent: the class event run on receiver (the owner when
    // null) when the target changes, empty for none. Clears isRequired.
    void init(CObject* owner, const CString& path, const CString& changeEvent, CObject* receiver,
              const CString& attrName);
    // The path in force: the owner's attribute attrName read now (the empty text when it is absent), or the
    // default path when there is no owner or no attribute name.
    CString getPath() const;
    // Handles event of the target with the owner's class event handler.
    void addEventHandler(const CString& event, const CString& handler);
    // The change event and, for a target found, the view-area request. Errors are logged.
    void onTargetChanged();
    void reset();

    CObject* getOwner() const noexcept { return m_owner; }
    // The full name the owner's handlers are registered at.
    const CString& getListenPath() const noexcept { return m_listenPath; }

    // Set by holders right after init: a missing target is logged at every resolve.
    bool isRequired = false;

protected:
    using CCast = void* (*)(CObject* object);

    // resolve and get, with the class check of T.
    void* resolveAs(CCast cast);
    void* getAs(CCast cast);

private:
    // Registers the recorded handlers at path (made absolute), after removing those in force.
    void followPath(const CString& path);
    void listen(const CString& event, const CString& handler);
    void unlisten(const CString& event);
    void unlistenAll();

    CString m_attrName;
    CString m_changeEvent;
    CObject* m_receiver = nullptr;
    CString m_listenPath;
    CString m_boundPath;                 // the path as written when the registrations were made
    void* m_target = nullptr;            // as T
    CObject* m_targetObject = nullptr;   // the same object
    CMap<CString, CString> m_handlers;   // target event -> owner's handler
    bool m_hasViewAreaHandler = false;
    CString m_defaultPath;
    CObject* m_owner = nullptr;
    // The registrations in force: event -> the full name they were made at, by m_listener.
    CMap<CString, CString> m_registered;
    CObject* m_listener = nullptr;
};

template <class P>
class CTarget;

template <class T>
class CTarget<T*> final : public CTargetBase
{
public:
    // The object at the path now, when it is a T; null otherwise.
    T* resolve() { return static_cast<T*>(resolveAs(&cast)); }
    // resolve, logging the use of a missing target.
    T* get() { return static_cast<T*>(getAs(&cast)); }

private:
    static void* cast(CObject* object) { return objectCast<T>(object); }
};

} // namespace ulm
