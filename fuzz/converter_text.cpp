// Typed text through the number parsers and every converter kind: reading and writing must never crash, and no
// successful reading may give NaN or infinity. The input is 16 bytes of limits (two doubles, used when both
// are finite), one style byte, then the text; the text also serves as state names and as a switch name.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterKinds.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CObject.h"

using ulm::CAudioParamConverter;
using ulm::CObject;
using ulm::CString;

namespace {

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG, and the
// fuzzer sees a failure as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Declaration
{
    const char* tag;
    // Name and value pairs. Rows with fewer than four leave null pointers, which setUp() skips.
    const char* attributes[4][2];
};

// The kinds with the attributes the shared description gives them, and the variants of the time kind.
const Declaration kDeclarations[] = {
    {"audio:cvt-gain", {{"scale-power", "1.0"}, {"scale-threshold", "-1.0"}, {"decimals", "1"}}},
    {"audio:cvt-gain", {{"scale-power", "2.5"}, {"scale-threshold", "0.5"}, {"decimals", "0"}}},
    {"audio:cvt-freq", {{"scale-power", "1.0"}, {"scale-threshold", "-1.0"}}},
    {"audio:cvt-bw", {}},
    {"audio:cvt-ratio", {{"decimals", "2"}}},
    {"audio:cvt-text", {}},
    {"audio:cvt-real", {{"decimals", "10"}}},
    {"audio:cvt-percent", {}},
    {"audio:cvt-time", {{"scale", "0.001"}}},
    {"audio:cvt-time", {{"scale", "1.0"}, {"is-log", "true"}, {"is-precise", "true"}}},
    {"audio:cvt-time", {{"scale", "0.001"}, {"is-exact", "true"}}},
    {"audio:cvt-enum", {{"state-names", "Off;Peaking;Lo-shelf|Lo-shlf"}}},
    {"audio:cvt-enum", {{"is-boolean", "true"}, {"state-names", "Off;On"}}},
};
constexpr size_t kCount = sizeof kDeclarations / sizeof kDeclarations[0];

// Parallel to kDeclarations, made once and shared by all inputs. g_namedByInput is the exception
// to fixed attributes: its state names are replaced on every run.
CAudioParamConverter* g_converters[kCount];
ulm::CAudioParamConverterEnum* g_namedByInput = nullptr;

// Registers the creators before the first createChild, which gets only a tag string to say which
// kind to make. The root is not released here, as the converters created under it serve every
// later input.
void setUp()
{
    check(ulm::addAudioCreators() == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    CObject* root = new CObject;
    root->initRoot(nullptr);
    for (size_t i = 0; i < kCount; ++i)
    {
        // A fresh map for each converter, so no attribute carries over from the row before.
        ulm::CAttributeMap attributes;
        for (const auto& a : kDeclarations[i].attributes)
            if (a[0])
                attributes.getOrAdd(a[0]) = a[1];
        ulm::CError* e = root->createChild(g_converters[i], CString(kDeclarations[i].tag), CString("cvt"), false,
                                           nullptr, &attributes);
        check(e == nullptr && g_converters[i]);
    }
    ulm::CError* e = root->createChild(g_namedByInput, CString("audio:cvt-enum"), CString("named"), false, nullptr,
                                       nullptr);
    check(e == nullptr);
}

// Copies the bytes because the input need not be aligned for a double. Any bit pattern can come
// out, NaN and infinities included.
double readDouble(const uint8_t* data)
{
    double v;
    std::memcpy(&v, data, sizeof v);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs setUp() on the first input only; the comma operator supplies the
    // value.
    static const bool ready = (setUp(), true);
    (void)ready;
    // 16 bytes of limits and the style byte are the minimum; at exactly 17 the text is empty.
    if (size < 17 || size > 4096)
        return 0;
    double min = readDouble(data), max = readDouble(data + 8);
    // One unusable limit replaces both. Finite limits are taken as they come, so min may exceed
    // max.
    if (!std::isfinite(min) || !std::isfinite(max))
    {
        min = 0.001;
        max = 1000.0;
    }
    // Low three bits only, giving -2 to 5. The whole byte serves again below as a display
    // position.
    const int32_t style = int32_t(data[16] & 7) - 2; // also styles no kind knows
    CString text(reinterpret_cast<const char*>(data + 17), int32_t(size - 17));
    CString wide;
    wide.setUtf8(data + 17, uint32_t(size - 17));
    wide.toWide(wide.length());

    // Both parsers: a successful reading is finite.
    CString terminated(text);
    bool ok = false;
    double v = ulm::parseDoubleNarrow(reinterpret_cast<const char*>(terminated.narrowData()), ok);
    // Checked whatever ok says, which is stricter than the converter checks below, where a refused
    // text may leave any value.
    check(std::isfinite(v));
    v = ulm::parseDoubleWide(wide.wideData(), ok);
    check(std::isfinite(v));

    ulm::CAudioParamInfo info;
    info.elementSize = 1;
    info.minValues.add(min);
    info.maxValues.add(max);
    text.split(';', info.stateNames, true, true);
    for (CString* name : info.stateNames)
        info.shortStateNames.add(name->mid(0, 7));
    info.switchValues.add(min);
    info.switchNames.add(text);
    ulm::CAudioParamData items;
    // The key goes into the value list below, so that converters given items also meet a number
    // that belongs to a stored string.
    const int32_t key = items.addString(text);
    check(g_namedByInput->setAttrLiteral(CString("state-names"), text, true) == nullptr);

    // One pass more than the table has rows: the last takes g_namedByInput.
    for (size_t i = 0; i <= kCount; ++i)
    {
        const CAudioParamConverter& c = i < kCount ? *g_converters[i] : *g_namedByInput;
        for (const CString* t : {&text, &wide})
        {
            ok = false;
            v = c.textToValue(info, 0, *t, &ok);
            check(!ok || std::isfinite(v));
            v = c.textToValueRaw(info, 0, *t, &ok);
            check(!ok || std::isfinite(v));
            (void)c.valueToText(info, 0, &items, style, v);
        }
        // Includes the raw doubles, so NaN and infinities reach the converters even when the
        // limits were replaced. The results are dropped: this part looks only for crashes.
        for (double value : {min, max, readDouble(data), readDouble(data + 8), double(key), 0.0, -0.0})
        {
            (void)c.valueToText(info, 0, &items, style, value);
            (void)c.normToPlain(info, 0, c.plainToNorm(info, 0, value));
            (void)c.displayToNorm(info, 0, c.normToDisplay(info, 0, data[16] / 255.0));
        }
    }
    return 0;
}
