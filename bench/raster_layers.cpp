// Coded image layers drawn by the rasteriser beside pixman drawing the same pictures, in one run: 400 glyphs
// (format 1) against OVER of a solid colour through a8 masks; 30 anti-aliased discs, of one colour and shaded,
// (formats 2 and 4) against OVER of a8r8g8b8 images; a whole 720 x 420 frame painted sector by sector
// (background, four half-opaque panels, the discs, the glyphs) both ways; and the encoder on one disc.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Core/CError.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CRaster.h"

namespace {

using ulm::CColor;
using ulm::CImageLayer;
using ulm::CIntRect;
using ulm::CLinearBitmap;
using ulm::CRaster;
using ulm::SLayerDrawRecord;

// The frame splits into 3 columns and 3 rows of sectors. 720 is 3 x 240 exactly, but 420 leaves a
// bottom row only 420 - 288 = 132 high, which both frame painters must handle.
constexpr int32_t kFrameW = 720;
constexpr int32_t kFrameH = 420;
constexpr int32_t kSectorW = 240;
constexpr int32_t kSectorH = 144;
constexpr int32_t kGlyphW = 16;
constexpr int32_t kGlyphH = 22;
constexpr int32_t kGlyphs = 400;
// The disc drawn into this square has radius 70 around (74, 74), so 4 clear pixels remain on each
// side.
constexpr int32_t kDisc = 148;
constexpr int32_t kDiscs = 30;

// Coverage 0..255 of a pixel by a shape, from 4 x 4 samples.
template <class Inside>
uint8_t coverage(int32_t x, int32_t y, Inside inside)
{
    int hits = 0;
    // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel in both directions, which keeps them off
    // the pixel's edges.
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            hits += inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0) ? 1 : 0;
    // 16 hits give 255 and 8 hits give 127; the division truncates, and the product is an int, so
    // nothing overflows before the cast.
    return uint8_t(hits * 255 / 16);
}

// Four letter-like masks: a ring, a stem with a bowl, a diagonal and a bar with a dot.
std::vector<uint8_t> glyphMask(int kind)
{
    std::vector<uint8_t> mask(size_t(kGlyphW * kGlyphH));
    for (int32_t y = 0; y < kGlyphH; ++y)
        for (int32_t x = 0; x < kGlyphW; ++x)
            mask[size_t(y * kGlyphW + x)] = coverage(x, y, [kind](double px, double py) {
                // Squared distance from (8, 14), scaled so that 1.0 is an ellipse with radii 5.5
                // and 6.5. Keeping 0.45 to 1.0 leaves a band whose inner edge is at about 0.67 of
                // those radii.
                const double rx = (px - 8.0) / 5.5, ry = (py - 14.0) / 6.5;
                const double ring = rx * rx + ry * ry;
                switch (kind)
                {
                case 0:
                    return ring < 1.0 && ring > 0.45;
                case 1:
                    // The px > 4.0 test cuts off the ring's left end, which would otherwise reach
                    // x = 2.5 and stick out beyond the stem.
                    return (px > 3.0 && px < 5.2 && py > 3.0 && py < 21.0) || (ring < 1.0 && ring > 0.45 && px > 4.0);
                case 2:
                    // The centre line rises 1.5 pixels per pixel to the right from (2, 21); at x =
                    // 12 it passes y = 6.
                    return std::fabs((px - 2.0) * 1.5 - (21.0 - py)) < 2.0 && py > 4.0 && py < 21.0;
                default:
                    return (px > 7.0 && px < 9.3 && py > 9.0 && py < 21.0) ||
                           (px - 8.1) * (px - 8.1) + (py - 5.5) * (py - 5.5) < 2.2;
                }
            });
    return mask;
}

// The disc: B, G, R with coverage as alpha (straight, as the layers store it); byte 0 is the tone. One colour,
// or shaded across.
std::vector<uint8_t> discPixels(bool shaded)
{
    std::vector<uint8_t> px(size_t(kDisc * kDisc * 4));
    for (int32_t y = 0; y < kDisc; ++y)
        for (int32_t x = 0; x < kDisc; ++x)
        {
            uint8_t* p = &px[size_t((y * kDisc + x) * 4)];
            // x + y is at most 294, so the shaded tone runs from 60 to 60 + 148 = 208. The tone
            // and the two channels derived from it therefore stay within a byte.
            const uint8_t tone = shaded ? uint8_t(60 + (x + y) * 150 / (2 * kDisc)) : 170;
            p[0] = tone;
            p[1] = uint8_t(tone / 2 + 40);
            p[2] = uint8_t(255 - tone);
            // The colour bytes are written even where coverage is 0. Straight alpha leaves them
            // unscaled, and the pixman scene multiplies them in for itself.
            p[3] = coverage(x, y, [](double fx, double fy) {
                return (fx - 74.0) * (fx - 74.0) + (fy - 74.0) * (fy - 74.0) < 70.0 * 70.0;
            });
        }
    return px;
}

