// CObject: dotted paths, child lookup by numbered name, and the typed lookups' shared steps.
#include "Core/CObject.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CObject";
constexpr const char kSharedPrefix[] = "shared::";
constexpr int32_t kSharedPrefixLength = 8;

bool startsShared(const CString& path)
{
    return path.startsWith(kSharedPrefix);
}

// The root of object's tree; an object outside any tree is its own root.
CObject* rootOf(const CObject* object)
{
    CObject* root = object->getRoot();
    return root ? root : const_cast<CObject*>(object);
}

// full name, ".", rest; a root's children carry their own name alone, and so does what hangs below them.
CString joinName(const CString& fullName, const CString& rest)
{
    // Skipping the dot for an empty name gives "a.b" under the root, not ".a.b".
    if (fullName.isEmpty())
        return rest;
    CString out(fullName);
    out += ".";
    out += rest;
    return out;
}

} // namespace

// Children share a name and differ by number: "item" gives the first entry, "item#" the last and
// "item#3" the one numbered 3. Text after the "#" that is not a number finds nothing.
CObject* CObject::findChild(const CString& name) const
{
    const int32_t hash = name.findChar('#');
    const CChildNumbers* numbers = m_childNames.findValue(hash < 0 ? name : name.mid(0, hash));
    // first() and last() below need at least one entry.
    if (!numbers || numbers->isEmpty())
        return nullptr;
    if (hash < 0)
        return numbers->first()->value;
    if (hash == name.length() - 1)
        return numbers->last()->value;
    bool ok = false;
    const int32_t number = name.mid(hash + 1).toInt(0, &ok);
    if (!ok)
        return nullptr;
    CObject* const* child = numbers->findValue(number);
    return child ? *child : nullptr;
}

// Walks the path one segment at a time and returns null at the first step that fails. A leading
// "." or "^" starts at this object, "shared::" at the shared root, anything else at the root of
// this tree. So ".a" is a child of this object, "^.a" a child of its parent, "a.b" is looked up
// from the root, and "/" is the root itself. An empty path finds nothing.
CObject* CObject::findObject(const CString& path) const
{
    const int32_t n = path.length();
    if (n == 0)
        return nullptr;
    CObject* current;
    int32_t pos = 0;
    const uint32_t first = path.at(0);
    // pos stays 0, so the loop itself handles this first character.
    if (first == '.' || first == '^')
        current = const_cast<CObject*>(this);
    else if (startsShared(path))
    {
        current = getSharedRoot();
        pos = kSharedPrefixLength;
        if (!current)
            return nullptr;
    }
    else
    {
        current = rootOf(this);
        pos = first == '/' ? 1 : 0;
    }

    int32_t segment = pos;
    for (int32_t i = pos; i <= n; ++i)
    {
        // An imagined "." after the end closes the last segment, so it needs no code of its own
        // after the loop.
        const uint32_t c = i < n ? path.at(i) : '.';
        if (c == '^')
        {
            current = current->m_parent;
            if (!current)
                return nullptr;
            segment = i + 1;
        }
        else if (c == '.')
        {
            // Empty segments are skipped, which lets a leading or final "." leave the current
            // object unchanged.
            if (i > segment)
            {
                current = current->findChild(path.mid(segment, i - segment));
                if (!current)
                    return nullptr;
            }
            segment = i + 1;
        }
    }
    return current;
}

// Gives the full name a path stands for even if the object does not exist, which the lookup errors
// rely on. The walk goes as far as children are found and then appends the remaining text
// unchanged: from object "win" with no child "x", the path ".x.y" gives "win.x.y". A missing
// shared root or parent gives an empty string.
CString CObject::resolvePathName(const CString& path) const
{
    const int32_t n = path.length();
    if (n == 0)
        return CString();
    const CObject* current;
    int32_t pos = 0;
    const uint32_t first = path.at(0);
    if (first == '.' || first == '^')
        current = this;
    else if (startsShared(path))
    {
        current = getSharedRoot();
        pos = kSharedPrefixLength;
        if (!current)
            return CString();
    }
    else
        current = rootOf(this);

    int32_t segment = pos;
    for (int32_t i = pos; i <= n; ++i)
    {
        const uint32_t c = i < n ? path.at(i) : '.';
        // Handled in the loop, so a leading "/" needs no skipping beforehand.
        if (c == '/')
        {
            current = rootOf(this);
            segment = i + 1;
        }
        else if (c == '^')
        {
            current = current->m_parent;
            if (!current)
                return CString();
            segment = i + 1;
        }
        else if (c == '.')
        {
            // An empty segment, a final "." included, names the current object.
            if (i > segment)
            {
                const CObject* child = current->findChild(path.mid(segment, i - segment));
                if (!child)
                    return joinName(current->getFullName(), path.mid(segment));
                current = child;
            }
            segment = i + 1;
        }
    }
    return current->getFullName();
}

