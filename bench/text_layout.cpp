// The text engine's layout: a 500-paragraph list laid out whole, one paragraph edited and laid out again in lists
// of growing length, and the row lookup over 10,000 rows. The yardstick is cairo's glyph lookup and extents for the
// same characters with a FreeType face: the part of a general text stack that the engine's layout replaces.
#include <benchmark/benchmark.h>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Other/CGfxCreators.h"
#include "UI/CTextWrapper.h"
#include "ui/text_font_support.h"

namespace {

using ulm::CString;
using ulm::CTextWrapper;

// The test typefaces in the shared tree, once.
void setUpFonts()
{
    static xmltest::TestResources* resources = [] {
        auto* r = new xmltest::TestResources;
        texttest::addTextResources(*r);
        ulm::CError* e = ulm::addGfxCreators();
        ulm::CError::release(e);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
        e = ulm::CApplication::initSharedObject(CString("TextShared.xml"));
        if (e)
            std::fprintf(stderr, "the test typefaces did not load\n");
        ulm::CError::release(e);
        return r;
    }();
    (void)resources;
}

// About 40 characters a paragraph, some with markup, as a preset list or a help text holds them.
std::string paragraphText(int i)
{
    static const char* const kTexts[] = {
        "Default setting of the compressor %d", "[B]Vocal[/B] bus, gentle glue %d",
        "Drum room with [C1]fast[/C1] release %d", "Master limiter style, slow attack %d",
        "[IMG=is.button#IconLMB:HIDIcon] drags the threshold %d"};
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, kTexts[i % 5], i);
    std::strcat(buffer, " - factory");
    return buffer;
}

void fill(CTextWrapper& wrapper, int paragraphs)
{
    setUpFonts();
    ulm::CError* e = wrapper.setFontObject(texttest::sharedFontObject());
    ulm::CError::release(e);
    wrapper.setTextAlignment(CTextWrapper::kAlignLeft);
    wrapper.setWrapped(true);
    wrapper.setWrapWidth(400.0);
    for (int i = 0; i < paragraphs; ++i)
        wrapper.addParagraph(CString(paragraphText(i).c_str()));
    wrapper.update();
}

int32_t glyphCount(CTextWrapper& wrapper)
{
    int32_t n = 0;
    for (int32_t p = 0; p < wrapper.getParagraphCount(); ++p)
        for (const ulm::TextRow* row : wrapper.getParagraph(p).rows)
            n += row->glyphs.count();
    return n;
}

void BM_LayoutList500(benchmark::State& state)
{
    CTextWrapper wrapper;
    fill(wrapper, 500);
    for (auto _ : state)
    {
        wrapper.requestReparse();
        wrapper.update();
    }
    state.counters["glyphs"] = glyphCount(wrapper);
}
BENCHMARK(BM_LayoutList500)->Unit(benchmark::kMicrosecond);

void BM_RelayoutAfterEdit(benchmark::State& state)
{
    CTextWrapper wrapper;
    fill(wrapper, int(state.range(0)));
    const int32_t middle = wrapper.getParagraphCount() / 2;
    const CString texts[2] = {CString("Edited text of one paragraph"), CString("Edited text of one paragraph!")};
    int flip = 0;
    for (auto _ : state)
    {
        wrapper.setParagraphText(middle, texts[flip ^= 1]);
        wrapper.update();
    }
}
BENCHMARK(BM_RelayoutAfterEdit)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// An edit that adds a row to its paragraph (and takes it away again): every row is positioned again.
void BM_RelayoutAfterHeightChange(benchmark::State& state)
{
    CTextWrapper wrapper;
    fill(wrapper, int(state.range(0)));
    const int32_t middle = wrapper.getParagraphCount() / 2;
    const CString texts[2] = {CString("One row"), CString("Two rows[BR]of text")};
    int flip = 0;
    for (auto _ : state)
    {
        wrapper.setParagraphText(middle, texts[flip ^= 1]);
        wrapper.update();
    }
}
BENCHMARK(BM_RelayoutAfterHeightChange)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_RowAt10000(benchmark::State& state)
{
    CTextWrapper wrapper;
    fill(wrapper, 10000);
    double height = 0.0, width = 0.0;
    wrapper.getTextSize(width, height);
    std::vector<double> ys(4096);
    uint32_t seed = 12345;
    for (double& y : ys)
    {
        seed = seed * 1664525u + 1013904223u;
        y = height * (seed >> 8) / double(1u << 24);
    }
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(wrapper.rowAt(false, ys[i]));
        i = (i + 1) & 4095;
    }
    state.counters["rows"] = double(wrapper.getRowIndex().count());
}
BENCHMARK(BM_RowAt10000);

// Yardstick: the same 500 paragraphs through cairo's glyph lookup and extents with a FreeType face.
void BM_CairoGlyphExtents500(benchmark::State& state)
{
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) ||
        FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face))
    {
        state.SkipWithError("no FreeType face");
        return;
    }
    cairo_font_face_t* fontFace = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_matrix_t size, identity;
    cairo_matrix_init_scale(&size, 13.0, 13.0);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* font = cairo_scaled_font_create(fontFace, &size, &identity, options);
    std::vector<std::string> paragraphs;
    for (int i = 0; i < 500; ++i)
        paragraphs.push_back(paragraphText(i));
    for (auto _ : state)
    {
        for (const std::string& text : paragraphs)
        {
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            cairo_scaled_font_text_to_glyphs(font, 0, 0, text.c_str(), int(text.size()), &glyphs, &count, nullptr,
                                             nullptr, nullptr);
            cairo_text_extents_t extents;
            cairo_scaled_font_glyph_extents(font, glyphs, count, &extents);
            benchmark::DoNotOptimize(extents.x_advance);
            cairo_glyph_free(glyphs);
        }
    }
    cairo_scaled_font_destroy(font);
    cairo_font_options_destroy(options);
    cairo_font_face_destroy(fontFace);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_CairoGlyphExtents500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
