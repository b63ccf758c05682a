// CObject: children, naming, templates, removal and destruction.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "Core/CObject.h"
#include "Platform/ThreadLocal.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CObject";

// Splits a child name at its first "#": the base name and the number after it (text that is no number reads
// as 0; so does a name without "#").
void splitChildName(const CString& name, CString& base, int32_t& number)
{
    // "item#3" gives base "item" and number 3. Plain "item" and "item#0" both give number 0, so
    // the two spellings stand for the same entry in m_childNames.
    const int32_t hash = name.findChar('#');
    if (hash < 0)
    {
        base = name;
        number = 0;
        return;
    }
    base = name.mid(0, hash);
    number = name.mid(hash + 1).toInt(0);
}

void logPlainCreation(const CString& name, const CString& classTag, const CString& parentFullName)
{
    CString line("Creating CObject '");
    line += name;
    line += "' (tag '";
    line += classTag;
    line += "')";
    CObject::logWithContext(line, parentFullName);
}

} // namespace

CError* CObject::onChildAdded(CObject*)
{
    return nullptr;
}

CObject* CObject::lookupTemplate(const CString& name) const
{
    // A holder whose content was taken away makes nothing.
    auto holderIn = [&name](const CObject* o) -> CObject* {
        CObject* const* holder = o->m_templates.findValue(name);
        return holder && (*holder)->m_ownTemplate ? *holder : nullptr;
    };
    // The nearest holder wins: this object first, then each parent in turn, and the shared root
    // last. A holder without m_ownTemplate does not stop the search for the same name further up.
    for (const CObject* o = this; o; o = o->m_parent)
        if (CObject* holder = holderIn(o))
            return holder;
    const CObject* shared = getSharedRoot();
    return shared ? holderIn(shared) : nullptr;
}

void CObject::addTemplate(CObject* holder)
{
    // A second holder of the same name replaces the first in the map. removeChild therefore
    // compares the stored pointer before it erases, so that removing the first holder leaves the
    // second in place.
    if (holder && holder->m_ownTemplate)
        m_templates[holder->getName()] = holder;
}

CError* CObject::createForTag(const CString& classTag, const CString& name, CObject*& object)
{
    object = nullptr;
    const CCreatorEntry* entry = CClassRegistry::instance().find(classTag);
    if (entry)
    {
        object = entry->creator();
        if (object)
            object->bindClass(*entry->record);
    }
    else
    {
        // An unregistered tag is no error: it gives a plain object bound to the default record.
        object = CObject::create();
        if (object)
            object->bindClass(CClassRegistry::instance().defaultRecord());
        if (classTag != "template" && classTag != "content")
            logPlainCreation(name, classTag, getFullName());
    }
    if (!object)
        return CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                              CString("@ulmstr_CObject_addChild_NoMemory Unable to create object '%1' of class '%2'."),
                              name, classTag);
    object->m_pendingHandlers = nullptr;
    return nullptr;
}

CError* CObject::enterChildName(CObject* child, const CString& requested, CString& given)
{
    CString base;
    int32_t number = 0;
    splitChildName(requested, base, number);
    CChildNumbers& numbers = m_childNames[base];
    if (numbers.contains(number))
    {
        // Taken: one above the highest number of this base name.
        const int32_t highest = numbers.last()->key;
        if (highest == std::numeric_limits<int32_t>::max())
            return CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                                  CString("@ulmstr_CObject_addChild_NoNumber No free number for child '%1'."),
                                  requested);
        number = highest + 1;
    }
    numbers[number] = child;
    given = base;
    // Number 0 is written without "#", so a request for "item#0" yields "item". The name in given
    // splits back into the same base and number, which removeChildName and
    // findDescendantByFullName depend on.
    if (number != 0)
    {
        CString digits;
        digits.setInt(number);
        given += "#";
        given += digits;
    }
    return nullptr;
}