// Top left corner of a picture in frame coordinates. It may lie outside the frame, so whoever
// draws it has to clip.
struct SPlaced
{
    int32_t x, y;
};

// Glyphs in text lines across the frame; discs in a grid.
std::vector<SPlaced> glyphPlaces()
{
    std::vector<SPlaced> p;
    // Ten lines of 40 glyphs. The last one starts at (671, 372) and ends at (687, 394), so every
    // glyph lies wholly inside the frame.
    for (int32_t i = 0; i < kGlyphs; ++i)
        p.push_back({8 + (i % 40) * 17, 12 + (i / 40) * 40});
    return p;
}

std::vector<SPlaced> discPlaces()
{
    std::vector<SPlaced> p;
    // Columns are 72 apart but discs are 148 wide, so neighbours overlap and blend over each
    // other. The grid also leaves the frame: the first column starts at -4, the last ends at 792
    // and the bottom row at 424, so clipping is exercised too.
    for (int32_t i = 0; i < kDiscs; ++i)
        p.push_back({(i % 10) * 72 - 4, (i / 10) * 136 + 4});
    return p;
}

// As x, y, width, height. The panels don't overlap each other, but each crosses sector borders, so
// a sector often gets only part of one.
const CIntRect kPanels[4] = {{20, 20, 320, 170}, {380, 20, 320, 170}, {20, 230, 320, 170}, {380, 230, 320, 170}};

// Source pixels, coded layers and draw records for the rasteriser. The pixman scene converts the
// same masks and discs, so a change to the pictures here reaches both sides.
struct SScene
{
    SScene()
    {
        // The colours must be set before the prepareImage calls below, which take text and tint as
        // input.
        text.setColor(230, 230, 220, 0.5, 1.0, 0.0);
        tint.setColor(90, 160, 220, 0.6, 1.0, 0.0);
        background.setColor(40, 44, 52, 0.5, 1.0, 0.0);
        panel.setColor(200, 200, 210, 0.5, 1.0, 0.0);
        for (int k = 0; k < 4; ++k)
        {
            masks[k] = glyphMask(k);
            glyphs[k].init(0, kGlyphW, kGlyphH, 0, 0, 0, 0, 0, 1, -1, masks[k].data(), 8, 1.0, 0.0);
            glyphs[k].setPixels(masks[k].data(), 8);
        }
        for (int v = 0; v < 2; ++v)
        {
            disc[v] = discPixels(v == 1);
            for (int f = 0; f < 2; ++f)
            {
                // The same pixels are coded twice: f = 0 as format 2 and f = 1 as format 4.
                // rasterDiscs relies on this index order.
                CImageLayer& layer = discs[v][f];
                layer.init(0, kDisc, kDisc, 0, 0, 0, 0, 0, f == 0 ? 2 : 4, -1, disc[v].data(), 32, 1.0, 0.0);
                layer.setPixels(disc[v].data(), 32);
                CRaster::prepareImage(discRecords[v][f], layer, tint, false, 1.0);
            }
        }
        glyphAt = glyphPlaces();
        discAt = discPlaces();
        for (int k = 0; k < 4; ++k)
            CRaster::prepareImage(glyphRecords[k], glyphs[k], text, false, 1.0);
    }

    CColor text, tint, background, panel;
    std::vector<uint8_t> masks[4];
    // [one colour, shaded][format 2, format 4]
    std::vector<uint8_t> disc[2];
    CImageLayer glyphs[4];
    CImageLayer discs[2][2];
    SLayerDrawRecord glyphRecords[4];
    SLayerDrawRecord discRecords[2][2];
    std::vector<SPlaced> glyphAt, discAt;
};

const SScene& scene()
{
    // Built on the first call and shared by all benchmarks afterwards, so they must treat it as
    // read-only.
    static const SScene s;
    return s;
}

void frameSurface(CLinearBitmap& s, int32_t w, int32_t h)
{
    // A non-null result is an error object that has to be released; without a surface there is
    // nothing to measure, so the run stops.
    if (ulm::CError* error = s.setSize(w, h, true))
    {
        ulm::CError::release(error);
        std::abort();
    }
    // The low byte runs from 0x20 to 0x2F and never carries into the next channel, so the surface
    // is opaque and not one flat colour.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s.row(y)[x] = 0xFF302820u + uint32_t(x & 15);
}

