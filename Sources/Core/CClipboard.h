// Plain text on the process's clipboard.
#pragma once

#include "Core/CString.h"

namespace ulm {

namespace platform {
class Pasteboard;
}

class CClipboard
{
public:
    // The clipboard's text, empty when it holds none. The first flavour of the first item that is text of a
    // known kind decides; UTF-16 and UTF-8 are decoded, other plain text is taken one byte per character.
    static void getText(CString& out);
    // Replaces the clipboard's contents with the text as one UTF-8 item.
    static void setText(const CString& text);

    // The same on a given pasteboard.
    static void getText(const platform::Pasteboard& board, CString& out);
    static void setText(platform::Pasteboard& board, const CString& text);
};

} // namespace ulm