// Creates the object, reserves its name, fills in its links and then files it under this parent.
// An error before the links are filled in leaves child as the caller passed it.
CError* CObject::addChild(CObject*& child, const CString& tag, const CString& name, bool useTemplate)
{
    if (m_readOnly)
        return CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                              CString("@ulmstr_CObject_addChild_ReadOnly Error adding child to read-only object."));
    // The own name of an object is the text after the last "." of its full name: a "." in a child name would
    // file it under another key than the one it was entered with.
    if (name.findChar('.') >= 0)
        return CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                              CString("@ulmstr_CObject_addChild_InvalidName Child name '%1' must not contain '.'."),
                              name);

    CObject* holder = useTemplate ? lookupTemplate(tag) : nullptr;
    const CString& classTag = holder ? holder->m_ownTemplate->getTemplateClass() : tag;

    CObject* object = nullptr;
    if (CError* error = createForTag(classTag, name, object))
        return error;

    CString given;
    if (CError* error = enterChildName(object, name, given))
    {
        // The object is in neither m_childNames nor m_children yet, so there is nothing to detach
        // it from.
        delete object;
        return error;
    }

    object->m_parent = this;
    object->m_notifyServer = m_notifyServer;
    object->m_root = m_root ? m_root : this;
    object->m_objectId = m_notifyServer ? m_notifyServer->takeObjectId() : kNoObjectId;
    object->m_tag = classTag;
    object->m_templateSource = holder;
    object->m_initAttrList = nullptr;
    child = object;

    const CString& parentName = getFullName();
    CAttribute& fullName = object->m_attributes[CString("full-name")];
    // Below a parent named "main", the child "item#2" becomes "main.item#2"; below a parent
    // without a name it stays "item#2".
    if (parentName.isEmpty())
        fullName.setLiteralString(given);
    else
        fullName.setLiteralString(parentName + CString(".") + given);

    m_children.add(object);
    // An error here does not undo the addition: the new object stays in m_children and in the name
    // map, and child points at it.
    if (CError* error = onChildAdded(object))
        return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    return nullptr;
}

void CObject::removeChildName(CObject* child)
{
    CString base;
    int32_t number = 0;
    splitChildName(child->getName(), base, number);
    CChildNumbers* numbers = m_childNames.findValue(base);
    if (!numbers)
        return;
    CChildNumbers::Node* node = numbers->find(number);
    if (node && node->value == child)
        numbers->erase(node);
    // numbers must not be used after this erase. Freed numbers at the top are given out again:
    // with 0 and 5 taken, removing 5 makes the next clash give 1.
    if (numbers->isEmpty())
        m_childNames.erase(base);
}

void CObject::removeChild(CObject* child)
{
    const int32_t index = m_children.indexOf(child);
    if (index >= 0)
        m_children.removeAt(index);
    removeChildName(child);
    if (child->m_ownTemplate)
    {
        CMap<CString, CObject*>::Node* node = m_templates.find(child->getName());
        if (node && node->value == child)
            m_templates.erase(node);
    }
}

void CObject::deinit()
{
    unlistenAll();
    unlinkAttrs();
}

void CObject::detachFromParent()
{
    if (m_parent)
        m_parent->removeChild(this);
}

namespace {

// The guards of this thread, innermost first, and the objects whose destruction waits for them.
ULM_THREAD_LOCAL CObject::CDestroyGuard* t_innermostGuard = nullptr;
ULM_THREAD_LOCAL CObject* t_deferredDestroys = nullptr;
ULM_THREAD_LOCAL bool t_runningDeferred = false;

} // namespace

// Guards form a stack per thread, linked through m_outer. They have to end in the reverse order of
// their creation, as local objects do, because the destructor makes m_outer the innermost again.
CObject::CDestroyGuard::CDestroyGuard(CObject* object) noexcept : m_object(object), m_outer(t_innermostGuard)
{
    t_innermostGuard = this;
}

CObject::CDestroyGuard::~CDestroyGuard()
{
    t_innermostGuard = m_outer;
    if (m_outer || t_runningDeferred)
        return;
    // The outermost guard: nothing is guarded any more, so every waiting destruction runs (those run below may
    // guard and defer again).
    t_runningDeferred = true;
    while (CObject* object = t_deferredDestroys)
    {
        t_deferredDestroys = object->m_nextDeferred;
        object->m_nextDeferred = nullptr;
        // Cleared before destroy, which would otherwise not queue the object again if it has to
        // wait once more, and would search the list for an entry already taken out.
        object->m_destroyDeferred = 0;
        object->destroy();
    }
    t_runningDeferred = false;
}