// ---- pixman's side: the same pictures as a8 masks and premultiplied a8r8g8b8 images ----

struct SPixmanScene
{
    SPixmanScene()
    {
        const SScene& sc = scene();
        for (int k = 0; k < 4; ++k)
        {
            // pixman wants row strides that are a multiple of 4 bytes. 16 meets that and equals
            // kGlyphW; if the glyph width grows, the 16s here, in the copy and in the image call
            // must grow with it.
            maskBits[k].assign(size_t(kGlyphH * 16), 0);
            for (int32_t y = 0; y < kGlyphH; ++y)
                for (int32_t x = 0; x < kGlyphW; ++x)
                    maskBits[k][size_t(y * 16 + x)] = sc.masks[k][size_t(y * kGlyphW + x)];
            // The image only points at maskBits, so that vector must not be resized or freed while
            // the image is in use.
            masks[k] = pixman_image_create_bits(PIXMAN_a8, kGlyphW, kGlyphH,
                                                reinterpret_cast<uint32_t*>(maskBits[k].data()), 16);
        }
        for (int v = 0; v < 2; ++v)
        {
            discBits[v].resize(size_t(kDisc * kDisc));
            for (size_t i = 0; i < discBits[v].size(); ++i)
            {
                const uint8_t* p = &sc.disc[v][i * 4];
                const uint32_t a = p[3];
                // pixman expects colour already multiplied by alpha. For tone 170 at a = 127 the
                // blue byte becomes 170 * 127 / 255 = 84, and where a is 0 the whole pixel is 0.
                discBits[v][i] = a << 24 | (p[2] * a / 255) << 16 | (p[1] * a / 255) << 8 | (p[0] * a / 255);
            }
            disc[v] = pixman_image_create_bits(PIXMAN_a8r8g8b8, kDisc, kDisc, discBits[v].data(), kDisc * 4);
        }
        // These repeat SScene's colours with 16 bits per channel: 230 is 0xE6, written 0xE6E6. The
        // panel is premultiplied by its half opacity, so 200 becomes 100 (0x64) and 210 becomes
        // 105 (0x69). Change them together with SScene's.
        const pixman_color_t textColour = {0xE6E6, 0xE6E6, 0xDCDC, 0xFFFF};
        const pixman_color_t backColour = {0x2828, 0x2C2C, 0x3434, 0xFFFF};
        const pixman_color_t panelColour = {0x6464, 0x6464, 0x6969, 0x8000};
        text = pixman_image_create_solid_fill(&textColour);
        background = pixman_image_create_solid_fill(&backColour);
        panel = pixman_image_create_solid_fill(&panelColour);
    }
    // Drops the one reference held on each image. The body runs before the members are destroyed,
    // so the pixel vectors still exist here. A copy of this struct would release the same images
    // twice.
    ~SPixmanScene()
    {
        for (auto* m : masks)
            pixman_image_unref(m);
        pixman_image_unref(disc[0]);
        pixman_image_unref(disc[1]);
        pixman_image_unref(text);
        pixman_image_unref(background);
        pixman_image_unref(panel);
    }

    std::vector<uint8_t> maskBits[4];
    std::vector<uint32_t> discBits[2];
    pixman_image_t* masks[4];
    pixman_image_t* disc[2];
    pixman_image_t* text;
    pixman_image_t* background;
    pixman_image_t* panel;
};

const SPixmanScene& pixmanScene()
{
    // The constructor calls scene(), so that object is complete first and, as statics are
    // destroyed in reverse order, also outlives this one.
    static const SPixmanScene s;
    return s;
}

// The image borrows the surface's pixels: the surface must outlive it, and the caller must unref
// it.
pixman_image_t* wrap(CLinearBitmap& s)
{
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, s.width(), s.height(), reinterpret_cast<uint32_t*>(s.pixels()),
                                    s.stride());
}

// ---- the pieces of a frame, both ways; (ox, oy) is the surface's place in the frame ----

void rasterGlyphs(CLinearBitmap& s, int32_t ox, int32_t oy, const CIntRect& clip)
{
    const SScene& sc = scene();
    // Every glyph is submitted whatever the sector, and drawLayer gets the clip to cut it. The
    // glyph at frame x = 671 lands at 191 in the sector with ox = 480.
    for (int32_t i = 0; i < kGlyphs; ++i)
        CRaster::drawLayer(s, sc.glyphRecords[i % 4], sc.glyphAt[size_t(i)].x - ox, sc.glyphAt[size_t(i)].y - oy,
                           clip);
}

