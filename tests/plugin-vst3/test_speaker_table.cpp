// The bus negotiation tables: the arrangement for a channel count, the speaker names, and the arrangements
// chosen for the host's requests with the symmetric, non-symmetric and side-chain layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/VST/SpeakerTable.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace {

using namespace ulm::vst3;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

TEST(SpeakerTable, ArrangementForCount)
{
    // An arrangement is a mask with one bit for each speaker: 0x10B has bits 0, 1, 3 and 8 set,
    // hence four channels. Counts outside 1 to 8 are clamped, so 0 gives the mono mask and 16 the
    // one for eight.
    const std::vector<std::pair<int32_t, SpeakerArrangement>> rows = {
        {1, 0x80000}, {2, 0x3}, {3, 0x103}, {4, 0x10B}, {5, 0x3B}, {6, 0x3F}, {7, 0x63B}, {8, 0x63F},
        {9, 0x63F}, {16, 0x63F}, {0, 0x80000}};
    for (const auto& [count, arr] : rows)
    {
        EXPECT_EQ(arrangementForCount(count), arr) << count;
        // The expected count is clamped the same way: the mask for 9 or 16 channels holds eight
        // speakers.
        EXPECT_EQ(speakerCount(arr), count < 1 ? 1 : count > 8 ? 8 : count) << count;
    }
}

// The argument is the position of a speaker's bit, not its mask: 3 stands for the mask 0x8.
TEST(SpeakerTable, Labels)
{
    EXPECT_STREQ(speakerLabel(0), "L");
    EXPECT_STREQ(speakerLabel(1), "R");
    EXPECT_STREQ(speakerLabel(3), "Lfe");
    EXPECT_STREQ(speakerLabel(18), "Lfe2");
    EXPECT_STREQ(speakerLabel(19), "M");
    EXPECT_STREQ(speakerLabel(20), "B-W");
    EXPECT_STREQ(speakerLabel(27), "Rcs");
    // Bits without a name and positions outside a 64-bit mask, here 64 and -1, give an empty
    // string; a null pointer would fail this comparison.
    for (int32_t bit : {28, 40, 63, 64, -1})
        EXPECT_STREQ(speakerLabel(bit), "") << bit;
}

// One row of a request table. The last two fields have defaults, so rows for layouts without a
// side-chain can leave them out.
struct Request
{
    const char* what;
    std::vector<SpeakerArrangement> ins, outs;
    // Expected: accepted, input, output, side-chain (when the layout has one).
    bool accepted;
    SpeakerArrangement in, out, sidechain = 0;
    bool keepSidechain = false;
};

// ASSERT_TRUE returns from this helper only: an invalid choice skips the remaining rows of this
// call, and the calling test goes on. A refused request must still be valid, because it carries
// the arrangements offered in its place.
void check(const SBusLayout& layout, const std::vector<Request>& requests)
{
    for (const Request& r : requests)
    {
        const SBusChoice c = chooseBusArrangements(layout, r.ins.data(), int32_t(r.ins.size()), r.outs.data(),
                                                   int32_t(r.outs.size()));
        ASSERT_TRUE(c.valid) << r.what;
        EXPECT_EQ(c.accepted, r.accepted) << r.what;
        EXPECT_EQ(c.in, r.in) << r.what;
        EXPECT_EQ(c.out, r.out) << r.what;
        EXPECT_EQ(c.sidechain, r.sidechain) << r.what;
        EXPECT_EQ(c.keepSidechain, r.keepSidechain) << r.what;
    }
}

