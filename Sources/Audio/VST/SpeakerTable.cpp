/*
 * Answers a host's bus request by starting from what it asked for and correcting only what the
 * layout cannot carry. The choice works on channel counts taken from the speaker bits, and
 * replacements mostly come from a table indexed by count. A correction clears accepted but leaves
 * valid set, so the caller still gets arrangements to use.
 */
#include "SpeakerTable.h"

#include <bit>

#include "pluginterfaces/vst/vstspeaker.h"

namespace ulm::vst3 {

namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace {

// Row i: the arrangement of i + 1 channels.
constexpr SpeakerArrangement kByCount[8] = {SpeakerArr::kMono,     SpeakerArr::kStereo,   SpeakerArr::k30Music,
                                            SpeakerArr::k31Music,  SpeakerArr::k41Music,  SpeakerArr::k51,
                                            SpeakerArr::k61Music,  SpeakerArr::k71Music};
// Stops the build if the SDK's masks differ, since a row must have as many bits as channels: 0x3B
// in row 4 has five.
static_assert(kByCount[0] == 0x80000 && kByCount[2] == 0x103 && kByCount[3] == 0x10B && kByCount[4] == 0x3B &&
              kByCount[5] == 0x3F && kByCount[6] == 0x63B && kByCount[7] == 0x63F);

// Indexed by bit position, so the order is fixed: mono's 0x80000 is bit 19, "M".
constexpr const char* kLabels[28] = {"L",   "R",   "C",   "Lfe", "Ls",  "Rs",  "Lc",  "Rc",  "S",   "Sl",
                                     "Sr",  "Tm",  "Tfl", "Tfc", "Tfr", "Trl", "Trc", "Trr", "Lfe2", "M",
                                     "B-W", "B-X", "B-Y", "B-Z", "Tsl", "Tsr", "Lcs", "Rcs"};

} // namespace

int32_t speakerCount(SpeakerArrangement arr) noexcept
{
    return std::popcount(uint64_t(arr));
}

SpeakerArrangement arrangementForCount(int32_t count) noexcept
{
    if (count < 1)
        count = 1;
    // Counts above 8 share the last row: 12 gives 7.1.
    return kByCount[(count > 8 ? 8 : count) - 1];
}

const char* speakerLabel(int32_t bit) noexcept
{
    return bit >= 0 && bit < 28 ? kLabels[bit] : "";
}

SBusChoice chooseBusArrangements(const SBusLayout& layout, const SpeakerArrangement* inputs, int32_t numIns,
                                 const SpeakerArrangement* outputs, int32_t numOuts) noexcept
{
    SBusChoice c;
    if (numIns < 1 || numOuts < 1 || !inputs || !outputs)
        return c;
    c.valid = true;
    // Starts from the bus counts alone; the checks below can only clear it.
    c.accepted = numIns <= (layout.useSidechain ? 2 : 1) && numOuts == 1;
    const int32_t n = layout.internalChannels;
    c.in = inputs[0];
    c.out = outputs[0];
    int32_t ci = speakerCount(c.in), co = speakerCount(c.out);

    if (layout.useSidechain)
    {
        if (numIns >= 2)
        {
            c.sidechain = inputs[1];
            if (speakerCount(c.sidechain) >= 3)
            {
                c.sidechain = SpeakerArr::kStereo;
                c.accepted = false;
            }
        }
        else
            c.keepSidechain = true;
    }

    if (ci < 1 || ci > n)
    {
        c.in = arrangementForCount(n);
        // The count must follow the replacement, because the comparison of the two sides below
        // uses it.
        ci = n;
        c.accepted = false;
    }
    if (co > n)
    {
        c.out = arrangementForCount(n);
        co = n;
        c.accepted = false;
    }
    if (ci != co)
    {
        if (layout.symmetric)
        {
            // The larger side wins: stereo in with 5.1 out makes both 5.1.
            c.in = c.out = arrangementForCount(ci > co ? ci : co);
            c.accepted = false;
        }
        else if (ci != 1 && co != 2)
        {
            // Differing counts stand when the input is mono or the output stereo; 6 in and 4 out
            // ends here.
            c.in = SpeakerArr::kMono;
            c.out = SpeakerArr::kStereo;
            c.accepted = false;
        }
    }
    return c;
}

} // namespace ulm::vst3
