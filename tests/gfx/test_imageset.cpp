// Image-set and font files: reading and writing, the layer records inside them (lent or copied pixel blocks),
// versions, ranges and image numbers, and every kind of damaged input.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"
#include "core/object_test_support.h"
#include "gfx/gfx_test_support.h"
#include "gfx/imageset_test_support.h"

using namespace settest;
using objtest::errorText;
using ulm::CError;
using ulm::CFont;
using ulm::CImage;
using ulm::CImageLayer;
using ulm::CImageSet;
using ulm::CString;

namespace {

// Reads bytes through a reader that lends them (as an embedded resource does).
CError* readLent(ulm::CDataSet& set, const Bytes& file)
{
    // The reader ends with this call, and callers mostly pass a temporary file, while the set
    // lives on. The layers' pointers checked further down therefore lie in the set's own payload,
    // not in these bytes.
    ulm::CMemoryReaderStatic in(file.data(), uint32_t(file.size()));
    return set.read(in);
}

Bytes written(ulm::CDataSet& set)
{
    ulm::CByteBuffer out;
    CError* e = set.saveToMemory(out);
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. After a
    // failed save the test goes on with whatever bytes are in the buffer.
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    return Bytes(out.data(), out.data() + out.size());
}

} // namespace

TEST(ImageSetFile, VersionOtherThanOneGivesAnEmptySet)
{
    CImageSet set;
    // The set is filled first, so the zeros after the second read prove that an unknown version
    // clears old content. That read reports no error.
    ASSERT_EQ(readLent(set, setFile(smallPayload())), nullptr);
    ASSERT_EQ(set.getImageCount(), 3);
    EXPECT_EQ(readLent(set, setFile(smallPayload(), 2)), nullptr);
    EXPECT_EQ(set.getImageCount(), 0);
    EXPECT_EQ(set.getRanges().count(), 0u);

    CFont font;
    // Only the outer font version is wrong; the set file inside is the one accepted above. Metrics
    // of 0 show that the values 1 to 4 were not taken over.
    EXPECT_EQ(readLent(font, fontFile(setFile(smallPayload()), {1, 2, 3, 4}, 2)), nullptr);
    EXPECT_EQ(font.getImageCount(), 0);
    EXPECT_EQ(font.ascent, 0.0);
    EXPECT_EQ(font.height, 0.0);
}

TEST(ImageSetFile, MissingImageNumbersAreNullSlotsAndAreNotWritten)
{
    // The numbers come out of order and with gaps. The slot count follows the highest number, 5 +
    // 1 = 6, not the three images stored.
    const std::vector<Image> sparse = {{5, {Layer{}}}, {0, {Layer{}}}, {2, {Layer{}}}};
    CImageSet set;
    ASSERT_EQ(readLent(set, setFile(payload({}, sparse))), nullptr);
    ASSERT_EQ(set.getImageCount(), 6);
    for (int32_t i : {1, 3, 4})
        EXPECT_EQ(set.getImage(i), nullptr) << i;
    for (int32_t i : {0, 2, 5})
        ASSERT_NE(set.getImage(i), nullptr) << i;
    // Written back: the count 3 and the numbers in ascending order.
    EXPECT_EQ(written(set), setFile(payload({}, {{0, {Layer{}}}, {2, {Layer{}}}, {5, {Layer{}}}})));
}

