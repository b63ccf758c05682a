/*
 * Converts between CString and the flavours of a pasteboard. Reading goes through items and
 * flavours in order and stops at the first recognised text type, even when its data is empty;
 * writing clears the board and puts a single flavour on it. The overloads without a board run the
 * others on the process's clipboard, with a platform hook before the read and another after the
 * write.
 */
#include "Core/CClipboard.h"

#include "Platform/ClipboardHook.h"
#include "Platform/Pasteboard.h"

#include <cstring>
#include <new>
#include <vector>

namespace ulm {

namespace {

constexpr const char* kUtf16Type = "public.utf16-plain-text";
constexpr const char* kUtf8Type = "public.utf8-plain-text";
constexpr const char* kPlainType = "public.plain-text";

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Units in the machine's byte order; an odd last byte is ignored. A surrogate pair becomes its one code point,
// so text outside the basic plane survives; a lone surrogate stays as it is.
void appendUtf16(CString& out, const std::vector<uint8_t>& data)
{
    const size_t units = data.size() / 2;
    for (size_t i = 0; i < units; ++i)
    {
        uint16_t unit;
        std::memcpy(&unit, data.data() + 2 * i, 2);
        if (isHighSurrogate(unit) && i + 1 < units)
        {
            uint16_t next;
            std::memcpy(&next, data.data() + 2 * (i + 1), 2);
            if (isLowSurrogate(next))
            {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra ++i
                // skips the low half already used.
                out.appendCodePoint(0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(next) - 0xDC00));
                ++i;
                continue;
            }
        }
        out.appendCodePoint(unit);
    }
}

} // namespace

void CClipboard::getText(const platform::Pasteboard& board, CString& out)
{
    // Cleared first, so a board without text, or running out of memory while fetching the items,
    // leaves out empty.
    out.clear();
    std::vector<platform::PasteboardItem> items;
    try
    {
        items = board.items();
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    for (const auto& item : items)
        for (const auto& flavor : item.flavors)
        {
            const auto& data = flavor.data;
            // The UTF types conform to plain text too, so they are tested first; otherwise UTF-16
            // bytes would be taken as one character each.
            if (platform::typeConformsTo(flavor.type, kUtf16Type))
                appendUtf16(out, data);
            else if (platform::typeConformsTo(flavor.type, kUtf8Type))
                out.setUtf8(data.data(), uint32_t(data.size()));
            else if (platform::typeConformsTo(flavor.type, kPlainType))
                out = CString(reinterpret_cast<const char*>(data.data()), int32_t(data.size()));
            else
                continue;
            return;
        }
}

void CClipboard::setText(platform::Pasteboard& board, const CString& text)
{
    board.clear();
    std::vector<uint8_t> bytes(text.utf8Size());
    if (!bytes.empty())
        text.writeUtf8(bytes.data());
    // Empty text still puts an item, with zero bytes.
    board.putItemFlavor(1, kUtf8Type, bytes.data(), bytes.size());
}

void CClipboard::getText(CString& out)
{
    platform::clipboardAboutToBeRead();
    getText(platform::Pasteboard::clipboard(), out);
}

void CClipboard::setText(const CString& text)
{
    setText(platform::Pasteboard::clipboard(), text);
    platform::clipboardWritten();
}

} // namespace ulm
