// Colour records: the gradients setColors computes, its unchanged test, the stored record and its reading
// (sizes, offsets, another record's size, damaged and oversized input), and the tone text conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CColor.h"
#include "UI/CDynamicColorData.h"
#include "ui_test_support.h"

using ulm::CColor;
using ulm::CDynamicColorData;
using ulm::CError;
using ulm::CString;
using uitest::errorText;
using uitest::rampEntry;
using uitest::Rgb;

namespace {

constexpr uint32_t kNone = CColor::kNoColor;

// Gives an empty vector for a colour without a ramp. Two uncomputed colours therefore compare
// equal, so a test that relies on the comparison should also know that setColors has computed
// something.
std::vector<uint8_t> rampOf(const CColor* colour)
{
    return colour->ramp() ? std::vector<uint8_t>(colour->ramp(), colour->ramp() + CColor::kRampBytes)
                          : std::vector<uint8_t>();
}

// The reference the gradients are checked against: the ramp CColor computes by itself from a tone
// packed as 0xRRGGBB. 0x405060 is split into 64, 80 and 96.
std::vector<uint8_t> rampOf(uint32_t tone, double contrast, double opacity, double brightness)
{
    CColor c;
    c.setColor(int32_t(tone >> 16 & 0xFF), int32_t(tone >> 8 & 0xFF), int32_t(tone & 0xFF), contrast, opacity,
               brightness);
    return rampOf(&c);
}

std::vector<uint8_t> written(const CDynamicColorData& data)
{
    ulm::CWriteSeqBuffer buffer;
    CError* e = data.write(buffer);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // has to return one.
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    ulm::CByteBuffer bytes;
    buffer.getContents(bytes);
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

// The caller owns the returned error and has to release it.
CError* readFrom(CDynamicColorData& data, const std::vector<uint8_t>& bytes)
{
    ulm::CMemoryReader reader(bytes.data(), uint32_t(bytes.size()));
    return data.read(reader);
}

// Copies the bytes instead of casting the pointer, since an offset into a byte vector need not be
// aligned for T. There is no bounds check: the record's size has to be asserted before this is
// used.
template <class T>
T at(const std::vector<uint8_t>& bytes, size_t offset)
{
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// A reader that cannot tell what is left.
struct OpaqueReader : ulm::CInputStream
{
    explicit OpaqueReader(const std::vector<uint8_t>& bytes) : inner(bytes.data(), uint32_t(bytes.size())) {}
    // Reading is passed on and nothing else is overridden, so the inner reader's knowledge of its
    // size does not reach the code under test.
    CError* read(void* buffer, uint32_t count) override { return inner.read(buffer, count); }
    ulm::CMemoryReader inner;
};

} // namespace

TEST(DynamicColorData, GradientSteps)
{
    // Entry 255 is the step's base colour when the brightness is 0.
    CDynamicColorData sixteen(16, false);
    // The arguments are the three tones, the brightness, the contrast, the opacity and the hover
    // delta. The result is true when the ramps were computed and false when the inputs matched the
    // stored ones.
    ASSERT_TRUE(sixteen.setColors(0xFE5555, 0x000000, kNone, 0.0, 0.5, 1.0, 0.0));
    // Step i of 16 lies i/15 of the way from the first tone to the second. At step 1 red is 254 *
    // 14/15 = 237.07, so 237; at step 7 it is 254 * 8/15 = 135.47, so 135. Step 15 reaches the
    // second tone, which is black.
    const std::vector<std::pair<int, Rgb>> expected = {
        {0, {254, 85, 85}}, {1, {237, 79, 79}}, {7, {135, 45, 45}}, {15, {0, 0, 0}}};
    for (const auto& [step, rgb] : expected)
        EXPECT_EQ(rampEntry(sixteen.getStep(step), 255), rgb) << "step " << step;

    // Three tones over three steps: the middle step is exactly the second tone.
    CDynamicColorData three(3, false);
    // Step 1 of three sits at 1/2, where the second tone lies, so no mixing shows in it.
    ASSERT_TRUE(three.setColors(0x102030, 0x8090A0, 0xF0E0D0, 0.0, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampOf(three.getStep(0)), rampOf(0x102030, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampOf(three.getStep(1)), rampOf(0x8090A0, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampOf(three.getStep(2)), rampOf(0xF0E0D0, 0.5, 1.0, 0.0));

    // A second tone of none runs towards white.
    CDynamicColorData white(4, false);
    ASSERT_TRUE(white.setColors(0x000000, kNone, kNone, 0.0, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampEntry(white.getStep(3), 255), (Rgb{255, 255, 255}));
    EXPECT_EQ(rampEntry(white.getStep(0), 255), (Rgb{0, 0, 0}));

    // One step: only the first tone counts, but the others are still compared.
    CDynamicColorData one(1, false);
    ASSERT_TRUE(one.setColors(0x336699, 0xFFFFFF, 0x000000, 2.0, 0.25, 0.5, 0.0));
    const std::vector<uint8_t> before = rampOf(one.getStep(0));
    EXPECT_EQ(before, rampOf(0x336699, 0.25, 0.5, 2.0));
    EXPECT_EQ(one.getStep(0)->opacity(), 0.5);
    // The result is true although the visible ramp stays the same: the second and third tones
    // differ from the stored ones, and that is enough to compute again.
    EXPECT_TRUE(one.setColors(0x336699, 0x123456, kNone, 2.0, 0.25, 0.5, 0.0));
    EXPECT_EQ(rampOf(one.getStep(0)), before);
}

TEST(DynamicColorData, HoverRampLiftsTheFirstTone)
{
    CDynamicColorData data(16, true);
    ASSERT_TRUE(data.setColors(0x405060, 0xFFFFFF, kNone, 3.0, 0.5, 1.0, 6.0));
    // The hover ramp is the first tone with the hover delta added to the brightness: 3 + 6 = 9.
    // The second tone has no part in it.
    EXPECT_EQ(rampOf(data.getHoverColor()), rampOf(0x405060, 0.5, 1.0, 9.0));
    // The hover delta alone recomputes every ramp.
    const uint32_t stepCount = data.getStep(5)->changeCount();
    ASSERT_TRUE(data.setColors(0x405060, 0xFFFFFF, kNone, 3.0, 0.5, 1.0, 7.0));
    // The delta does not enter the gradient steps, yet their count goes up, because any changed
    // input recomputes the whole record.
    EXPECT_EQ(data.getStep(5)->changeCount(), stepCount + 1);
    EXPECT_EQ(rampOf(data.getHoverColor()), rampOf(0x405060, 0.5, 1.0, 10.0));
}

TEST(DynamicColorData, UnchangedInputsComputeNothing)
{
    CDynamicColorData data(16, true);
    ASSERT_TRUE(data.setColors(0x112233, 0x445566, 0x778899, 1.0, 0.5, 0.75, 4.0));
    // The counts are compared later because a ramp computed again from the same inputs would hold
    // the same bytes and hide the extra work.
    const uint32_t step = data.getStep(3)->changeCount();
    const uint32_t hover = data.getHoverColor()->changeCount();
    EXPECT_FALSE(data.setColors(0x112233, 0x445566, 0x778899, 1.0, 0.5, 0.75, 4.0));
    // Within the relative tolerance still counts as the same.
    EXPECT_FALSE(data.setColors(0x112233, 0x445566, 0x778899, std::nextafter(1.0, 2.0), 0.5, 0.75, 4.0));
    EXPECT_EQ(data.getStep(3)->changeCount(), step);
    EXPECT_EQ(data.getHoverColor()->changeCount(), hover);

    // The sentinel inputs of a new record are never computed.
    CDynamicColorData fresh(2, true);
    // These are the values a new record starts with, so they count as unchanged, and the ramps
    // stay null instead of being filled from a brightness of -1.
    EXPECT_FALSE(fresh.setColors(kNone, kNone, kNone, -1.0, -1.0, -1.0, 0.0));
    EXPECT_EQ(fresh.getStep(0)->ramp(), nullptr);
    EXPECT_EQ(fresh.getHoverColor()->ramp(), nullptr);

    // NaN never equals itself: it computes every time.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(fresh.setColors(kNone, kNone, kNone, nan, 0.5, 1.0, 0.0));
    EXPECT_TRUE(fresh.setColors(kNone, kNone, kNone, nan, 0.5, 1.0, 0.0));
}

TEST(DynamicColorData, RecordLayout)
{
    CDynamicColorData one(1, false);
    ASSERT_TRUE(one.setColors(0x010203, 0x040506, kNone, 1.5, 0.25, 0.75, 2.5));
    const std::vector<uint8_t> bytes = written(one);
    // The inputs take 48 bytes: four doubles, three tones and the step count. One step adds 776
    // and the hover flag one more, 48 + 776 + 1 = 825.
    ASSERT_EQ(bytes.size(), 825u);
    // The stored order is not the argument order: the hover delta comes before the opacity. Each
    // input has a value of its own here, so two swapped fields would be noticed.
    EXPECT_EQ(at<double>(bytes, 0), 1.5);
    EXPECT_EQ(at<double>(bytes, 8), 0.25);
    EXPECT_EQ(at<double>(bytes, 16), 2.5);
    EXPECT_EQ(at<double>(bytes, 24), 0.75);
    EXPECT_EQ(at<uint32_t>(bytes, 32), 0x010203u);
    EXPECT_EQ(at<uint32_t>(bytes, 36), 0x040506u);
    EXPECT_EQ(at<uint32_t>(bytes, 40), kNone);
    // The step count is the last field before the steps. DamagedRecordsFail overwrites it at this
    // offset.
    EXPECT_EQ(at<uint32_t>(bytes, 44), 1u);
    EXPECT_EQ(at<double>(bytes, 48), 0.75); // the step's own opacity opens its record
    // The ramp follows the 8 bytes of opacity. That leaves 768 of the 776 bytes, three for each of
    // the 256 entries, while a ramp in memory takes four bytes an entry.
    EXPECT_EQ(bytes[48 + 8], one.getStep(0)->ramp()[0]);
    // The flag after the last step is 0, and the record ends there.
    EXPECT_EQ(bytes[48 + 776], 0);

    CDynamicColorData sixteen(16, true);
    ASSERT_TRUE(sixteen.setColors(0x808080, 0x000000, kNone, 0.0, 0.5, 1.0, 6.0));
    const std::vector<uint8_t> big = written(sixteen);
    // 48 + 16 * 776 + 1 = 12465, and the hover ramp takes a further 776, the same as a step.
    ASSERT_EQ(big.size(), 13241u);
    EXPECT_EQ(at<uint32_t>(big, 44), 16u);
    EXPECT_EQ(big[48 + 776 * 16], 1);
}

TEST(DynamicColorData, ReadIntoAnotherSize)
{
    CDynamicColorData source(16, true);
    ASSERT_TRUE(source.setColors(0xC08040, 0x204060, kNone, 5.0, 0.3, 0.6, 6.0));
    const std::vector<uint8_t> bytes = written(source);

    // Starts smaller and without a hover ramp, so reading has to change both the number of steps
    // and the hover presence.
    CDynamicColorData target(3, false);
    CError* e = readFrom(target, bytes);
    ASSERT_EQ(e, nullptr) << errorText(e);
    // Asserted rather than expected, because the loop below reads 16 steps.
    ASSERT_EQ(target.getStepCount(), 16);
    ASSERT_NE(target.getHoverColor(), nullptr);
    EXPECT_EQ(target.getTone(), 0xC08040u);
    EXPECT_EQ(target.getTone2(), 0x204060u);
    EXPECT_EQ(target.getTone3(), kNone);
    EXPECT_EQ(target.getBrightness(), 5.0);
    EXPECT_EQ(target.getContrast(), 0.3);
    EXPECT_EQ(target.getOpacity(), 0.6);
    EXPECT_EQ(target.getHoverDelta(), 6.0);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(rampOf(target.getStep(i)), rampOf(source.getStep(i))) << i; // alpha 255 on both sides
        EXPECT_EQ(target.getStep(i)->opacity(), 0.6);
    }
    EXPECT_EQ(rampOf(target.getHoverColor()), rampOf(source.getHoverColor()));
    // The ramps read stay in use: the same inputs compute nothing.
    EXPECT_FALSE(target.setColors(0xC08040, 0x204060, kNone, 5.0, 0.3, 0.6, 6.0));
    // Writing the record again gives the same bytes, so nothing the format holds was lost on the
    // way in.
    EXPECT_EQ(written(target), bytes);

    // A record without hover ramp read into one with: the hover colour goes.
    CDynamicColorData plain(2, false);
    ASSERT_TRUE(plain.setColors(0x111111, 0x222222, kNone, 0.0, 0.5, 1.0, 0.0));
    e = readFrom(target, written(plain));
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(target.getStepCount(), 2);
    EXPECT_EQ(target.getHoverColor(), nullptr);
}

TEST(DynamicColorData, DamagedRecordsFail)
{
    CDynamicColorData source(4, true);
    ASSERT_TRUE(source.setColors(0x336699, 0x996633, kNone, 1.0, 0.5, 1.0, 6.0));
    const std::vector<uint8_t> bytes = written(source);

    // Cut inside the inputs, inside a step, before the hover flag, inside the hover ramp.
    for (size_t cut : {size_t(20), size_t(48 + 776 + 100), size_t(48 + 4 * 776), bytes.size() - 1})
    {
        CDynamicColorData target(4, true);
        CError* e = readFrom(target, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        EXPECT_NE(e, nullptr) << cut;
        CError::release(e);
        // What was read half cannot pass for computed: the inputs it holds recompute.
        EXPECT_TRUE(target.setColors(target.getTone(), target.getTone2(), target.getTone3(),
                                     target.getBrightness(), target.getContrast(), target.getOpacity(),
                                     target.getHoverDelta()))
            << cut;
    }

    // Counts no record of this size can hold are refused before anything is sized.
    struct Case
    {
        uint32_t count;
        bool opaque;
    };
    // A count of 257 is refused with either reader, so the limit does not depend on knowing the
    // input's length. A count of 5 is a special case: five steps and a flag need 48 + 5 * 776 + 1
    // = 3929 bytes, exactly the length of this record, so the length alone cannot rule it out.
    for (const Case& c : {Case{257, false}, Case{257, true}, Case{0xFFFFFFFF, true}, Case{5, false}})
    {
        std::vector<uint8_t> damaged = bytes;
        std::memcpy(damaged.data() + 44, &c.count, 4);
        CDynamicColorData target(2, false);
        CError* e = nullptr;
        if (c.opaque)
        {
            OpaqueReader reader(damaged);
            e = target.read(reader);
        }
        else
            e = readFrom(target, damaged);
        ASSERT_NE(e, nullptr) << c.count;
        // For a count of 5 the test asks just for an error and leaves open its text and what has
        // become of the target.
        if (c.count != 5 || c.opaque)
        {
            EXPECT_NE(errorText(e).find("Invalid gradient step count"), std::string::npos) << errorText(e);
            // The target still has its own two steps, which shows that the refusal came before any
            // resizing.
            EXPECT_EQ(target.getStepCount(), 2) << c.count;
        }
        CError::release(e);
    }
}

TEST(DynamicColorData, ToneTexts)
{
    struct Case
    {
        const char* text;
        uint32_t packed;
        const char* back;
    };
    // Six hexadecimal digits in either case are read, and the text written back is in lower case
    // with leading zeros, so black is "000000". A text with a sign, a prefix or another letter
    // gives no colour, even "0x1234" with its six characters. No colour turns back into an empty
    // text.
    const Case cases[] = {
        {"d0d0d0", 0x00D0D0D0, "d0d0d0"}, {"D0D0D0", 0x00D0D0D0, "d0d0d0"}, {"000000", 0, "000000"},
        {"", kNone, ""},                  {"12345g", kNone, ""},             {"-12", kNone, ""},
        {"0x1234", kNone, ""},
    };
    for (const Case& c : cases)
    {
        const uint32_t packed = CColor::parseHexString(CString(c.text));
        EXPECT_EQ(packed, c.packed) << c.text;
        EXPECT_EQ(uitest::str(CColor::toHexString(packed)), c.back) << c.text;
    }
    EXPECT_EQ(uitest::str(CColor::toHexString(0x00ABCDEF)), "abcdef");
}