void pixmanGlyphs(pixman_image_t* dst, int32_t ox, int32_t oy)
{
    const SPixmanScene& px = pixmanScene();
    const SScene& sc = scene();
    // Same order, places and i % 4 choice as rasterGlyphs. No clip is passed because pixman limits
    // the composite to the destination image, negative positions included.
    for (int32_t i = 0; i < kGlyphs; ++i)
        pixman_image_composite32(PIXMAN_OP_OVER, px.text, px.masks[i % 4], dst, 0, 0, 0, 0,
                                 sc.glyphAt[size_t(i)].x - ox, sc.glyphAt[size_t(i)].y - oy, kGlyphW, kGlyphH);
}

void rasterDiscs(CLinearBitmap& s, int shaded, int format, int32_t ox, int32_t oy, const CIntRect& clip)
{
    const SScene& sc = scene();
    // Index 0 holds format 2; any other format value selects the format 4 record.
    for (int32_t i = 0; i < kDiscs; ++i)
        CRaster::drawLayer(s, sc.discRecords[shaded][format == 2 ? 0 : 1], sc.discAt[size_t(i)].x - ox,
                           sc.discAt[size_t(i)].y - oy, clip);
}

void pixmanDiscs(pixman_image_t* dst, int shaded, int32_t ox, int32_t oy)
{
    const SPixmanScene& px = pixmanScene();
    const SScene& sc = scene();
    for (int32_t i = 0; i < kDiscs; ++i)
        pixman_image_composite32(PIXMAN_OP_OVER, px.disc[shaded], nullptr, dst, 0, 0, 0, 0, sc.discAt[size_t(i)].x - ox,
                                 sc.discAt[size_t(i)].y - oy, kDisc, kDisc);
}

// ---- benchmarks ----