TEST(ImageSetFile, RangesLaterValuesWinAndLookups)
{
    CImageSet set;
    // The second "r" replaces 1..2 with 4..6, which leaves two ranges. They are written back
    // sorted by name, so "q" comes first.
    ASSERT_EQ(readLent(set, setFile(payload({{"r", 1, 2}, {"q", 7, 9}, {"r", 4, 6}}, {{0, {Layer{}}}}))), nullptr);
    ASSERT_EQ(set.getRanges().count(), 2u);
    EXPECT_EQ(written(set), setFile(payload({{"q", 7, 9}, {"r", 4, 6}}, {{0, {Layer{}}}})));

    objtest::LogCapture log;
    EXPECT_EQ(set.findRange(CString("r")), 4);
    EXPECT_EQ(set.findRange(CString("")), 0);
    EXPECT_TRUE(log.lines.empty());
    // Names are case-sensitive. A miss returns 0, which is also a valid first image, so the log
    // line is what tells the two apart.
    EXPECT_EQ(set.findRange(CString("R")), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    // rfind with position 0 is a prefix test: text after the name may change freely.
    EXPECT_EQ(log.lines[0].rfind("Range not found <R>", 0), 0u) << log.lines[0];

    const ulm::SImageRange& fresh = set.addRange(CString("new"));
    // A new range spans every unsigned number until its ends are set.
    EXPECT_EQ(fresh.first, 0u);
    EXPECT_EQ(fresh.last, 0xFFFFFFFFu);
}

TEST(ImageSetFile, LayerCountBelowOneGivesNoLayers)
{
    // The override puts a count in the record that differs from its real layers. A count below one
    // is no error: the image exists, with an empty list.
    for (int32_t count : {0, -1, -32768})
    {
        Image image{0, {}};
        image.countOverride = count;
        CImageSet set;
        ASSERT_EQ(readLent(set, setFile(payload({}, {image}))), nullptr) << count;
        ASSERT_NE(set.getImage(0), nullptr);
        EXPECT_EQ(set.getImage(0)->layers.count(), 0) << count;
    }
}

TEST(ImageSetFile, LayerFieldsAndLentOrCopiedBlocksDrawAlike)
{
    CImageSet set;
    ASSERT_EQ(readLent(set, setFile(smallPayload())), nullptr);
    const CImage& image = *set.getImage(0);
    ASSERT_EQ(image.layers.count(), 2);
    const CImageLayer& lent = *image.layers[0];
    EXPECT_EQ(lent.colorSlot, 2);
    EXPECT_EQ(lent.scale, 2.0);
    EXPECT_EQ(lent.inverseScale, 0.5);
    EXPECT_EQ(lent.originX, 1);
    EXPECT_EQ(lent.originY, -1);
    EXPECT_EQ(lent.extraWidth, 3);
    EXPECT_EQ(lent.alignFlags, 5);
    EXPECT_EQ(lent.meanTone, 40);
    EXPECT_EQ(lent.advance, 6.5);
    EXPECT_EQ(lent.encoded, 0);
    // From the payload the block stays in place.
    const ulm::CByteBuffer& payload = set.getPayload();
    // A layer keeps its pixels in one of two ways: lent ones leave pixels empty and set
    // externalPixels, copied ones do the reverse, as checked on owned below.
    EXPECT_TRUE(lent.pixels.isEmpty());
    ASSERT_NE(lent.externalPixels, nullptr);
    EXPECT_GE(lent.externalPixels, payload.data());
    // The whole 8-byte block has to fit, so its end may equal the payload's end but not pass it.
    EXPECT_LE(lent.externalPixels + 8, payload.data() + payload.size());
    EXPECT_EQ(lent.pixelBlockSize(), 8u);

    // From a stream that cannot lend, the same record is copied.
    Bytes record = Layer{}.record();
    ulm_test::CountingInput file(record);
    CImageLayer owned;
    ASSERT_EQ(owned.read(file), nullptr);
    EXPECT_EQ(owned.externalPixels, nullptr);
    EXPECT_EQ(Bytes(owned.pixels.data(), owned.pixels.data() + owned.pixels.size()), Layer{}.block);

    auto draw = [](CImageLayer& layer) {
        // Asks for a scale other than the stored 2.0, so the result has to be made from the source
        // block, wherever that is kept.
        CImageLayer* scaled = layer.getScaled(3.0);
        EXPECT_NE(scaled, nullptr);
        ulm::CLinearBitmap s;
        CError* e = s.setSize(8, 8, true);
        EXPECT_EQ(e, nullptr);
        ulm::SLayerDrawRecord r;
        ulm::CRaster::prepareImage(r, *scaled, ulm::CColor(), true, 1.0);
        ulm::CRaster::drawLayer(s, r, 2, 2, {0, 0, 8, 8});
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < 8; ++y)
            pixels.insert(pixels.end(), s.row(y), s.row(y) + 8);
        return pixels;
    };
    const auto a = draw(*image.layers[0]);
    const auto b = draw(owned);
    EXPECT_EQ(a, b);
    // Two blank surfaces would also be equal, so at least one pixel must differ from the first.
    EXPECT_NE(a, std::vector<uint32_t>(64, a[0]));
}

