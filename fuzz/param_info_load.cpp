// Reads arbitrary bytes as a parameter info record ("update-param-info") into a holder that is empty or holds
// a record (second bit of the first byte), through a reader picked by the first bit, over a shared tree holding
// converters. A malformed record must be an error with the holder emptied; a record that loads must write a
// record that loads again, and from then on writing and reading are a fixed point.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "fuzz_support.h"

namespace
{

// The shared tree: "audio.paramcvt.<kind>" for a few converter kinds.
bool setUp()
{
    fuzzsupport::check(ulm::addAudioCreators() == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    ulm::CObject* root = new ulm::CObject;
    root->initRoot(nullptr);
    ulm::CObject* audio = nullptr;
    ulm::CObject* folder = nullptr;
    // The folders stay uninitialised: an initialised object takes no more children.
    fuzzsupport::check(root->addChild(audio, "core:object", "audio", false) == nullptr);
    fuzzsupport::check(audio->addChild(folder, "core:object", "paramcvt", false) == nullptr);
    // Kinds with the attributes the shared description gives them.
    const char* const kinds[][3] = {{"audio:cvt-gain", "gain", "1"}, {"audio:cvt-ratio", "ratio", "2"},
                                    {"audio:cvt-text", "text", nullptr}, {"audio:cvt-real", "real", "2"},
                                    {"audio:cvt-enum", "enum", nullptr}};
    for (const auto& [tag, name, decimals] : kinds)
    {
        ulm::CAttributeMap attributes;
        if (decimals) attributes.getOrAdd("decimals") = decimals;
        ulm::CObject* converter = nullptr;
        fuzzsupport::check(folder->createChild(converter, tag, name, false, nullptr, &attributes) == nullptr);
    }
    ulm::CObject::setSharedRoot(root);
    return true;
}

ulm::CByteBuffer saved(const ulm::CAudioParamInfo& info)
{
    return fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return info.save(out); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size < 1 || size > UINT32_MAX) return 0;
    fuzzsupport::PickedInput input(data, size);
    ulm::CAudioParamInfo* holder = (data[0] & 2) ? new ulm::CAudioParamInfo : nullptr;
    if (ulm::CError* error = ulm::CAudioParamInfo::createFromStream(holder, input.stream()))
    {
        fuzzsupport::dropError(error);
        fuzzsupport::check(holder == nullptr);
        return 0;
    }
    fuzzsupport::check(holder != nullptr);
    // Text from outside may hold code points that writing changes once.
    ulm::CByteBuffer again = saved(*holder);
    delete holder;
    for (int generation = 0; generation < 2; ++generation)
    {
        ulm::CAudioParamInfo* copy = nullptr;
        ulm::CMemoryReader reader(again);
        fuzzsupport::check(ulm::CAudioParamInfo::createFromStream(copy, reader) == nullptr);
        const ulm::CByteBuffer next = saved(*copy);
        delete copy;
        fuzzsupport::check(generation == 0 || next == again);
        again = next;
    }
    return 0;
}
