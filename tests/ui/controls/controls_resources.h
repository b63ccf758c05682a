// Resources of the control suites and of bench_controls_paint, made in memory (no test framework here):
//
// "ControlsShared.xml" declares "font.test" (the text suites' typeface: ascent 10, descent 3, advances bold 7.5,
// bold-italic 8.5, italic 5.5, regular 6.5, superscript 4.5; every glyph a raw 5 x 10 box above the baseline with
// one pixel of air on its left, so that windows at scale 2 draw resampled copies), "is.button" (the text suites'
// small set), and two sets of raw layers of format 2 (tone and alpha, colour slot 0), one tone each, full alpha:
//
// "is.frame", a nine-piece set: range "Normal" frames 0..8, range "Active" frames 9..17 of the same sizes.
//   frame  piece         size    tone (Normal / Active)
//   0      bottom edge   3 x 7   20 / 30
//   1      left edge     6 x 3   45 / 55
//   2      right edge    8 x 2   70 / 80
//   3      top edge      4 x 6   95 / 105
//   4      bottom-left   5 x 4   120 / 130
//   5      bottom-right  8 x 7   145 / 155
//   6      top-left      6 x 5   170 / 180
//   7      top-right     7 x 6   195 / 205
//   8      centre        5 x 5   220 / 230
// So left width L = 6, right width R = 8, top height T = 6, bottom height B = 7 at scale 1.
// "is.pic": range "Dot" frame 0 (10 x 6, tone 200), range "Bar" frame 1 (4 x 3, tone 100).
#pragma once

#include <string>
#include <vector>

#include "UI/Resources/CFontObject.h"
#include "ui/text_font_support.h"

namespace controltest {

using xmltest::Node;

// Frame k of the nine-piece set: width, height, tone in range "Normal" (the "Active" tone is 10 more).
struct SPieceFrame
{
    int32_t width;
    int32_t height;
    int32_t tone;
};
inline constexpr SPieceFrame kPieceFrames[9] = {{3, 7, 20},  {6, 3, 45},  {8, 2, 70},  {4, 6, 95}, {5, 4, 120},
                                                {8, 7, 145}, {6, 5, 170}, {7, 6, 195}, {5, 5, 220}};

// One raw layer of format 2 of one tone, full alpha.
inline settest::Layer toneLayer(int32_t width, int32_t height, int32_t tone)
{
    settest::Layer l = texttest::glyphLayer(0.0, width, height);
    l.tone = tone;
    l.format = 2;
    l.encoded = 0;
    l.block.clear();
    for (int32_t i = 0; i < width * height; ++i)
        l.block.insert(l.block.end(), {uint8_t(tone), uint8_t(255)});
    return l;
}

// The typeface's style as raw glyph rows hanging from the baseline.
inline std::string rawFontBytes(int32_t style)
{
    settest::Layer glyph = texttest::glyphLayer(texttest::kAdvance[style], 5, 10);
    glyph.originY = -10;
    glyph.encoded = 0;
    glyph.block.clear();
    for (int32_t i = 0; i < 50; ++i)
        glyph.block.push_back(i % 5 == 0 ? 0 : 255);
    std::vector<settest::Image> images;
    for (uint32_t c = 32; c <= 126; ++c)
        images.push_back({c, {glyph}});
    if (style == ulm::CFontObject::kRegular)
        images.push_back({164, {glyph}});
    return settest::str(settest::fontFile(settest::setFile(settest::payload({}, images)),
                                          {texttest::kAscent, texttest::kDescent, 1.0, texttest::kHeight}));
}

inline void addControlResources(xmltest::TestResources& blobs)
{
    const char* styles[5] = {"bold", "bold-italic", "italic", "regular", "superscript"};
    std::vector<Node> fontStyles;
    for (int32_t style = 0; style < 5; ++style)
    {
        const std::string file = std::string("ControlFonts/") + styles[style] + ".fnt";
        blobs.blobs[file] = rawFontBytes(style);
        fontStyles.push_back(Node{"core:object", styles[style], {{"is-font-style", "true"}, {"file", file}}});
    }
    std::vector<settest::Image> frames;
    for (uint32_t k = 0; k < 18; ++k)
    {
        const SPieceFrame& f = kPieceFrames[k % 9];
        frames.push_back({k, {toneLayer(f.width, f.height, f.tone + (k >= 9 ? 10 : 0))}});
    }
    blobs.blobs["ControlSets/frame.is"] =
        settest::str(settest::setFile(settest::payload({{"Normal", 0, 8}, {"Active", 9, 17}}, frames)));
    blobs.blobs["ControlSets/pic.is"] = settest::str(settest::setFile(
        settest::payload({{"Dot", 0, 0}, {"Bar", 1, 1}}, {{0, {toneLayer(10, 6, 200)}}, {1, {toneLayer(4, 3, 100)}}})));
    blobs.blobs["ControlSets/button.is"] = texttest::buttonSetBytes();
    blobs.blobs["ControlsShared.xml"] = xmltest::compile(Node{"", "", {}, {
        Node{"core:object", "font", {}, {Node{"font", "test", {}, fontStyles}}},
        Node{"core:object", "is", {}, {
            Node{"imageset", "button", {{"file", "ControlSets/button.is"}}},
            Node{"imageset", "frame", {{"file", "ControlSets/frame.is"}}},
            Node{"imageset", "pic", {{"file", "ControlSets/pic.is"}}},
        }},
    }});
}

// A palette colour of the given tone and opacity.
inline Node toneColour(const char* name, const char* tone, const char* opacity = "1")
{
    return Node{"ui:dynamic-color",
                name,
                {{"palette", "ui.palette"}, {"tone", tone}, {"opacity", opacity}, {"contrast", "0.5"}, {"gradient-size", "16"}}};
}

// The colours the controls name, with the views' "Panel" prefix.
inline std::vector<Node> controlColours()
{
    return {toneColour("Panel", "5a6470"),         toneColour("PanelText", "202020"),
            toneColour("PanelShadow", "c0c0c0"),   toneColour("Second", "c02020"),
            toneColour("Glass", "d0e0f0", "0.5"),   toneColour("Nearly", "d0e0f0", "0.995"),
            toneColour("Almost", "d0e0f0", "0.99"), toneColour("Disabled", "808080"),
            toneColour("DisabledText", "a0a0a0")};
}

} // namespace controltest
