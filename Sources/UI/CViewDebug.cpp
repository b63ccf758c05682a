// The view debug dump: a view, its layout state, attributes and subtree written to the log as indented
// XML-like lines. Nothing reads the output back; it is for people.
#include <cstring>

#include "Core/CAttribute.h"
#include "Core/CByteBuffer.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewDebug";

// One log line in UTF-8, cut at CError::kMaxLogLine bytes on a character boundary.
class CDumpLine
{
public:
    CDumpLine() { m_text[0] = 0; }

    CDumpLine& add(const char* text)
    {
        append(text, std::strlen(text));
        return *this;
    }
    CDumpLine& add(const CString& text)
    {
        CByteBuffer utf8;
        text.toUtf8(utf8);
        append(reinterpret_cast<const char*>(utf8.data()), utf8.size() - 1);
        return *this;
    }
    CDumpLine& blanks(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            append(" ", 1);
        return *this;
    }
    void print() const { CConsole::printLog(m_text); }

private:
    void append(const char* bytes, size_t count)
    {
        // Once a piece has been cut, later ones are dropped too; a short one that still fitted
        // would otherwise follow the gap.
        if (m_full)
            return;
        const size_t room = kMax - m_length;
        if (count > room)
        {
            count = room;
            // bytes[count] is the first byte left out. While it continues a character (binary
            // 10xxxxxx) the cut moves back: with room 5 and "abcd" plus a two-byte character,
            // count goes from 5 to 4 and the whole character is dropped.
            while (count > 0 && (uint8_t(bytes[count]) & 0xC0) == 0x80)
                --count;
            m_full = true;
        }
        std::memcpy(m_text + m_length, bytes, count);
        m_length += count;
        m_text[m_length] = 0;
    }

    static constexpr size_t kMax = size_t(CError::kMaxLogLine);
    // One byte beyond kMax holds the terminating zero.
    char m_text[kMax + 1];
    size_t m_length = 0;
    bool m_full = false;
};

} // namespace

// Describes object, or this view when it is null, and recurses through the children. Only depth 0
// writes its own opening and closing tag; for deeper levels the caller writes them around the
// call.
CError* CView::writeDebugXml(CObject* object, int32_t depth, const CPtrArray<CString>* extraLines)
{
    CObject* described = object ? object : this;
    // Contents lie one step deeper than their tag: at depth 0 attributes and child tags get 4
    // blanks, and the children's own attributes get 8.
    const int32_t indent = 4 * (depth + 1);
    if (depth == 0)
        CDumpLine().add("<").add(described->getTag()).add("> // ").add(described->getFullName()).print();
    if (extraLines)
        for (int32_t i = 0; i < extraLines->count(); ++i)
            CDumpLine().blanks(indent).add(*(*extraLines)[i]).print();
    if (auto* view = dynamic_cast<CView*>(described); view && view->area)
    {
        CString prefix;
        for (int32_t i = 0; i < indent; ++i)
            prefix.appendChar(' ');
        view->area->dumpDebug(prefix);
    }
    for (auto it = described->getAttributes().begin(); it != described->getAttributes().end(); ++it)
        CDumpLine().blanks(indent).add(it->key).add("=\"").add(it->value.getString()).add("\"").print();
    for (int32_t i = 0; i < described->getChildCount(); ++i)
    {
        CObject* child = described->getChild(i);
        CDumpLine().blanks(indent).add("<").add(child->getTag()).add(">    ").print();
        // A view describes itself, so subclasses add their own lines.
        auto* childView = dynamic_cast<CView*>(child);
        // A child that is no view cannot describe itself, so this view does it and passes the
        // child as object.
        CError* error = childView ? childView->writeDebugXml(nullptr, depth + 1, nullptr)
                                  : writeDebugXml(child, depth + 1, nullptr);
        // An error ends the dump at once, so the tags opened so far get no closing line.
        if (error)
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        CDumpLine().blanks(indent).add("</").add(child->getTag()).add(">    ").print();
    }
    if (depth == 0)
        CDumpLine().add("</").add(described->getTag()).add(">").print();
    return nullptr;
}

} // namespace ulm
