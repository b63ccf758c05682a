// Drives the text engine with arbitrary paragraph texts (markup tokens mixed with plain bytes), settings, keys,
// clicks, drags, clipboard text and list operations. After every step the layout must hold together: rows linked
// in order, every glyph inside its laid-out text, the caret and selection indices never negative.
#include <cstddef>
#include <cstdint>

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CClipboard.h"
#include "Other/CGfxCreators.h"
#include "UI/CTextWrapper.h"
#include "fuzz_support.h"
#include "ui/text_font_support.h"

using fuzzsupport::check;
using ulm::CString;
using ulm::CTextWrapper;

namespace {

// Stands in for the control that owns the text. Redraw requests are dropped because nothing is
// drawn here, and the steps below vary its scale to change the layout.
struct Owner : texttest::FakeOwner
{
    void invalidateTextRect(const ulm::CViewRect&) override {}
};

// The fonts and image sets in the shared tree, once for the run.
void setUpOnce()
{
    // The static's initialiser runs on the first call only. The resources are never deleted, so
    // they last for the whole process and later inputs reuse them. Creators are added before
    // registerAllCreators, and both come before the shared tree is built from them.
    static xmltest::TestResources* resources = [] {
        auto* r = new xmltest::TestResources;
        texttest::addTextResources(*r);
        ulm::CError* added = ulm::addGfxCreators();
        check(added == nullptr);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
        ulm::CError* e = ulm::CApplication::initSharedObject(CString("TextShared.xml"));
        check(e == nullptr);
        return r;
    }();
    (void)resources;
}

// A forward-only cursor over the fuzz bytes, which it does not own: the buffer must outlive it.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    // Past the end this yields 0 rather than failing, so a step cut short still gets all its
    // arguments.
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    // A text of up to 31 pieces; low bytes pick markup tokens, others are themselves.
    CString text()
    {
        // Must keep 32 entries, since every byte below 32 indexes it directly.
        static const char* const kTokens[] = {
            "[B]", "[/B]", "[I]", "[/I]", "[C1]", "[/C1]", "[C2]", "[/C2]", "[SUP]", "[/SUP]", "[BR]", "[N/A]",
            "[IMG=is.button#HR:Action]", "[IMG=is.button#IconLMB:HIDIcon]", "[IMG=is.button#ArrowSm]",
            "[IMG=is.button#Nope]", "[IMG=is.none#HR]", "[IMG=is.hollow]", "[IMG=]", "[IMG=#:]", "[", "]", " ",
            "\n", "\r\n", "\t", "ab", "word ", "\xc3\xa9", "\xe2\x82\xac", "[[B]", "[b]"};
        CString out;
        // Bytes 3, 0, 65, 1 give "[B]A[/B]": three pieces, token 0, the character 65, token 1. If
        // the input ends early, each remaining piece reads as 0 and adds "[B]".
        const int n = byte() % 32;
        for (int i = 0; i < n; ++i)
        {
            const uint8_t b = byte();
            if (b < 32)
                out.append(CString::fromUtf8(kTokens[b]));
            else
                out.appendChar(b);
        }
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Walks all paragraphs as one chain: expectedPrev is carried from one paragraph to the next, so
// the first row of a paragraph must link back to the last row before it.
void checkLayout(CTextWrapper& wrapper)
{
    wrapper.update();
    const ulm::TextRow* expectedPrev = nullptr;
    for (int32_t p = 0; p < wrapper.getParagraphCount(); ++p)
    {
        const int32_t length = wrapper.getLaidOutText(p).length();
        for (const ulm::TextRow* row : wrapper.getParagraph(p).rows)
        {
            check(row->paragraph == p);
            check(row->prev == expectedPrev);
            check(!expectedPrev || expectedPrev->next == row);
            // A row may start one past the end of the text, but a glyph must lie on a real
            // character. For length 5, starts 0 to 6 pass and glyph indices 0 to 4. An empty text
            // may have rows but no glyphs.
            check(row->startIndex >= 0 && row->startIndex <= length + 1);
            for (const ulm::TextGlyph& g : row->glyphs)
                check(g.charIndex >= 0 && g.charIndex < length && g.image);
            expectedPrev = row;
        }
    }
    // The chain must end at the last row visited; with no rows at all there is nothing to check.
    check(!expectedPrev || expectedPrev->next == nullptr);
    check(wrapper.getCaret().index >= 0);
    check(wrapper.getSelectionAnchor().index >= 0 && wrapper.getSelectionEnd().index >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Four bytes are used up by the settings below, so an input of exactly four runs no steps.
    if (size < 4 || size > 4096)
        return 0;
    setUpOnce();
    Input in(data, size);
    // Declared before the wrapper, which holds its address, so that it is destroyed after it.
    Owner owner;
    CTextWrapper wrapper(&owner);
    ulm::CError* fontError = wrapper.setFontObject(texttest::sharedFontObject());
    check(fontError == nullptr);
    // One bit per switch, except alignment, which takes bits 1 and 2. For example 0x0D sets
    // wrapped, alignment 2 and top aligned, and leaves the rest off.
    const uint8_t flags = in.byte();
    wrapper.setWrapped(flags & 1);
    wrapper.setTextAlignment((flags >> 1) & 3);
    wrapper.setTopAligned((flags >> 3) & 1);
    wrapper.setPassword((flags >> 4) & 1);
    wrapper.setParagraphHoverable((flags >> 5) & 1);
    wrapper.setParagraphSelectable((flags >> 6) & 1);
    wrapper.setAllowNoParagraphs((flags >> 7) & 1);
    wrapper.setWrapWidth(in.byte());
    // A limit of 0 to 11, small enough for short texts to reach it.
    wrapper.setMaxParagraphLength(in.byte() % 12);
    wrapper.setAvailableHeight(in.byte());
    while (in.more())
    {
        // Pastes multiply paragraphs; past a few dozen a step only repeats the same work at a larger size.
        if (wrapper.getParagraphCount() > 64)
            wrapper.clearParagraphs();
        const uint8_t op = in.byte();
        const uint8_t a = in.byte();
        switch (op % 20)
        {
        case 0:
            wrapper.addParagraph(in.text());
            break;
        case 1:
            // The index runs from 0 to 7 whatever the paragraph count, so indices past the last
            // paragraph are tried as well.
            wrapper.setParagraphText(a % 8, in.text());
            break;
        case 2:
            wrapper.insertParagraph(a % 8, in.text());
            break;
        case 3:
            wrapper.removeParagraph(a % 8);
            break;
        case 4:
        case 5:
        case 6:
        {
            // Special keys most of the time, typed characters otherwise.
            const uint32_t code = a < 200 ? 0xE000u + a % 0x1C : uint32_t(a);
            bool release = false;
            wrapper.handleKey(code, in.byte() & 1, in.byte() & 1, release);
            break;
        }
        case 7:
            // Coordinates run from -20 to 235, which includes points left of and above the origin.
            wrapper.click(a & 1, double(in.byte()) - 20.0, double(in.byte()) - 20.0);
            break;
        case 8:
            wrapper.hover(a & 1, double(in.byte()) - 20.0, double(in.byte()) - 20.0);
            break;
        case 9:
            ulm::CClipboard::setText(in.text());
            break;
        case 10:
            wrapper.setWrapWidth(a);
            break;
        case 11:
            // Scales from 0.5 to 2.25; a = 5 gives 1.75. The wrapper is not told here: its next
            // call is the update in checkLayout.
            owner.scale = 0.5 + (a % 8) * 0.25;
            break;
        case 12:
            wrapper.selectParagraphAt(0.0, double(a));
            // Passes -1 to 8, so a negative index is tried too.
            wrapper.selectParagraph(int32_t(in.byte() % 10) - 1);
            break;
        case 13:
            wrapper.setActiveParagraph(int32_t(a % 6) - 1);
            wrapper.setActiveParagraphPrefix(in.text());
            break;
        case 14:
        {
            // The lines and sizes are discarded; the calls are made only to run that code on the
            // current layout.
            ulm::CPtrArray<CString> lines;
            wrapper.dumpLayout(lines);
            double w = 0, h = 0;
            wrapper.getTextSize(w, h);
            break;
        }
        case 15:
            wrapper.showCaret(a & 1, a & 2);
            wrapper.blinkCaret();
            wrapper.refreshCaret();
            break;
        case 16:
            wrapper.removeCaret();
            break;
        case 17:
            // From -4 to 11, so rows and paragraphs may also be pulled together.
            wrapper.setLineHeightModifier(double(a % 16) - 4.0);
            wrapper.setParagraphSpacing(double(in.byte() % 16) - 4.0);
            break;
        case 18:
            wrapper.setAcceptChars(a & 1 ? CString("0123456789 ") : CString());
            wrapper.setReadOnly(a & 2);
            break;
        case 19:
            wrapper.clearParagraphs();
            break;
        }
        // Runs after each step, so a failed check points to the step just taken or to the layout
        // made from it.
        checkLayout(wrapper);
    }
    return 0;
}
