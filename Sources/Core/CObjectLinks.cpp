// CObject: brace expressions in attribute text, attribute references, live attribute links and schemes.
#include <utility>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Platform/ThreadLocal.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CObject";

// A value that reproduces a brace pair in every pass, or grows with every pass, is stopped here and stored as
// it was given.
constexpr int32_t kMaxBracePasses = 256;
constexpr int32_t kMaxExpandedLength = 65536;

// A ring of links (A feeds B, B feeds A) would recurse without end: forwarding stops at this depth.
constexpr int32_t kMaxLinkDepth = 64;
ULM_THREAD_LOCAL int32_t t_linkDepth = 0;
// Rings where attributes follow several others fan out at every level: 2 listeners over 64 levels is 2^64
// calls. One outermost store forwards at most this many times in all.
constexpr int32_t kMaxLinkForwards = 65536;
ULM_THREAD_LOCAL int32_t t_linkForwards = 0;

void logError(CError* error)
{
    CError::log(error);
    CError::release(error);
}

// The pieces of text between blanks.
void splitWords(const CString& text, CPtrArray<CString>& words)
{
    text.split(' ', words, true, true);
}

} // namespace

// ---- brace expressions ----

namespace {

// The text being expanded, with the ranges that outside text was inserted into: their characters are never
// syntax, so outside text is never expanded, whatever it holds.
class CExpansionText
{
public:
    explicit CExpansionText(const CString& text) : m_text(text) {}

    CString& text() noexcept { return m_text; }
    int32_t length() const noexcept { return m_text.length(); }

    // The last "{" outside literal ranges, or -1.
    int32_t findLastOpen() const
    {
        for (int32_t i = m_text.length() - 1; i >= 0; --i)
            if (m_text.at(i) == '{' && !isLiteral(i))
                return i;
        return -1;
    }
    // The first c at or after from outside literal ranges, or -1.
    int32_t find(uint32_t c, int32_t from) const
    {
        for (int32_t i = m_text.findChar(c, from); i >= 0; i = m_text.findChar(c, i + 1))
            if (!isLiteral(i))
                return i;
        return -1;
    }
    // Replaces [start, end] (both outside literal ranges) by value.
    void replace(int32_t start, int32_t end, const CString& value, bool literal)
    {
        const int32_t shift = value.length() - (end - start + 1);
        CArray<Range, 4> kept;
        for (const Range& r : m_literals)
            if (r.start > end)
                kept.add(Range{r.start + shift, r.length});
            else if (r.start < start)
                kept.add(r);
        if (literal && !value.isEmpty())
            kept.add(Range{start, value.length()});
        m_literals = kept;
        m_text.replace(start, end - start + 1, value);
    }

private:
    struct Range
    {
        int32_t start;
        int32_t length;
    };

    bool isLiteral(int32_t i) const noexcept
    {
        for (const Range& r : m_literals)
            if (i >= r.start && i < r.start + r.length)
                return true;
        return false;
    }

    CString m_text;
    CArray<Range, 4> m_literals;
};

} // namespace

bool CObject::expandBraces(const CString& name, const CString& text, CString& out)
{
    // Most texts hold no expression: no copy for them.
    const int32_t last = text.findLast(CString("{"));
    if (last < 0 || text.findChar('}', last + 1) < 0)
        return false;

    CExpansionText work(text);
    for (int32_t pass = 0;; ++pass)
    {
        const int32_t start = work.findLastOpen();
        const int32_t end = start < 0 ? -1 : work.find('}', start + 1);
        if (end < 0)
            break;
        if (pass == kMaxBracePasses)
        {
            logError(CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                                    CString("@ulmstr_CObject_expandBraces_TooManyPasses Brace expressions of "
                                            "attribute '%1' are still unresolved after %2 passes; the text is "
                                            "kept unexpanded."),
                                    name, CString::fromInt(kMaxBracePasses)));
            return false;
        }
        // The first "?" after the "{" splits off the default, when it comes before the "}".
        const int32_t question = work.find('?', start + 1);
        const bool hasDefault = question >= 0 && question < end;
        const int32_t refEnd = hasDefault ? question : end;
        bool literal = false;
        const CString value =
            evaluateBrace(name, work.text().mid(start + 1, refEnd - start - 1),
                          hasDefault ? work.text().mid(question + 1, end - question - 1) : CString(), literal);
        if (int64_t(work.length()) - (end - start + 1) + value.length() > kMaxExpandedLength)
        {
            logError(CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                                    CString("@ulmstr_CObject_expandBraces_TooLong Brace expressions of attribute "
                                            "'%1' expand beyond %2 characters; the text is kept unexpanded."),
                                    name, CString::fromInt(kMaxExpandedLength)));
            return false;
        }
        work.replace(start, end, value, literal);
    }
    out = std::move(work.text());
    return true;
}

