/*
 * Keeps pasteboard items in memory behind one mutex, with a change counter that moves under the
 * same lock as the items. Readers get copies, so no reference into the list leaves the lock.
 * Separately, type conformance is answered without any lock by climbing a constant table of
 * parents.
 */
#include "Platform/Pasteboard.h"

#include "Platform/ProcessGlobal.h"

#include <new>

namespace ulm::platform {

namespace {

constinit ProcessGlobal<Pasteboard> g_clipboard;

} // namespace

Pasteboard& Pasteboard::clipboard()
{
    return g_clipboard.get();
}

void Pasteboard::releaseClipboard() noexcept
{
    g_clipboard.release();
}

void Pasteboard::clear()
{
    // Declared before the lock, so it is destroyed after it: the old items' bytes are freed once
    // the mutex is released, and other threads do not wait for that.
    std::vector<PasteboardItem> old;
    std::lock_guard<std::mutex> lock(m_mutex);
    old.swap(m_items);
    ++m_changeCount;
}

bool Pasteboard::putItemFlavor(uint64_t itemId, std::string_view type, const void* data, size_t size)
{
    // Null data is accepted with size 0 and stores a flavour without bytes.
    if (type.empty() || (size && !data))
        return false;
    try
    {
        // The bytes are copied before the mutex is taken, which keeps a large copy out of the
        // locked section.
        PasteboardFlavor flavor{std::string(type), {}};
        if (size)
        {
            const auto* bytes = static_cast<const uint8_t*>(data);
            flavor.data.assign(bytes, bytes + size);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        PasteboardItem* item = nullptr;
        for (auto& candidate : m_items)
            if (candidate.id == itemId)
                item = &candidate;
        if (!item)
        {
            m_items.push_back(PasteboardItem{itemId, {}});
            item = &m_items.back();
        }
        // A flavour is never overwritten: the first data put for a type stays until clear.
        for (const auto& existing : item->flavors)
            if (existing.type == flavor.type)
                return false;
        item->flavors.push_back(std::move(flavor));
        ++m_changeCount;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

size_t Pasteboard::itemCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
}

std::vector<PasteboardItem> Pasteboard::items() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
}

uint64_t Pasteboard::changeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changeCount;
}

namespace {

struct TypeParent
{
    std::string_view type;
    std::string_view parent;
};

// Each known type with its parents; a type may have more than one.
constexpr TypeParent kHierarchy[] = {
    {"public.utf16-plain-text", "public.plain-text"},
    {"public.utf8-plain-text", "public.plain-text"},
    {"public.plain-text", "public.text"},
    {"public.html", "public.text"},
    {"public.rtf", "public.text"},
    {"public.text", "public.data"},
    {"public.text", "public.content"},
    {"public.png", "public.image"},
    {"public.jpeg", "public.image"},
    {"public.tiff", "public.image"},
    {"public.image", "public.data"},
    {"public.image", "public.content"},
    {"public.data", "public.item"},
    {"public.content", "public.item"},
};

// Depth-first climb through the table, trying each parent in turn. For "public.png" against
// "public.content" it goes to image, then data and item, which fails, then back to image's second
// parent, content, which matches.
bool conforms(std::string_view type, std::string_view parent, int depth)
{
    if (type == parent)
        return true;
    if (depth > 8) // the table is shallow; this only guards a mistaken cycle
        return false;
    for (const auto& entry : kHierarchy)
        if (entry.type == type && conforms(entry.parent, parent, depth + 1))
            return true;
    return false;
}

} // namespace

bool typeConformsTo(std::string_view type, std::string_view parent)
{
    return !type.empty() && conforms(type, parent, 0);
}

} // namespace ulm::platform
