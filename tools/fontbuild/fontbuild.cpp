// Font builder: renders the product's fonts from outline faces into font files.
//
//     fontbuild fonts.txt face-folder out-folder [sheet-folder]
//
// Every line of fonts.txt names a file, its face and four metrics (ascent, descent, third metric, cap height, in
// view units). The glyphs are rendered at the size where the unhinted "H" stands twice the cap height (the layers'
// scale is 2 layer pixels per view unit), with light hinting and 8-bit coverage: one raw coverage layer per code
// point of U+0020..U+007E and U+00A0..U+00FF. A layer's origin puts the pen position on the baseline at the image
// origin; its advance is the unhinted advance. Spaces have an empty layer that only advances. The sheet folder,
// when given, receives a PNG of every font's glyphs.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "../common/GfxTool.h"
#include "Other/CFont.h"

namespace {

constexpr double kScale = 2.0;

struct FontLine
{
    std::string file;
    std::string face;
    double metrics[4];
};

std::vector<FontLine> readList(const char* path)
{
    std::vector<FontLine> list;
    std::istringstream in(readToolFile(path));
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        FontLine f;
        if (!(fields >> f.file >> f.face >> f.metrics[0] >> f.metrics[1] >> f.metrics[2] >> f.metrics[3]))
            throw ToolFailure{std::string(path) + ":" + std::to_string(number) + ": expected file, face, 4 metrics"};
        list.push_back(f);
    }
    return list;
}

void checkFt(FT_Error e, const std::string& what)
{
    if (e)
        throw ToolFailure{what + ": FreeType error " + std::to_string(e)};
}

bool inLatin1(uint32_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
}

// The pixel size (26.6) at which the outline of "H" is capHeight layer pixels high.
FT_F26Dot6 sizeForCapHeight(FT_Face face, double capHeight, const std::string& name)
{
    checkFt(FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), name + " 'H'");
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    if (box.yMax <= box.yMin)
        throw ToolFailure{name + ": 'H' has no outline"};
    return FT_F26Dot6(std::lround(capHeight * face->units_per_EM / double(box.yMax - box.yMin) * 64.0));
}

void buildFont(FT_Library library, const FontLine& line, const std::string& faceFolder, const std::string& outFolder,
               const std::string& sheetFolder)
{
    const std::string facePath = faceFolder + "/" + line.face;
    FT_Face face;
    checkFt(FT_New_Face(library, facePath.c_str(), 0, &face), facePath);
    const FT_F26Dot6 size = sizeForCapHeight(face, line.metrics[3] * kScale, facePath);
    checkFt(FT_Set_Char_Size(face, 0, size, 72, 72), facePath + " size");

    ulm::CFont font;
    std::vector<uint8_t> rows;
    for (uint32_t c = 0x20; c <= 0xFF; ++c)
    {
        if (!inLatin1(c))
            continue;
        checkFt(FT_Load_Char(face, c, FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER), facePath + " glyph " + std::to_string(c));
        const FT_GlyphSlot g = face->glyph;
        if (g->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && g->bitmap.rows > 0)
            throw ToolFailure{facePath + ": glyph " + std::to_string(c) + " is not 8-bit coverage"};
        // The unhinted advance: 16.16 pixels, exact in an f64.
        const double advance = double(g->linearHoriAdvance) / 65536.0;
        const bool blank = c == 0x20 || c == 0xA0 || g->bitmap.rows == 0 || g->bitmap.width == 0;
        const int32_t width = blank ? 0 : int32_t(g->bitmap.width);
        const int32_t height = blank ? 0 : int32_t(g->bitmap.rows);
        rows.assign(size_t(width) * height, 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                rows[size_t(y) * width + x] = g->bitmap.buffer[y * g->bitmap.pitch + x];
        auto* image = ulm::poolNew<ulm::CImage>();
        font.setImage(int32_t(c), image);
        gfxtool::addRawLayer(*image, 1, width, height, blank ? 0 : g->bitmap_left, blank ? 0 : -g->bitmap_top, 0, 0,
                             255, advance, rows.data());
    }
    FT_Done_Face(face);
    font.ascent = line.metrics[0];
    font.descent = line.metrics[1];
    font.thirdMetric = line.metrics[2];
    font.height = line.metrics[3];
    const std::string out = outFolder + "/" + line.file;
    gfxtool::check(font.save(ulm::CString(out.c_str())), out);

    if (sheetFolder.empty())
        return;
    // 16 glyphs a row, each on a cell with its baseline and origin marked.
    const int32_t cell = int32_t(std::ceil((line.metrics[0] + line.metrics[1]) * kScale)) + 8;
    const int32_t base = int32_t(std::ceil(line.metrics[0] * kScale)) + 4;
    gfxtool::Sheet sheet(16 * cell, 14 * cell, 255);
    int32_t n = 0;
    for (uint32_t c = 0x20; c <= 0xFF; ++c)
    {
        const ulm::CImage* image = font.getImage(int32_t(c));
        if (!image)
            continue;
        const int32_t x = (n % 16) * cell + 4, y = (n / 16) * cell;
        ++n;
        const ulm::CImageLayer& layer = *image->layers[0];
        sheet.fill(x, y + base, int32_t(std::lround(layer.advance)), 1, 255, 160, 160);
        sheet.put(layer, x + layer.originX, y + base + layer.originY);
    }
    sheet.write(sheetFolder + "/" + line.file + ".png");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
    {
        std::fprintf(stderr, "usage: fontbuild fonts.txt face-folder out-folder [sheet-folder]\n");
        return 2;
    }
    FT_Library library = nullptr;
    try
    {
        checkFt(FT_Init_FreeType(&library), "FreeType");
        for (const FontLine& line : readList(argv[1]))
            buildFont(library, line, argv[2], argv[3], argc == 5 ? argv[4] : "");
    }
    catch (const ToolFailure& f)
    {
        std::fprintf(stderr, "fontbuild: %s\n", f.message.c_str());
        FT_Done_FreeType(library);
        return 1;
    }
    FT_Done_FreeType(library);
    return 0;
}