TEST(SpeakerTable, SymmetricRequests)
{
    // The fields are, in order, the internal channel count, whether there is a side-chain input,
    // and whether input and output must have the same channel count.
    const SBusLayout layout{8, false, true};
    // Eight speakers and two bits that 7.1 does not use make ten, more than the layout's eight
    // channels.
    const SpeakerArrangement ten = SpeakerArr::k71Music | (SpeakerArrangement(1) << 12) | (SpeakerArrangement(1) << 14);
    // Symmetry is about the number of channels, not the speakers: two different four-channel
    // arrangements are accepted unchanged. Where the counts differ, the request is refused and
    // both sides come back alike: stereo with 5.1 gives 5.1 twice, and ten channels with stereo
    // give 7.1 twice. An empty side is refused as well: an empty input yields the layout's full
    // eight channels, an empty output the input's stereo. A surplus bus causes a refusal but
    // leaves the stereo pair as it was.
    check(layout, {
        {"stereo/stereo", {SpeakerArr::kStereo}, {SpeakerArr::kStereo}, true, SpeakerArr::kStereo, SpeakerArr::kStereo},
        {"stereo/5.1", {SpeakerArr::kStereo}, {SpeakerArr::k51}, false, SpeakerArr::k51, SpeakerArr::k51},
        {"10 in/stereo", {ten}, {SpeakerArr::kStereo}, false, SpeakerArr::k71Music, SpeakerArr::k71Music},
        {"7.1/7.1", {SpeakerArr::k71Music}, {SpeakerArr::k71Music}, true, SpeakerArr::k71Music,
         SpeakerArr::k71Music},
        {"mono/mono", {SpeakerArr::kMono}, {SpeakerArr::kMono}, true, SpeakerArr::kMono, SpeakerArr::kMono},
        {"same count, other speakers", {SpeakerArr::k40Music}, {SpeakerArr::k31Music}, true, SpeakerArr::k40Music,
         SpeakerArr::k31Music},
        {"empty input", {SpeakerArr::kEmpty}, {SpeakerArr::kStereo}, false, SpeakerArr::k71Music,
         SpeakerArr::k71Music},
        {"empty output", {SpeakerArr::kStereo}, {SpeakerArr::kEmpty}, false, SpeakerArr::kStereo,
         SpeakerArr::kStereo},
        {"a second output bus", {SpeakerArr::kStereo}, {SpeakerArr::kStereo, SpeakerArr::kStereo}, false,
         SpeakerArr::kStereo, SpeakerArr::kStereo},
        {"a side-chain the layout lacks", {SpeakerArr::kStereo, SpeakerArr::kStereo}, {SpeakerArr::kStereo}, false,
         SpeakerArr::kStereo, SpeakerArr::kStereo},
    });
    // Two internal channels: 5.1 both ways comes down to stereo.
    check(SBusLayout{2, false, true}, {
        {"5.1/5.1 over 2", {SpeakerArr::k51}, {SpeakerArr::k51}, false, SpeakerArr::kStereo, SpeakerArr::kStereo},
    });
}

TEST(SpeakerTable, NonSymmetricRequests)
{
    // Without symmetry the two sides may differ, yet not every combination passes. A refused
    // request here is not adapted to what was asked: both refused rows come back as mono in and
    // stereo out.
    check(SBusLayout{8, false, false}, {
        {"mono/5.1", {SpeakerArr::kMono}, {SpeakerArr::k51}, true, SpeakerArr::kMono, SpeakerArr::k51},
        {"5.1/stereo", {SpeakerArr::k51}, {SpeakerArr::kStereo}, true, SpeakerArr::k51, SpeakerArr::kStereo},
        {"5.1/4.0", {SpeakerArr::k51}, {SpeakerArr::k40Music}, false, SpeakerArr::kMono, SpeakerArr::kStereo},
        {"10 in/5.1", {SpeakerArr::k71Music | (SpeakerArrangement(1) << 12) | (SpeakerArrangement(1) << 13)},
         {SpeakerArr::k51}, false, SpeakerArr::kMono, SpeakerArr::kStereo},
    });
}

TEST(SpeakerTable, SidechainRequests)
{
    // The second input arrangement is the side-chain. Mono, stereo and empty are accepted as
    // asked; four channels refuse the request and offer stereo. An empty side-chain and one not
    // named both give the value 0, so keepSidechain alone tells "switch it off" from "leave it as
    // it is". Code that uses the choice has to look at the flag before it applies the 0.
    const SBusLayout layout{8, true, true};
    check(layout, {
        {"stereo side-chain", {SpeakerArr::kStereo, SpeakerArr::kStereo}, {SpeakerArr::kStereo}, true,
         SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kStereo},
        {"mono side-chain", {SpeakerArr::kStereo, SpeakerArr::kMono}, {SpeakerArr::kStereo}, true,
         SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kMono},
        {"4-channel side-chain", {SpeakerArr::kStereo, SpeakerArr::k40Music}, {SpeakerArr::kStereo}, false,
         SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kStereo},
        {"empty side-chain", {SpeakerArr::kStereo, SpeakerArr::kEmpty}, {SpeakerArr::kStereo}, true,
         SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kEmpty},
        {"no side-chain named", {SpeakerArr::kStereo}, {SpeakerArr::kStereo}, true, SpeakerArr::kStereo,
         SpeakerArr::kStereo, 0, true},
        {"a third input bus", {SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kStereo},
         {SpeakerArr::kStereo}, false, SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kStereo},
    });
}

// Here valid is false, which differs from a refusal: there is no counter-offer to apply.
TEST(SpeakerTable, NoBusOnASideChangesNothing)
{
    const SpeakerArrangement stereo = SpeakerArr::kStereo;
    const SBusLayout layout;
    // Each call spoils one argument and keeps the others good, so a failure points to a single
    // check. The pointers stay real where the count is 0 or -1, and the count stays 1 where a
    // pointer is null.
    EXPECT_FALSE(chooseBusArrangements(layout, &stereo, 0, &stereo, 1).valid);
    EXPECT_FALSE(chooseBusArrangements(layout, &stereo, 1, &stereo, 0).valid);
    EXPECT_FALSE(chooseBusArrangements(layout, &stereo, -1, &stereo, 1).valid);
    EXPECT_FALSE(chooseBusArrangements(layout, nullptr, 1, &stereo, 1).valid);
    EXPECT_FALSE(chooseBusArrangements(layout, &stereo, 1, nullptr, 1).valid);
}

} // namespace
