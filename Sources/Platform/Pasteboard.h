// In-process pasteboard: an ordered list of items, each with an identifier and an ordered list of flavours
// (a type identifier such as "public.utf8-plain-text" and its bytes). The process's clipboard is one instance;
// while an editor is attached its window system mirrors it to the X CLIPBOARD selection (ClipboardHook.h). Every
// operation is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ulm::platform {

struct PasteboardFlavor
{
    std::string type;
    std::vector<uint8_t> data;
};

struct PasteboardItem
{
    uint64_t id = 0;
    std::vector<PasteboardFlavor> flavors;
};

class Pasteboard
{
public:
    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;

    // The process's general clipboard.
    static Pasteboard& clipboard();
    // Frees the clipboard (its start-up row's teardown); a later use builds an empty one.
    static void releaseClipboard() noexcept;

    // Removes every item; the pasteboard then belongs to the caller until the next clear.
    void clear();

    // Adds a flavour to the item with this id (a new item goes last). False (nothing changes) for an empty
    // type, for a flavour the item already has, or when memory runs out.
    bool putItemFlavor(uint64_t itemId, std::string_view type, const void* data, size_t size);

    size_t itemCount() const;
    // A consistent copy of all items, in order.
    std::vector<PasteboardItem> items() const;

    // Grows with every clear and every flavour put, so readers can notice a change.
    uint64_t changeCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<PasteboardItem> m_items;
    uint64_t m_changeCount = 0;
};

// True when type is parent or a descendant of parent in the known type hierarchy (text and image types);
// an unknown type conforms only to itself.
bool typeConformsTo(std::string_view type, std::string_view parent);

} // namespace ulm::platform
