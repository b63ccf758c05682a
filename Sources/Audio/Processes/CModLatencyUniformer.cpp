/*
 * Delays a channel so that its total latency reaches the value listed for the sample rate. The
 * definition parses the list once, and the module looks up its entry at the initial parameter
 * read, sets the delay line and reports the resulting latency. When no entry fits or the input is
 * already too late, it logs a message and runs with no delay.
 */
#include "Audio/Processes/CModLatencyUniformer.h"

#include <cstdio>

#include "Audio/Processes/ModuleHelpers.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/Processes/CModLatencyUniformer";
constexpr size_t kMessageSize = 1024;
constexpr size_t kLineSize = 1280;

} // namespace

// --- the list ---

void CLatencyDef::parseLatencies(const CString& text)
{
    // Text such as "44100=100;96000=200" gives two entries in the order written. Unreadable
    // numbers turn into -1 and fail the range check, so a bad item is dropped and the rest remain.
    m_latencies.clear();
    CPtrArray<CString> items;
    text.split(';', items, true, true);
    for (const CString* item : items)
    {
        CPtrArray<CString> parts;
        item->split('=', parts, true, true);
        if (parts.count() < 2)
            continue;
        const int32_t rate = parts[0]->toInt(-1);
        const int32_t latency = parts[1]->toInt(-1);
        if (rate > 0 && latency >= 0)
            m_latencies.add({rate, latency});
    }
}

// Takes the first entry whose rate is not below the one asked for; nothing is sorted, so the
// list's order matters. With 44100 and 96000 listed, 48000 gets the 96000 entry and 192000 gets
// null.
const CLatencyDef::SEntry* CLatencyDef::findEntry(int32_t rate) const noexcept
{
    for (const SEntry& entry : m_latencies)
        if (entry.rate >= rate)
            return &entry;
    return nullptr;
}

CError* CModLatencyUniformerDef::init()
{
    if (CError* error = CAudioProcessDefBase::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    parseLatencies(getAttrString("latencies"));
    return nullptr;
}

// --- the module ---

void CModLatencyUniformerModule::init()
{
    const CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
    m_def = dynamic_cast<const CLatencyDef*>(def);
}

void CModLatencyUniformerModule::reset()
{
    m_line.reset();
}

void CModLatencyUniformerModule::log(const char* message) const
{
    // Bounded: a long process name is cut, never written past the line.
    char line[kLineSize];
    // snprintf returns the uncut length, but the messages come from a smaller buffer, so n stays
    // inside the line.
    size_t n = size_t(std::snprintf(line, sizeof line, "%s", message));
    const CString* name = owner ? &owner->getFullName() : nullptr;
    if (name && !name->isEmpty() && n + 4 < sizeof line)
    {
        std::snprintf(line + n, sizeof line - n, " // ");
        n += 4;
        // Only the low byte of each character is kept, and one place is left for the terminator.
        for (int32_t i = 0; i < name->length() && n + 1 < sizeof line; ++i)
            line[n++] = char(name->at(i) & 0xFF);
        line[n] = 0;
    }
    CConsole::printLog(line);
}

void CModLatencyUniformerModule::readParams()
{
    // The delay is fixed at the initial read; later reads leave the line and the reported latency
    // alone.
    if (!initialRead)
        return;
    m_line.init(pool, kPageSize, roundToInt<int32_t>(sampleRate * kCrossfadeSeconds), false, 0);
    char message[kMessageSize];
    const int32_t rate = roundToInt<int32_t>(sampleRate);
    const CLatencyDef::SEntry* entry = m_def ? m_def->findEntry(rate) : nullptr;
    // A definition that is not a latency list leaves m_def null and ends here too.
    if (!entry || entry->latency < 0)
    {
        std::snprintf(message, sizeof message, "Unsupported sample rate %f in LatencyUniformer", sampleRate);
        log(message);
        m_line.mainTap().setDelay(0, 0.5);
        return;
    }
    const uint32_t wanted = uint32_t(entry->latency);
    // The comparison also keeps the unsigned subtraction from wrapping. With 512 listed and 128
    // arriving, the line delays by 384 and the records report 512.
    if (wanted >= inputLatency)
    {
        m_line.mainTap().setDelay(int32_t(wanted - inputLatency), 0.5);
        for (uint32_t i = 0; i < recordCount; ++i)
            records[i].latency = wanted;
        return;
    }
    // What arrives is already later than listed: no delay, and the latency reported is the one there is.
    std::snprintf(message, sizeof message, "Too high latency %i at sample rate %f in LatencyUniformer",
                  int32_t(inputLatency), sampleRate);
    log(message);
    m_line.mainTap().setDelay(0, 0.5);
}

void CModLatencyUniformerModule::process()
{
    // One channel per module; a missing input runs the line on silence so that it keeps its time.
    const double* in = nullptr;
    if (double* out = beginChannelBlock(*this, in))
        m_line.process(in, out, int32_t(blockLength));
}

} // namespace ulm