CString CObject::evaluateBrace(const CString& name, const CString& ref, const CString& def, bool& literal)
{
    literal = false;
    const uint32_t marker = ref.isEmpty() ? 0 : ref.at(0);
    const CAttribute* attr = marker == '*'   ? makeLink(name, ref.mid(1))
                             : marker == '@' ? findReferencedAttr(ref.mid(1), name, true)
                                             : findReferencedAttr(ref, name, false);
    if (!attr)
        return marker == '*' ? CString() : def;
    literal = attr->isLiteral();
    // A value without a text form (a pointer) inserts nothing.
    const CString* text = const_cast<CAttribute*>(attr)->readString();
    return text ? *text : CString();
}

CAttribute* CObject::findReferencedAttr(const CString& ref, const CString& name, bool thisOnly) const
{
    const CString& key = ref.isEmpty() ? name : ref;
    const CObject* object = this;
    CString attrName;
    if (key.length() > 0 && key.at(0) == '/')
    {
        const int32_t space = key.findChar(' ');
        object = findObject(key.mid(1, space < 0 ? -1 : space - 1));
        attrName = space < 0 ? name : key.mid(space + 1);
    }
    else
        attrName = key;

    for (; object; object = thisOnly ? nullptr : object->m_parent)
        if (CAttribute* attr = object->m_attributes.find(attrName))
            return attr;
    return nullptr;
}

CString CObject::resolveReference(const CString& ref, const CString& name, const CString& def, bool thisOnly) const
{
    CAttribute* attr = findReferencedAttr(ref, name, thisOnly);
    if (!attr)
        return def;
    const CString* text = attr->readString();
    return text ? *text : CString();
}

// ---- live links ----

CObject* CObject::findLinkSource(const CString& piece) const
{
    if (piece.length() > 0 && piece.at(0) == '/')
        return findObject(piece.mid(1));
    for (const CObject* o = this; o; o = o->m_parent)
        if (CObject* child = o->findChild(piece))
            return child;
    return nullptr;
}

CString CObject::linkAttr(const CString& name, const CString& spec)
{
    CAttribute* attr = makeLink(name, spec);
    const CString* text = attr ? attr->readString() : nullptr;
    return text ? *text : CString();
}

CAttribute* CObject::makeLink(const CString& name, const CString& spec)
{
    CPtrArray<CString> pieces;
    splitWords(spec, pieces);
    if (pieces.count() < 2)
        return nullptr;
    CObject* source = findLinkSource(*pieces[0]);
    if (!source || source == this || source->isReadOnly())
        return nullptr;

    const CString& sourceAttr = *pieces[1];
    source->m_attrLinks[this][sourceAttr] = name;
    m_attrLinkSources.findOrInsert(source);
    // The link stays also when there is nothing to insert now.
    return sourceAttr == "scheme" ? nullptr : source->m_attributes.find(sourceAttr);
}