TEST(ImageSetFile, WriteReadWriteGivesTheSameBytes)
{
    CImageSet set;
    ASSERT_EQ(readLent(set, setFile(smallPayload())), nullptr);
    const Bytes first = written(set);
    CImageSet again;
    // The temporary buffer is gone after this statement, yet the layers are used below; this works
    // only because they point into the set's payload.
    ASSERT_EQ(again.loadFromMemory(ulm::CByteBuffer(first.data(), uint32_t(first.size()))), nullptr);
    EXPECT_EQ(written(again), first);
    // Read through a copying stream, the layers still point into the set's own payload; the coded layer stays
    // coded.
    const CImageLayer& coded = *again.getImage(0)->layers[1];
    EXPECT_EQ(coded.encoded, 1);
    EXPECT_GE(coded.externalPixels, again.getPayload().data());
    EXPECT_LT(coded.externalPixels, again.getPayload().data() + again.getPayload().size());

    CFont font;
    ASSERT_EQ(readLent(font, fontFile(setFile(smallPayload()), {14.5, 3.25, 3.0, 10.5})), nullptr);
    EXPECT_EQ(font.ascent, 14.5);
    EXPECT_EQ(font.descent, 3.25);
    EXPECT_EQ(font.thirdMetric, 3.0);
    EXPECT_EQ(font.height, 10.5);
    const Bytes fontBytes = written(font);
    // A font file is a 4-byte version, a complete set file with its own header, and four doubles
    // of 8 bytes each.
    EXPECT_EQ(fontBytes.size(), 4 + first.size() + 32);
    EXPECT_EQ(Bytes(fontBytes.begin() + 4, fontBytes.end() - 32), first);
    CFont fontAgain;
    ASSERT_EQ(fontAgain.loadFromMemory(ulm::CByteBuffer(fontBytes.data(), uint32_t(fontBytes.size()))), nullptr);
    EXPECT_EQ(written(fontAgain), fontBytes);
}

TEST(ImageSetFile, TruncationAtEveryByteFailsWithAnEmptySet)
{
    const Bytes file = setFile(smallPayload());
    // Stops one short of the full size, since the whole file is valid. The set is filled anew for
    // each cut, so the zero counts show that a failed read drops the earlier content.
    for (size_t n = 0; n < file.size(); ++n)
    {
        CImageSet set;
        ASSERT_EQ(readLent(set, setFile(smallPayload())), nullptr);
        CError* e = readLent(set, Bytes(file.begin(), file.begin() + ptrdiff_t(n)));
        EXPECT_NE(e, nullptr) << n;
        CError::release(e);
        EXPECT_EQ(set.getImageCount(), 0) << n;
        EXPECT_EQ(set.getRanges().count(), 0u) << n;
    }
    // Inside the payload too: every cut of the content fails.
    const Bytes content = smallPayload();
    for (size_t n = 0; n < content.size(); ++n)
    {
        CImageSet set;
        // The frame is rebuilt around the shortened content, so its length is right and the error
        // has to come from reading the content. Counts are not checked here: images read before
        // the cut may remain.
        CError* e = readLent(set, setFile(Bytes(content.begin(), content.begin() + ptrdiff_t(n))));
        EXPECT_NE(e, nullptr) << n;
        CError::release(e);
    }
}

TEST(ImageSetFile, DamagedInputFailsWithAnEmptySet)
{
    for (const BadCase& c : badCases())
    {
        CImageSet set;
        ASSERT_EQ(readLent(set, setFile(smallPayload())), nullptr);
        CError* e = readLent(set, setFile(c.content));
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_NE(errorText(e).find(c.message), std::string::npos) << c.name << ": " << errorText(e);
        CError::release(e);
        // Zero holds because no case gets a first image through. Images completed before a failure
        // are kept, as FailedImageKeepsTheImagesBeforeIt shows.
        EXPECT_EQ(set.getImageCount(), 0) << c.name;
    }
}

TEST(ImageSetFile, DamagedLayerFailsItsImageFromEitherStream)
{
    // The layer cases alone, read as an image record through a lending and a copying stream.
    for (const BadCase& c : badCases())
    {
        if (!c.inLayer)
            continue;
        // CImage::read expects the image's own record, so the 12 bytes of set content before it
        // are cut off. A new layer case must keep its image record at that offset.
        const Bytes record(c.content.begin() + 12, c.content.end());
        for (bool lending : {true, false})
        {
            CImage image;
            CError* e = nullptr;
            if (lending)
            {
                ulm::CMemoryReaderStatic in(record.data(), uint32_t(record.size()));
                e = image.read(in);
            }
            else
            {
                ulm_test::CountingInput in(record);
                e = image.read(in);
            }
            EXPECT_NE(e, nullptr) << c.name << (lending ? " lent" : " copied");
            CError::release(e);
            EXPECT_EQ(image.layers.count(), 0) << c.name;
        }
    }
}

TEST(ImageSetFile, FailedImageKeepsTheImagesBeforeIt)
{
    Layer bad;
    bad.format = 3;
    CImageSet set;
    // Image 1 fails at its second layer and is dropped whole, good first layer included. Image 2
    // is not reached, while image 0 and the range stay.
    CError* e = readLent(set, setFile(payload({{"a", 0, 1}}, {{0, {Layer{}}}, {1, {Layer{}, bad}}, {2, {Layer{}}}})));
    EXPECT_NE(e, nullptr);
    CError::release(e);
    EXPECT_EQ(set.getImageCount(), 1);
    EXPECT_NE(set.getImage(0), nullptr);
    EXPECT_EQ(set.getRanges().count(), 1u);
}

