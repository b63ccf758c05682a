// The alternative readout's window fixture: the text view input fixture (a renderer that gives the focus up, a
// cursor timer, global settings, keys and focus requests by name) with a readout class that records the pop-up
// toggles and window closes it runs on itself, readouts as a description gives them, and mouse presses at a
// share of a character's width.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/Controls/CReadOutAlt.h"
#include "ui/text_view_input_fixture.h"

namespace altreadout {

using inputtext::Heard;
using uitest::Node;
using Strings = std::vector<std::string>;

// "test:readout-alt-ear": records "popup-toggle" (with its arguments) and "close-window" run on it.
class EarReadOutAlt : public ulm::CReadOutAlt
{
public:
    static ulm::CObject* create() { return new EarReadOutAlt; }
    ulm::CError* onCloseWindow() override
    {
        heard.push_back({"close-window", {}});
        return nullptr;
    }
    ulm::CError* onPopupToggle(ulm::CAttributeMap& a) override
    {
        heard.push_back({"popup-toggle", inputtext::argsOf(a)});
        return nullptr;
    }
    Strings events() const
    {
        Strings out;
        for (const Heard& h : heard)
            out.push_back(h.event);
        return out;
    }
    std::vector<Heard> heard;
};

inline const ulm::CCreatorRow kAltRows[] = {
    {"test:readout-alt-ear", &EarReadOutAlt::create, &ulm::CReadOutAlt::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kAltArea = {"ui-readout-alt-test",
                                           {kAltRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class ReadOutAltFixture : public inputtext::TextInputFixture
{
public:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ulm::CClassRegistry::addArea(kAltArea), nullptr);
        TextInputFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        TextInputFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kAltArea);
        ulm::CClassRegistry::instance().reset();
    }

    // A readout with the test typeface, left and centred, 100 x 20 at the top of the window, overridden by attrs.
    static Node alt(const char* name, Node::Attrs attrs = {})
    {
        for (const auto& [key, value] : Node::Attrs{{"font-name", "shared::font.test"},
                                                    {"text-color", "Text"},
                                                    {"text-alignment", "left"},
                                                    {"text-alignment-v", "center"},
                                                    {"is-focusable", "1"},
                                                    {"value-list-manual-tag", "ui:value-list-manual"},
                                                    {"placement", "top"},
                                                    {"alignment-h", "left"},
                                                    {"width", "100"},
                                                    {"height", "20"}})
        {
            bool given = false;
            for (const auto& attr : attrs)
                given = given || attr.first == key;
            if (!given)
                attrs.emplace_back(key, value);
        }
        return Node{"test:readout-alt-ear", name, std::move(attrs)};
    }

    EarReadOutAlt* ro(const char* name) const { return view<EarReadOutAlt>((std::string("ui.root.") + name).c_str()); }
    static std::string text(const ulm::CReadOutAlt* v) { return ulm_test::text8(v->getEditText()); }

    // A press (and its release unless held) at share of character i's width, in view pixels.
    std::string click(ulm::CReadOutAlt* v, int32_t i, double share, bool release = true)
    {
        const auto& g = v->getGlyphPositions();
        const double x = v->getTextX() + v->getScrollOffset() + g[i] + share * (g[i + 1] - g[i]);
        ulm::CAttributeMap args;
        args.getOrAdd("x").setDouble(x);
        args.getOrAdd("y").setDouble(5.0);
        ulm::CError* e = v->onMousePress(args);
        if (!e && release)
            e = v->onMouseRelease(args);
        std::string out = uitest::errorText(e);
        ulm::CError::release(e);
        return out;
    }
    // Selection as "start..end", or the caret alone.
    static std::string sel(const ulm::CReadOutAlt* v)
    {
        return std::to_string(v->getSelStart()) + ".." + std::to_string(v->getSelEnd()) + " @" +
               std::to_string(v->getCaret());
    }

    static constexpr int kBackspace = 0xE004;
    static constexpr int kDelete = 0xE003;
    static constexpr int kHome = 0xE007;
    static constexpr int kEnd = 0xE008;
    static constexpr int kLeft = 0xE00B;
    static constexpr int kRight = 0xE00C;
    static constexpr int kSelectAll = 0xE014;
    static constexpr int kCut = 0xE015;
    static constexpr int kCopy = 0xE016;
    static constexpr int kPaste = 0xE017;
    static constexpr int kUndo = 0xE018;
    static constexpr int kRedo = 0xE019;
};

} // namespace altreadout
