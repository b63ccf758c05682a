// The text engine's test resources: a synthetic typeface with known metrics and advances, the small "is.button" image
// set, both built in memory and loaded into the shared tree, and a fake owner view that records what the text
// engine asks of it. Independent of the product's fonts, so that their changes never move a result here.
//
// Typeface "font.test" (every style: ascent 10, descent 3, height 13; each glyph one 5 x 10 layer at scale 1):
//   style        advance  glyphs
//   bold         7.5      32..126
//   bold-italic  8.5      32..126
//   italic       5.5      32..126
//   regular      6.5      32..126 and 164 (165 slots: other characters fall back to 164)
//   superscript  4.5      32..126
// Typeface "font.nosup": bold, bold-italic, italic and regular as above, no superscript.
//
// "shared::is.button": ranges HR (1 x 2), IconLMB (12 x 16), ArrowSm (8 x 6), DynListArrow (10 x 8), one image each
// in that order. "shared::is.hollow": one image without layers. No test framework here: the fuzz target and the
// benchmark build with it too.
#pragma once

#include <string>
#include <vector>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "core/xml_test_support.h"
#include "gfx/imageset_test_support.h"

namespace texttest {

using ulm::CString;
using xmltest::Node;

inline constexpr double kAscent = 10.0;
inline constexpr double kDescent = 3.0;
inline constexpr double kHeight = 13.0;
// Advances in the slot order of CFontObject::EStyle.
inline constexpr double kAdvance[5] = {7.5, 8.5, 5.5, 6.5, 4.5};

inline settest::Layer glyphLayer(double advance, int32_t width, int32_t height)
{
    settest::Layer layer;
    layer.slot = 0;
    layer.scale = 1.0;
    layer.width = width;
    layer.height = height;
    layer.originX = 0;
    layer.originY = 0;
    layer.extraWidth = 0;
    layer.extraHeight = 0;
    layer.align = 0;
    layer.tone = 255;
    layer.advance = advance;
    layer.format = 1;
    layer.encoded = 1;
    layer.block = settest::codedBlock(settest::Bytes(size_t(width * height), 255), width, height, 1);
    return layer;
}

inline std::string fontBytes(double advance, bool withFallback)
{
    std::vector<settest::Image> images;
    const settest::Layer layer = glyphLayer(advance, 5, 10);
    for (uint32_t c = 32; c <= 126; ++c)
        images.push_back({c, {layer}});
    if (withFallback)
        images.push_back({164, {layer}});
    return settest::str(
        settest::fontFile(settest::setFile(settest::payload({}, images)), {kAscent, kDescent, 1.0, kHeight}));
}

inline std::string buttonSetBytes()
{
    return settest::str(settest::setFile(settest::payload(
        {{"HR", 0, 0}, {"IconLMB", 1, 1}, {"ArrowSm", 2, 2}, {"DynListArrow", 3, 3}},
        {{0, {glyphLayer(0.0, 1, 2)}},
         {1, {glyphLayer(0.0, 12, 16)}},
         {2, {glyphLayer(0.0, 8, 6)}},
         {3, {glyphLayer(0.0, 10, 8)}}})));
}

// Records what the engine asks of its view.
struct FakeOwner : ulm::CTextWrapperOwner
{
    double getTextLayoutScale() const override { return scale; }
    void updateHighlightRects() override { ++highlightUpdates; }
    void invalidateTextRect(const ulm::CViewRect& rect) override { invalidated.push_back(rect); }
    void invalidateTextView() override { ++wholeView; }
    void requestTextAreaUpdate() override { ++areaUpdates; }

    double scale = 1.0;
    int highlightUpdates = 0;
    int wholeView = 0;
    int areaUpdates = 0;
    std::vector<ulm::CViewRect> invalidated;
};

// A typeface of the loaded shared tree ("test" or "nosup").
inline const ulm::CFontObject* sharedFontObject(const char* name = "test")
{
    const ulm::CObject* root = ulm::CObject::getSharedRoot();
    return root ? dynamic_cast<const ulm::CFontObject*>(root->findObject(CString("font.") + name)) : nullptr;
}

// The typefaces and image sets as resources, with the shared description "TextShared.xml" that declares them.
inline void addTextResources(xmltest::TestResources& resources)
{
    const char* names[5] = {"bold", "bold-italic", "italic", "regular", "superscript"};
    std::vector<Node> test, nosup;
    for (int s = 0; s < 5; ++s)
    {
        const std::string file = std::string("TextFonts/") + names[s] + ".fnt";
        resources.blobs[file] = fontBytes(kAdvance[s], s == ulm::CFontObject::kRegular);
        test.push_back(Node{"core:object", names[s], {{"is-font-style", "true"}, {"file", file}}});
        if (s != ulm::CFontObject::kSuperscript)
            nosup.push_back(test.back());
    }
    resources.blobs["TextSets/button.is"] = buttonSetBytes();
    resources.blobs["TextSets/hollow.is"] = settest::str(settest::setFile(settest::payload({}, {{0, {}}})));
    resources.blobs["TextShared.xml"] = xmltest::compile(Node{"", "", {}, {
        Node{"core:object", "font", {}, {Node{"font", "test", {}, test}, Node{"font", "nosup", {}, nosup}}},
        Node{"core:object", "is", {}, {
            Node{"imageset", "button", {{"file", "TextSets/button.is"}}},
            Node{"imageset", "hollow", {{"file", "TextSets/hollow.is"}}},
        }},
    }});
}

} // namespace texttest
