// Drives an alternative readout with arbitrary text, accepted characters and maximum length through focus, keys
// (characters, editing keys and shortcuts with any modifiers), clicks, drags, pastes, blink ticks and blur. After
// every step the editor must hold together: caret and selection inside -1 .. length, one glyph position per
// boundary, only accepted characters, never more than the maximum.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Core/CApplication.h"
#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CClipboard.h"
#include "Other/CGfxCreators.h"
#include "Platform/MainLoop.h"
#include "UI/CUICreators.h"
#include "UI/Controls/CReadOutAlt.h"
#include "fuzz_support.h"
#include "ui/text_font_support.h"

using fuzzsupport::check;
using ulm::CAttributeMap;
using ulm::CReadOutAlt;
using ulm::CString;
using xmltest::Node;

namespace {

// Builds the fixture on the first call and returns the same object from then on. It is never
// deleted, so each input can put its own description into the same resources.
xmltest::TestResources& setUpOnce()
{
    static xmltest::TestResources* resources = [] {
        auto* r = new xmltest::TestResources;
        texttest::addTextResources(*r);
        check(ulm::addGfxCreators() == nullptr);
        check(ulm::addUICreators() == nullptr);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
        // The static pointer keeps the loop alive for the whole process. The steps below do not
        // pump it: blink ticks are direct calls of onCursorTimer.
        static std::shared_ptr<ulm::platform::ManualMainLoop> loop = std::make_shared<ulm::platform::ManualMainLoop>();
        ulm::platform::setCurrentMainLoop(loop);
        check(ulm::CApplication::initSharedObject(CString("TextShared.xml")) == nullptr);
        return r;
    }();
    return *resources;
}

// A cursor over the fuzz bytes, which it does not own. The helpers take their counts and choices
// from it, so the order of the calls decides what each byte means.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    // Past the end it gives 0 and the position stays, so a text begun there has a count of 0 and
    // comes out empty.
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // Up to 15 characters: low bytes pick multi-byte and special pieces, others are themselves.
    CString text()
    {
        // One entry for each byte value below 16, the limit tested in the loop; the two must
        // change together. The count drawn is of picks: "{a}" and "xyz" add three characters each.
        static const char* const kPieces[] = {" ", ".", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "{a}",
                                              "ab", "\t", "0", "9", "-", "\xee\x80\x81", "\xed\x9f\xbf", "xyz",
                                              "  ", "\xc2\xa0"};
        CString out;
        const int n = byte() % 16;
        for (int i = 0; i < n; ++i)
        {
            const uint8_t b = byte();
            if (b < 16)
                out.append(CString::fromUtf8(kPieces[b]));
            else
                out.appendChar(b);
        }
        return out;
    }
    // Characters a description may carry in an attribute: printable, no braces, a few beyond ASCII.
    CString accepted()
    {
        static const char* const kPieces[] = {"\xc3\xa9", "\xe2\x82\xac", " ", "."};
        CString out;
        const int n = byte() % 12;
        for (int i = 0; i < n; ++i)
        {
            const uint8_t b = byte();
            // Gives '!' to 'z': 95 leaves 5, which is '&'. A space can only come from the pieces
            // above.
            const char c = char(0x21 + b % 90);
            if (b < 4)
                out.append(CString::fromUtf8(kPieces[b]));
            else
                out.appendChar(uint8_t(c == '{' || c == '}' ? 'x' : c));
        }
        return out;
    }
    std::string utf8(const CString& s)
    {
        ulm::CByteBuffer bytes;
        s.toUtf8(bytes);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// An editor call may refuse a step. Its error is released here, and checkEditor alone judges the
// result.
void release(ulm::CError* e)
{
    ulm::CError::release(e);
}

// A maxLength below 1 means no limit and an empty accepted means no filter, the same reading the
// readout is expected to give its attributes.
void checkEditor(const CReadOutAlt& ro, int32_t maxLength, const CString& accepted)
{
    const CString& text = ro.getEditText();
    const int32_t n = text.length();
    // Positions are boundaries between characters, so "abc" allows 0 to 3, and -1 besides.
    for (int32_t pos : {ro.getCaret(), ro.getSelStart(), ro.getSelEnd()})
        check(pos >= -1 && pos <= n);
    check(ro.getGlyphPositions().count() == n + 1);
    check(maxLength < 1 || n <= maxLength);
    // The upper bound lies just below the codes from 0xE000 in kKeys, so an editing key that ended
    // up in the text as a character fails here.
    for (int32_t i = 0; i < n; ++i)
        check(text.at(i) >= 1 && text.at(i) <= 0xDFFF && (accepted.isEmpty() || accepted.findChar(text.at(i)) >= 0));
}

} // namespace

// The leading bytes configure the readout in a fixed order: maximum length, accepted characters,
// title, width, alignment. What is left becomes the steps. The object tree is built and destroyed
// for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 2048)
        return 0;
    xmltest::TestResources& resources = setUpOnce();
    Input in(data, size);
    // Ranges from -1 to 8, so short limits are hit often; a byte of 0 or 1 gives -1 or 0, which
    // checkEditor takes as unlimited.
    const int32_t maxLength = int32_t(in.byte() % 10) - 1;
    // An even byte reads nothing more and leaves the filter off; an odd one followed by a count of
    // 0 does the same.
    const CString accepted = in.byte() & 1 ? in.accepted() : CString();
    const CString title = in.text();
    const std::string width = std::to_string(in.byte());
    // The names "root" and "ro" make up the path "ui.root.ro" looked up below. The accepted
    // characters travel as an attribute, which is why they are drawn from the restricted set.
    const Node tree{"", "", {},
                    {Node{"ui:ui-event-bridge", "ui", {},
                          {Node{"ui:window-shared-data", "window-shared-data"},
                           Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}},
                                {Node{"ui:value-list-manual", "color-list"}}},
                           Node{"ui:view", "root", {{"is-root-view", "1"}, {"width", "300"}, {"height", "40"}},
                                {Node{"ui:readout-alt", "ro",
                                      {{"font-name", "shared::font.test"}, {"accept-chars", in.utf8(accepted)},
                                       {"max-paragraph-length", std::to_string(maxLength)},
                                       {"word-break-chars", " ."}, {"inner-border", "2"},
                                       {"text-alignment", in.byte() & 1 ? "right" : "center"},
                                       {"placement", "top"}, {"width", width}, {"height", "20"}}}}}}}}};
    resources.blobs["readout.xml"] = xmltest::compile(tree);
    ulm::CObject* root = nullptr;
    ulm::CError* loadError = ulm::CApplication::initRootObject(root, CString("readout.xml"));
    if (loadError)
        fprintf(stderr, "%s\n", in.utf8(ulm::CError::getText(loadError)).c_str());
    check(loadError == nullptr && root);
    auto* ro = dynamic_cast<CReadOutAlt*>(root->findObject(CString("ui.root.ro")));
    check(ro != nullptr);
    if (auto* view = dynamic_cast<ulm::CView*>(root->findObject(CString("ui.root"))))
        release(view->requestViewAreaUpdate());
    // Set on the live object instead of in the description, because text() can contain braces,
    // which accepted() keeps out of attributes.
    release(ro->setAttrLiteral(CString("title"), title, true));

    // Besides the editing keys it holds edge values: 0xDFFF is the last code checkEditor allows in
    // the text, 0xE000 the first it refuses, and 0 and -1 are no characters.
    static const int32_t kKeys[] = {0xE001, 0xE003, 0xE004, 0xE005, 0xE006, 0xE007, 0xE008, 0xE009,
                                    0xE00A, 0xE00B, 0xE00C, 0xE00D, 0xE00E, 0xE014, 0xE015, 0xE016,
                                    0xE017, 0xE018, 0xE019, 0xE000, 0xDFFF, 0,      -1,     ' '};
    // A step takes at least two bytes, so a long input could otherwise run over a thousand of
    // them.
    for (int step = 0; in.more() && step < 200; ++step)
    {
        const uint8_t op = in.byte();
        const uint8_t a = in.byte();
        CAttributeMap args;
        // The remainder picks the action while the top bits of the same byte serve as flags: 0xC0
        // is 192, so case 2, a plain character with both ctrl and shift.
        switch (op % 10)
        {
        case 0:
        case 1:
        case 2:
            args.getOrAdd("keycode").setInt(op % 10 == 0 ? kKeys[a % std::size(kKeys)] : int32_t(a));
            args.getOrAdd("is-ctrl").setInt(op >> 7);
            args.getOrAdd("is-shift").setInt((op >> 6) & 1);
            release(ro->onKeyPress(args));
            break;
        case 3:
            // Covers -40 to 215, so presses also land left of the readout and, when it is narrow,
            // right of it.
            args.getOrAdd("x").setDouble(double(a) - 40.0);
            args.getOrAdd("is-double-click").setInt(op >> 7);
            release(ro->onMousePress(args));
            break;
        case 4:
            args.getOrAdd("x").setDouble(double(a) - 40.0);
            release(ro->onMouseMove(args));
            break;
        case 5:
            release(ro->onMouseRelease(args));
            break;
        case 6:
            // The clipboard is filled first, then the paste goes either straight to onPaste or
            // through the key code; args matters only to the second way.
            ulm::CClipboard::setText(in.text());
            args.getOrAdd("keycode").setInt(0xE017);
            release(op & 0x80 ? ro->onPaste() : ro->onKeyPress(args));
            break;
        case 7:
            args.getOrAdd("is-tab").setInt(a & 1);
            release(ro->onFocus(args));
            break;
        case 8:
            release(ro->onBlur());
            break;
        default:
            // Replacing the title here can happen in the middle of an edit, a drag or a selection,
            // whose positions must then still fit the new text.
            release(a & 1 ? ro->onCursorTimer() : ro->setAttrLiteral(CString("title"), in.text(), true));
            break;
        }
        checkEditor(*ro, maxLength, accepted);
    }
    root->destroy();
    return 0;
}