// A stored scale of 1/N would turn each stored pixel into an N x N copy: scales outside 0.25 .. 16 are refused,
// and the error names the image and the layer.
TEST(ImageSetFile, LayerScalesOutsideTheRangeAreRefused)
{
    // At 1/4000 one stored pixel would become 4000 x 4000 = 16 million. Zero and negative scales
    // fall under the same lower limit.
    for (double scale : {1.0 / 4000, 1.0 / 20000, 0.2, 16.5, 1e300, 0.0, -2.0})
    {
        Layer hostile;
        hostile.scale = scale;
        CImageSet set;
        // The error gives the stored image number, 7, not its position in the file, and counts
        // layers from 0, so the second is "Layer 1". The count stays 1: a failed image adds no
        // empty slots up to 7.
        CError* e = readLent(set, setFile(payload({}, {{0, {Layer{}}}, {7, {Layer{}, hostile}}})));
        const std::string text = errorText(e);
        EXPECT_NE(text.find("scale"), std::string::npos) << scale << ": " << text;
        EXPECT_NE(text.find("Layer 1 of the image"), std::string::npos) << text;
        EXPECT_NE(text.find("Image 7 of the set"), std::string::npos) << text;
        CError::release(e);
        EXPECT_EQ(set.getImageCount(), 1) << scale;
    }
    // Both limits are allowed. They are powers of two and exact in a double, so comparing with ==
    // is sound.
    for (double scale : {0.25, 16.0})
    {
        Layer edge;
        edge.scale = scale;
        CImageSet set;
        ASSERT_EQ(readLent(set, setFile(payload({}, {{0, {edge}}}))), nullptr) << scale;
        EXPECT_EQ(set.getImage(0)->layers[0]->scale, scale);
    }
}

TEST(ImageSetFile, FontMetricsMustBeSane)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case has one bad value, in the order ascent, descent, third metric, height. NaN needs
    // its own care: it compares false with both limits, so a test for "below 0 or above 1000"
    // would let it pass.
    const struct
    {
        std::vector<double> metrics;
        const char* named;
    } cases[] = {{{1.0, inf, 0, 2}, "descent"},    {{nan, 3, 0, 2}, "ascent"},  {{14.5, -5, 3, 10.5}, "descent"},
                 {{14.5, 3, 3, -1e308}, "height"}, {{1e308, 3, 3, 2}, "ascent"}, {{14.5, 3, 1001, 2}, "third metric"}};
    for (const auto& c : cases)
    {
        CFont font;
        CError* e = readLent(font, fontFile(setFile(smallPayload()), c.metrics));
        const std::string text = errorText(e);
        EXPECT_NE(text.find(std::string("Font metric ") + c.named), std::string::npos) << text;
        CError::release(e);
        // Holds even where only the height is bad and the ascent of 14.5 is fine: a refused font
        // keeps none of its metrics.
        EXPECT_EQ(font.ascent, 0.0);
        EXPECT_EQ(font.height, 0.0);
    }
    // The ends of the range are fine.
    CFont font;
    ASSERT_EQ(readLent(font, fontFile(setFile(smallPayload()), {0.0, 0.0, 1000.0, 1000.0})), nullptr);
    EXPECT_EQ(font.height, 1000.0);
}

TEST(ImageSetFile, SetImageGrowsWithNullSlotsAndReplaces)
{
    CImageSet set;
    // Index 3 in an empty set makes four slots, 0 to 2 being null. Setting the same index again
    // replaces the image without growing the set.
    set.setImage(3, ulm::poolNew<CImage>());
    EXPECT_EQ(set.getImageCount(), 4);
    CImage* second = ulm::poolNew<CImage>();
    set.setImage(3, second);
    EXPECT_EQ(set.getImage(3), second);
    EXPECT_EQ(set.getImage(0), nullptr);
    set.clear();
    EXPECT_EQ(set.getImageCount(), 0);
}

TEST(ImageSetFile, LayerFieldsBeyondSixteenBitsAreNotWritten)
{
    CImageSet set;
    CImage* image = ulm::poolNew<CImage>();
    CImageLayer* layer = image->layers.addNew();
    // 40000 is above 32767, the signed 16-bit maximum. In memory such a layer is accepted; saving
    // is what refuses it, and the error names the value. The block has 40000 bytes to match 40000
    // x 1 pixels.
    const Bytes raw(40000, 255);
    layer->init(0, 40000, 1, 0, 0, 0, 0, 0, 1, -1, raw.data(), 8, 1.0, 0.0);
    layer->setPixels(raw.data(), 8);
    set.setImage(0, image);
    ulm::CByteBuffer out;
    CError* e = set.saveToMemory(out);
    EXPECT_NE(errorText(e).find("40000"), std::string::npos) << errorText(e);
    CError::release(e);
}