// Draws items pictures per iteration into a frame-sized surface, directly or through pixman.
template <class Draw>
void runOnFrame(benchmark::State& state, int32_t items, Draw draw)
{
    CLinearBitmap s;
    frameSurface(s, kFrameW, kFrameH);
    for (auto _ : state)
    {
        // The surface isn't reset between iterations, so each pass draws over the result of the
        // one before.
        draw(s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
}

template <class Draw>
void runOnFramePixman(benchmark::State& state, int32_t items, Draw draw)
{
    // The destination image is created and released inside the timed loop, once per iteration, so
    // its cost is part of the pixman figure.
    runOnFrame(state, items, [&draw](CLinearBitmap& s) {
        pixman_image_t* dst = wrap(s);
        draw(dst);
        pixman_image_unref(dst);
    });
}

void Glyphs400_Raster(benchmark::State& state)
{
    runOnFrame(state, kGlyphs, [](CLinearBitmap& s) { rasterGlyphs(s, 0, 0, {0, 0, kFrameW, kFrameH}); });
}

void Glyphs400_PixmanOverA8(benchmark::State& state)
{
    runOnFramePixman(state, kGlyphs, [](pixman_image_t* dst) { pixmanGlyphs(dst, 0, 0); });
}

void Discs30_Raster(benchmark::State& state)
{
    const int format = int(state.range(0));
    const int shaded = int(state.range(1));
    runOnFrame(state, kDiscs, [=](CLinearBitmap& s) {
        rasterDiscs(s, shaded, format, 0, 0, {0, 0, kFrameW, kFrameH});
    });
}

void Discs30_PixmanOver8888(benchmark::State& state)
{
    // Shading is argument 0 here, but argument 1 in Discs30_Raster, where the format comes first.
    const int shaded = int(state.range(0));
    runOnFramePixman(state, kDiscs, [=](pixman_image_t* dst) { pixmanDiscs(dst, shaded, 0, 0); });
}

// The sectors of the frame, each painted into a surface of its own as the window renderer does.
template <class PaintSector>
void forSectors(PaintSector paint)
{
    // Goes row by row and makes nine calls per frame; the three in the bottom row get h = 132.
    for (int32_t oy = 0; oy < kFrameH; oy += kSectorH)
        for (int32_t ox = 0; ox < kFrameW; ox += kSectorW)
            paint(ox, oy, std::min(kSectorW, kFrameW - ox), std::min(kSectorH, kFrameH - oy));
}

void Frame_Raster(benchmark::State& state)
{
    // Fetched before the loop so that building the scene isn't timed.
    const SScene& sc = scene();
    CLinearBitmap s;
    frameSurface(s, kSectorW, kSectorH);
    for (auto _ : state)
    {
        forSectors([&](int32_t ox, int32_t oy, int32_t w, int32_t h) {
            const CIntRect clip{0, 0, w, h};
            // One surface serves all sectors. This opaque fill covers the whole clip and so wipes
            // the previous sector; it has to come first, with panels, discs and glyphs following
            // in the same order as on the pixman side.
            CRaster::fillRect(s, clip, sc.background, 255, 1.0);
            for (const CIntRect& p : kPanels)
            {
                // Cuts the panel to the sector. Panel {20, 20, 320, 170} in the sector at (240,
                // 144) gives x 0 to 100 and y 0 to 46.
                const int32_t x0 = std::max(p.x - ox, 0), y0 = std::max(p.y - oy, 0);
                const int32_t x1 = std::min(p.x + p.w - ox, w), y1 = std::min(p.y + p.h - oy, h);
                // A panel that misses the sector gives an empty or reversed range: the one at x =
                // 380 in the first sector has x0 = 380 and x1 = 240.
                if (x1 > x0 && y1 > y0)
                    CRaster::fillRect(s, {x0, y0, x1 - x0, y1 - y0}, sc.panel, 255, 0.5);
            }
            rasterDiscs(s, 0, 2, ox, oy, clip);
            rasterGlyphs(s, ox, oy, clip);
            benchmark::ClobberMemory();
        });
    }
}

void Frame_Pixman(benchmark::State& state)
{
    const SPixmanScene& px = pixmanScene();
    CLinearBitmap s;
    frameSurface(s, kSectorW, kSectorH);
    pixman_image_t* full = wrap(s);
    for (auto _ : state)
    {
        forSectors([&](int32_t ox, int32_t oy, int32_t w, int32_t h) {
            // A sector narrower or lower than the surface is a view of it of that size.
            pixman_image_t* dst = w == kSectorW && h == kSectorH
                                      ? pixman_image_ref(full)
                                      : pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h,
                                                                 reinterpret_cast<uint32_t*>(s.pixels()), s.stride());
            // SRC replaces the previous sector's pixels instead of blending with them.
            pixman_image_composite32(PIXMAN_OP_SRC, px.background, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
            for (const CIntRect& p : kPanels)
                pixman_image_composite32(PIXMAN_OP_OVER, px.panel, nullptr, dst, 0, 0, 0, 0, p.x - ox, p.y - oy, p.w,
                                         p.h);
            pixmanDiscs(dst, 0, ox, oy);
            pixmanGlyphs(dst, ox, oy);
            // Balances both branches above: it drops the extra reference on full, or frees the
            // smaller view. full itself lives until after the loop.
            pixman_image_unref(dst);
            benchmark::ClobberMemory();
        });
    }
    pixman_image_unref(full);
}

void SetPixels148_Encoder(benchmark::State& state)
{
    const SScene& sc = scene();
    CImageLayer layer;
    const std::vector<uint8_t>& disc = sc.disc[state.range(1)];
    // Codes the disc in the requested format before timing starts; the loop then repeats only
    // setPixels on the same layer and the same input.
    layer.init(0, kDisc, kDisc, 0, 0, 0, 0, 0, int32_t(state.range(0)), -1, disc.data(), 32, 1.0, 0.0);
    for (auto _ : state)
    {
        layer.setPixels(disc.data(), 32);
        // Makes the coded pixels count as used, so the compiler can't drop the work. Items are
        // source pixels, 148 * 148 = 21904 per iteration.
        benchmark::DoNotOptimize(layer.pixels.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDisc * kDisc);
}

BENCHMARK(Glyphs400_Raster);
BENCHMARK(Glyphs400_PixmanOverA8);
// Arguments: format, shaded.
BENCHMARK(Discs30_Raster)->Args({2, 0})->Args({4, 0})->Args({2, 1})->Args({4, 1});
// Argument: shaded.
BENCHMARK(Discs30_PixmanOver8888)->Arg(0)->Arg(1);
// The frame pair sets no item count, so compare the times, each for one whole frame of nine
// sectors.
BENCHMARK(Frame_Raster);
BENCHMARK(Frame_Pixman);
BENCHMARK(SetPixels148_Encoder)->Args({2, 0})->Args({4, 0})->Args({2, 1})->Args({4, 1});

} // namespace

// Defines main, which runs the benchmarks registered above, so this file can't be linked into one
// program with another that has a main.
BENCHMARK_MAIN();
