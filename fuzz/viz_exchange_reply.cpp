// Reads arbitrary bytes as the audio side's messages to the visualisation exchange: the first byte picks
// "viz-data" replies (several in a row, read until one fails) or one "export-slot-names" message, and whether
// the reader can tell what is left. Two listeners take every packet of their names. Whatever the bytes, every
// delivered packet has a finite time no later than the reply's stream time, no more packets wait than the
// exchange's limit, and clearing releases them all.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Audio/CAudioVizData.h"
#include "UI/CVizExchange.h"
#include "fuzz_support.h"
#include "palette_fuzz_support.h"

using fuzzsupport::check;
using ulm::CVizExchange;

namespace {

class CheckingListener : public ulm::CVizListener
{
public:
    void reset() override {}
    void onVizPacket(const ulm::CString&, const ulm::CAudioVizData& packet) override
    {
        check(std::isfinite(packet.time));
        check(packet.time <= streamTime);
    }
    // The stream time of the reply being read; a held packet is released only once a reply reaches it.
    double streamTime = INFINITY;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    fuzzsupport::registerUIClasses();
    ulm::CObject* root = nullptr;
    check(ulm::CApplication::initRootObject(root, ulm::CString()) == nullptr);
    // No interface client: registrations stay local.
    auto* exchange = fuzzsupport::make<CVizExchange>(root, "ui:viz-exchange", "viz-exchange");
    CheckingListener a, b;
    exchange->addVizListener(&a, ulm::CString("m"), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    exchange->addVizListener(&b, ulm::CString(""), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);

    ulm::CMemoryReader memory(data + 1, uint32_t(size - 1));
    fuzzsupport::OpaqueReader opaque(memory);
    ulm::CInputStream& in = (data[0] & 2) ? static_cast<ulm::CInputStream&>(opaque) : memory;
    if (data[0] & 1)
        fuzzsupport::dropError(exchange->readExportSlotNames(in));
    else
        for (int replies = 0; replies < 64; ++replies)
        {
            // The stream time is the reply's first field; the listeners check against it.
            double streamTime = 0.0;
            int64_t at = 0;
            fuzzsupport::dropError(memory.getPosition(at));
            if (memory.bytesLeft() >= 8)
                std::memcpy(&streamTime, data + 1 + at, 8);
            a.streamTime = b.streamTime = streamTime;
            ulm::CError* error = exchange->readVizData(in);
            check(exchange->heldPacketCount() <= CVizExchange::kMaxHeldPackets);
            if (error)
            {
                fuzzsupport::dropError(error);
                break;
            }
        }
    exchange->onClearClient();
    check(exchange->heldPacketCount() == 0);
    root->destroy();
    fuzzsupport::mainLoop()->pump();
    return 0;
}