CError* CObject::propagateAttrLinks(const CString& name, CAttribute& attr)
{
    if (m_attrLinks.isEmpty())
        return nullptr;
    if (t_linkDepth >= kMaxLinkDepth)
    {
        logError(CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                                CString("@ulmstr_CObject_propagateAttrLinks_TooDeep Attribute '%1' is not passed on: "
                                        "its links nest deeper than %2 levels."),
                                name, CString::fromInt(kMaxLinkDepth)));
        return nullptr;
    }

    if (t_linkDepth == 0)
        t_linkForwards = 0;
    else if (t_linkForwards >= kMaxLinkForwards)
        return nullptr;

    // Handlers of the listeners may link, unlink or destroy objects: walk a copy of the listener list in
    // identity order and ask the live map for each entry.
    CArray<CObject*, 8> listeners;
    for (const auto& entry : m_attrLinks)
        listeners.add(entry.key);

    struct DepthScope
    {
        DepthScope() { ++t_linkDepth; }
        ~DepthScope() { --t_linkDepth; }
    } depth;

    for (CObject* listener : listeners)
    {
        const CMap<CString, CString>* targets = m_attrLinks.findValue(listener);
        if (!targets)
            continue;
        if (t_linkForwards >= kMaxLinkForwards)
            return nullptr;
        if (++t_linkForwards == kMaxLinkForwards)
            logError(CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                                    CString("@ulmstr_CObject_propagateAttrLinks_TooMany Attribute '%1' is not passed "
                                            "on further: one store was forwarded %2 times."),
                                    name, CString::fromInt(kMaxLinkForwards)));
        // A listener that destroys itself or this source only marks it; the walk stops when this source goes.
        CDestroyGuard listenerGuard(listener);
        if (targets->isEmpty())
        {
            if (CError* error = listener->onLinkedAttrChanged(this, name, attr))
                return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
            if (m_destroyDeferred)
                return nullptr;
            continue;
        }
        const CString* target = targets->findValue(name);
        if (!target)
            continue;
        // A copy: the handler may relink and drop the entry that holds it.
        const CString targetName(*target);
        if (CError* error = listener->onLinkedAttrChanged(this, targetName, attr))
            return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
        if (m_destroyDeferred)
            return nullptr;
    }
    return nullptr;
}

void CObject::unlinkAttrs()
{
    for (const auto& source : m_attrLinkSources)
        source.key->m_attrLinks.erase(this);
    m_attrLinkSources.clear();
    for (const auto& listener : m_attrLinks)
        listener.key->m_attrLinkSources.erase(this);
    m_attrLinks.clear();
}

CError* CObject::setAttrLiteral(const CString& name, const CString& text, bool runNow)
{
    if (m_readOnly || name.isEmpty())
        return nullptr;
    CAttribute& entry = m_attributes[name];
    entry.setLiteralString(text);
    entry.markLiteral();
    return finishStore(name, entry, runNow, __LINE__);
}

// ---- schemes ----

CError* CObject::processSchemeAttribute(const CString& value, bool runNow)
{
    CPtrArray<CString> pieces;
    splitWords(value, pieces);
    if (pieces.isEmpty())
        return nullptr;
    const CString& schemeName = *pieces[0];
    CObject* scheme = findLinkSource(schemeName);
    if (!scheme)
        return nullptr;
    if (scheme->isReadOnly())
        return CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                              CString("@ulmstr_CObject_processSchemeAttribute_ReadOnlyScheme Attaching to read-only "
                                      "scheme '%1' is an error."),
                              schemeName);
    if (scheme == this)
        return CError::create(nullptr, CString(kUnit), __LINE__, getFullName(),
                              CString("@ulmstr_CObject_processSchemeAttribute_CircularSchemeRef Circular scheme '%1' "
                                      "reference."),
                              schemeName);

    // Both directions at once, so that an error below leaves no half-made link behind.
    scheme->m_attrLinks[this];
    m_attrLinkSources.findOrInsert(scheme);
    if (pieces.count() == 1)
    {
        // Every attribute under its own name, except the scheme's identity. Copies: a handler here may store
        // into the scheme.
        CAttributeMap attributes(scheme->m_attributes);
        for (const CAttributeMap::Node& entry : attributes)
            if (entry.key == "full-name")
                continue;
            else if (CError* error = processAttribute(entry.key, entry.value, runNow))
                return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
        return nullptr;
    }
    for (int32_t i = 1; i < pieces.count(); ++i)
    {
        CPtrArray<CString> names;
        pieces[i]->split('=', names, true, true);
        if (names.isEmpty())
            continue;
        const CString source(*names[0]);
        const CString target(names.count() > 1 ? *names[1] : source);
        // Looked up anew: a handler run for an earlier piece may have changed the links.
        scheme->m_attrLinks[this][source] = target;
        const CAttribute* attr = scheme->m_attributes.find(source);
        if (!attr || source == "scheme")
            continue;
        const CAttribute copy(*attr);
        if (CError* error = processAttribute(target, copy, runNow))
            return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    }
    return nullptr;
}

} // namespace ulm