// An empty result can mean either that nothing was found or that the path leads to the root, whose
// name is empty.
void CObject::findObjectName(const CString& path, CString& out) const
{
    const CObject* object = findObject(path);
    out = object ? object->getFullName() : emptyString();
}

// ---- typed lookups ----

CError* CObject::lookupError(ELookupMessage kind, const CString& subject, int32_t line) const
{
    const CString& fullName = getFullName();
    switch (kind)
    {
    case kByAttrEmpty:
        return CError::create(
            nullptr, CString(kUnit), line, fullName,
            CString("@ulmstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty at %2."),
            subject, fullName);
    case kByAttrFindError:
    case kByAttrCastError:
    {
        // Read again here, so the message shows the attribute's present text next to the name it
        // resolves to.
        const CString& text = getAttrString(subject);
        const CString message(kind == kByAttrFindError
                                  ? "@ulmstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a "
                                    "non-existent object '%2' ('%3') at %4."
                                  : "@ulmstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to "
                                    "object '%2' ('%3') of incompatible type at %4.");
        return CError::create(nullptr, CString(kUnit), line, fullName, message, subject, text,
                              resolvePathName(text), fullName);
    }
    case kCheckedFindError:
    case kCheckedCastError:
    {
        const CString message(kind == kCheckedFindError
                                  ? "@ulmstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2') "
                                    "at %3."
                                  : "@ulmstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' "
                                    "('%2') at %3.");
        return CError::create(nullptr, CString(kUnit), line, fullName, message, subject, resolvePathName(subject),
                              fullName);
    }
    }
    return nullptr;
}

CError* CObject::addChildForCreate(CObject*& child, const CString& tag, const CString& name, bool templateRequired,
                                   int32_t line)
{
    child = nullptr;
    // Checked before anything is added, so this failure leaves no child to remove.
    if (templateRequired && !findTemplate(tag))
        return CError::create(nullptr, CString(kUnit), line, getFullName(),
                              CString("@ulmstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist."),
                              tag);
    CObject* added = nullptr;
    if (CError* error = addChild(added, tag, name, true))
        return CError::create(error, CString(kUnit), line, getFullName(), emptyString());
    // Set only on success; after an error the caller's pointer is null.
    child = added;
    return nullptr;
}

CError* CObject::rejectCreatedChild(CObject* child, const CString& tag, const CString& name, int32_t line)
{
    if (child)
        child->destroy();
    return CError::create(nullptr, CString(kUnit), line, getFullName(),
                          CString("@ulmstr_CObject_createChild_InvalidObjectClass Object of invalid class created "
                                  "(child tag '%1', child name '%2')."),
                          tag, name);
}

// Runs the child's start-up in its fixed order: init, postInit, initChilds, each only if the steps
// before it succeeded. A failed child is not destroyed here; the returned error leaves that to the
// caller.
CError* CObject::initCreatedChild(CObject* child, const CAttributeMap* initList, const CAttributeMap* applyNow,
                                  int32_t line, bool& destroyed)
{
    // Handlers run below may destroy the child. Under the guard it is only marked, so it stays
    // usable until this function returns.
    CDestroyGuard guard(child);
    // The lists live on the caller's stack: the child must not keep them past this call.
    child->setInitAttrList(initList);
    // Stored before init() applies the template and the init list. Passing false leaves the
    // handlers queued until postInit() runs them.
    CError* error = applyNow ? child->initAttributes(*applyNow, false) : nullptr;
    if (!error)
        error = child->init();
    // Done on failure too, and before postInit(), whose handlers could otherwise reach the list.
    child->setInitAttrList(nullptr);
    if (!error)
        error = child->postInit();
    if (!error)
        error = child->initChilds();
    // Must be read while the guard still holds the child; the caller needs the flag because the
    // pointer may be dead afterwards.
    destroyed = child->isDestroyDeferred();
    if (destroyed)
    {
        CError* gone = CError::create(nullptr, CString(kUnit), line, getFullName(),
                                      CString("@ulmstr_CObject_createChild_DestroyedInInit Object '%1' was destroyed "
                                              "during its initialisation."),
                                      child->getFullName());
        // Destruction takes the place of any earlier error, which is not chained and so has to be
        // released.
        CError::release(error);
        return gone;
    }
    return error ? CError::create(error, CString(kUnit), line, getFullName(), emptyString()) : nullptr;
}

} // namespace ulm
