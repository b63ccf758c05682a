// Feeds arbitrary bytes to setState of the product's VST3 component, initialised over the product's own
// description, as a host hands a saved state back. The first byte picks how the host stream delivers: all at
// once, in small pieces, or without telling its size; with its top bit set the rest is the content of the state
// container, wrapped here, so that mutations reach the preset reader past zlib. A refused state must leave the
// saved state byte for byte as it was; an accepted one must be saved again without error. Keys that name nothing
// of the product must not make parameters: the collector may only gain the few declared parameters no process
// has made yet. Seeds are real states (fuzz/corpus).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CDspCreators.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CResourceDirectory.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "Other/CGfxCreators.h"
#include "fuzz_support.h"
#include "product_fuzz_support.h"
#include "support/host_stream.h"

namespace
{

using namespace Steinberg;
using fuzzsupport::check;

using ulm::test::HostStream;

ulm::vst3::CAudioWrapperVST3* setUp()
{
    fuzzsupport::startProductApplication("/tmp/ulm_fuzz_component_XXXXXX");

    auto* component = new ulm::vst3::CAudioWrapperVST3;
    check(component->initialize(nullptr) == kResultOk);
    return component;
}

std::vector<uint8_t> saved(ulm::vst3::CAudioWrapperVST3* component)
{
    HostStream stream;
    check(component->getState(&stream) == kResultOk);
    return stream.bytes;
}

} // namespace

// The component calls the product's creation hooks: this reference links them.
ulm::CError* (*volatile g_productCreateHook)() = &ulm::onPluginCreate;

// Far fewer than the keys a state of a few kilobytes can name.
constexpr uint32_t kDeclaredSlack = 256;

// The bytes as the content of a state container.
std::vector<uint8_t> wrapped(const uint8_t* data, size_t size)
{
    ulm::CByteBuffer content;
    content.assign(data, uint32_t(size));
    ulm::CWriteSeqBuffer out;
    check(out.writeCompressedData(content, ulm::makeDataId("aprs")) == nullptr);
    ulm::CByteBuffer bytes;
    out.getContents(bytes);
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ulm::vst3::CAudioWrapperVST3* component = setUp();
    static const uint32_t paramCount = component->getParamCollector()->paramCount();
    if (size < 1 || size > (1u << 20)) return 0;
    const std::vector<uint8_t> before = saved(component);
    HostStream stream;
    if (data[0] & 0x80)
        stream.bytes = wrapped(data + 1, size - 1);
    else
        stream.bytes.assign(data + 1, data + size);
    stream.maxPiece = data[0] % 3 == 1 ? 1 + data[0] / 3 : 0;
    stream.seekable = data[0] % 3 != 2;
    if (component->setState(&stream) != kResultOk)
        check(saved(component) == before);
    else
        (void)saved(component);
    check(component->getParamCollector()->paramCount() <= paramCount + kDeclaredSlack);
    return 0;
}