// True when a guard holds this object or one of its descendants, found by climbing from each
// guarded object to its top. A guard on a child thus holds back its parents too, but not its
// siblings.
bool CObject::isGuardedBelow() const noexcept
{
    for (const CDestroyGuard* guard = t_innermostGuard; guard; guard = guard->m_outer)
        for (const CObject* o = guard->m_object; o; o = o->m_parent)
            if (o == this)
                return true;
    return false;
}

void CObject::destroy()
{
    if (isGuardedBelow())
    {
        // A second call while the object waits changes nothing, as linking it twice would corrupt
        // the list. The object still exists when destroy returns this way.
        if (!m_destroyDeferred)
        {
            m_destroyDeferred = 1;
            m_nextDeferred = t_deferredDestroys;
            t_deferredDestroys = this;
        }
        return;
    }
    // The children then go from the last to the first. If there are five and destroying the fifth
    // also removes two others, i becomes min(4, 2) = 2.
    deinit();
    // Each child takes itself out of m_children; its deinit may take siblings with it, so the live list is
    // read again after every child.
    for (int32_t i = m_children.count(); i > 0; i = std::min(i - 1, m_children.count()))
        m_children[i - 1]->destroy();
    // This comes before the delete because removeChild still reads this object's name and
    // m_ownTemplate.
    detachFromParent();
    // Destroyed with an ancestor while its own destruction waited: it leaves the waiting list.
    if (m_destroyDeferred)
        for (CObject** link = &t_deferredDestroys; *link; link = &(*link)->m_nextDeferred)
            if (*link == this)
            {
                *link = m_nextDeferred;
                break;
            }
    delete this;
}

CObject* CObject::findDescendantByFullName(const CString& fullName) const
{
    const CString& ownName = getFullName();
    int32_t pos = 0;
    if (!ownName.isEmpty())
    {
        if (!isNamePrefixOf(fullName) || fullName == ownName)
            return nullptr;
        pos = ownName.length() + 1;
    }
    // Walks down one name part at a time: "menu.item#2" looks up base "menu" with number 0, then
    // "item" with number 2 among that child's children. A part without an entry makes current null
    // and ends the loop.
    const CObject* current = this;
    while (current && pos < fullName.length())
    {
        int32_t end = fullName.findChar('.', pos);
        if (end < 0)
            end = fullName.length();
        CString base;
        int32_t number = 0;
        splitChildName(fullName.mid(pos, end - pos), base, number);
        const CChildNumbers* numbers = current->m_childNames.findValue(base);
        CObject* const* next = numbers ? numbers->findValue(number) : nullptr;
        current = next ? *next : nullptr;
        pos = end + 1;
    }
    return current == this ? nullptr : const_cast<CObject*>(current);
}

CError* CObject::onReleaseChildBridged(CAttributeMap& arguments)
{
    CAttribute* sender = arguments.find("sender");
    if (!sender)
        return nullptr;
    const CString& path = sender->getString();
    if (path.isEmpty())
        return nullptr;
    const CObject* root = m_root ? m_root : this;
    CObject* target = root->findDescendantByFullName(path);
    // A release that names its object's id spares another object made under the same name meanwhile.
    CAttribute* id = arguments.find("sender-id");
    if (!target || (id && uint32_t(id->getInt(0)) != target->getObjectId()))
        return nullptr;
    // The handler runs on this object: it cannot take this object or one above it away under itself.
    for (const CObject* o = this; o; o = o->m_parent)
        if (o == target)
            return CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                                  CString("@ulmstr_CObject_onReleaseChildBridged_Ancestor Object '%1' is not "
                                          "released: it is the object handling the release or one above it."),
                                  path);
    // The target may still be alive afterwards: a guard on it or on one of its descendants makes
    // destroy wait.
    target->destroy();
    return nullptr;
}

CError* CObject::onLinkedAttrChanged(CObject*, const CString& name, const CAttribute& value)
{
    if (CError* error = processAttribute(name, value, true))
        return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    return nullptr;
}

bool CObject::isNamePrefixOf(const CString& name) const
{
    if (name.isEmpty())
        return true;
    const CString& fullName = getFullName();
    // The "." test makes a match end where a name part ends, which keeps "a.b" from matching
    // "a.bc".
    return fullName.length() > name.length() && fullName.startsWith(name) && fullName.at(name.length()) == '.';
}

bool CObject::isNameOrPrefixOf(const CString& name) const
{
    return isNamePrefixOf(name) || name == getFullName();
}

} // namespace ulm
