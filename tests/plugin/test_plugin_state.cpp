// The plug-in core's processing state and host state: start/stop notices, sample rate, oversampling choice,
// host values, and the "aprs" state through save, restore and refusal.
#include "plugin_test_support.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamInterfaceConnector.h"

using namespace plugtest;

namespace {

// A missing element gives NaN, which equals nothing, so the comparison fails with a message
// instead of crashing. An unknown parameter name is not caught this way.
double value(TestCore& core, const char* name, int32_t group = 0, int32_t element = 0)
{
    const double* v =
        core.getParamCollector()->findParam(CString(name))->values().findElement(group, element);
    return v ? *v : NAN;
}

void set(TestCore& core, const char* name, int32_t group, double v)
{
    core.getParamCollector()->findParam(CString(name))->setValue(group, nullptr, nullptr, v);
}

} // namespace

TEST_F(PluginSuite, StartAndStopTellTheEditorsOnce)
{
    for (const char* always : {"false", "true"})
    {
        SCOPED_TRACE(always);
        setProject("is-viz-always-active", always);
        auto core = makeCore();
        EditorClient client(*core);
        core->startProcessing();
        // The repeated call has to stay silent: the next take sees the messages of one start only.
        // The doubled stop below is checked in the same way.
        core->startProcessing();
        const bool on = std::strcmp(always, "true") == 0;
        // "clear-client" changes sides with the setting. When the visualisation is always active
        // it belongs to the stop; otherwise it follows "start-viz" on a start.
        EXPECT_EQ(client.take(), on ? Names{"start-viz"} : (Names{"start-viz", "clear-client"}));
        EXPECT_TRUE(core->getAudioEnv()->isProcessing());
        core->stopProcessing();
        core->stopProcessing();
        EXPECT_EQ(client.take(), on ? Names{"clear-client"} : Names{"stop-viz"});
        EXPECT_FALSE(core->getAudioEnv()->isProcessing());
        TearDown();
    }
}

// Starts and stops the editors have not heard of yet: what they hear leaves them in the last one's state, and a
// stop's notice never comes after a later start's.
TEST_F(PluginSuite, StartsAndStopsBeforeTheEditorsTakeTheirMessagesEndInTheLastState)
{
    // Pending notices are merged, not replayed. With "false", "sgsg" is heard as one stop and one
    // start, the same as "sg", while "sgs" drops the first stop and ends in "stop-viz". With
    // "true", the final "clear-client" of "sgs" is the stop's notice.
    struct
    {
        const char* always;
        const char* ops; // s: stop, g: start, from processing
        Names heard;
    } cases[] = {
        {"false", "sg", {"stop-viz", "start-viz", "clear-client"}},
        {"false", "sgs", {"start-viz", "clear-client", "stop-viz"}},
        {"false", "sgsg", {"stop-viz", "start-viz", "clear-client"}},
        {"true", "sg", {"clear-client", "start-viz"}},
        {"true", "sgs", {"start-viz", "clear-client"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.always) + " " + c.ops);
        setProject("is-viz-always-active", c.always);
        auto core = makeCore();
        EditorClient client(*core);
        core->startProcessing();
        // Takes the messages of the first start, so that only the operations in the table are
        // compared.
        client.take();
        for (const char* op = c.ops; *op; ++op)
        {
            // A stop comes on a processing thread, a start on the host's main thread.
            if (*op == 's')
                std::thread([&] {
                    // Marks this short-lived thread as an audio thread for the core. The join
                    // straight after it keeps the operations strictly in the table's order, so the
                    // expected messages do not depend on timing.
                    ulm::CAudioEnv::CAudioThreadScope audioThread;
                    core->stopProcessing();
                }).join();
            else
                core->startProcessing();
        }
        EXPECT_EQ(client.take(), c.heard);
        // A second take must find nothing, which rules out a notice that arrives late and
        // contradicts the last state.
        EXPECT_EQ(client.take(), Names{});
        TearDown();
    }
}

TEST_F(PluginSuite, SampleRateChangesOnlyForANewUsableRate)
{
    auto core = makeCore();
    EditorClient client(*core);
    core->setSampleRate(48000.0);
    EXPECT_EQ(client.take(), Names{"update-sample-rate"});
    EXPECT_TRUE(core->isLayoutDirty());
    // Applying the layout clears the dirty flag, and the take after it removes whatever that sent.
    // Without both, the checks below could not tell whether an ignored rate had had an effect.
    core->applyChannelLayout();
    client.take();
    // The repeated rate is refused because it is not new, the others because they are not finite
    // and positive.
    for (double rate : {48000.0, double(NAN), 0.0, -44100.0, double(INFINITY)})
        core->setSampleRate(rate);
    EXPECT_EQ(client.take(), Names{});
    EXPECT_FALSE(core->isLayoutDirty());
    EXPECT_EQ(core->getSampleRate(), 48000.0);
}

TEST_F(PluginSuite, OfflineOversamplingFollowsRateLevelAndForce)
{
    // At level 1 the offline value falls as the rate rises: 2 at 44100, 1 at 96000, 0 at 192000.
    // Level 3 raises 44100 to 3, and forcing turns 2 into -2. An unreadable level acts like "1"
    // and an unreadable force like "0".
    struct
    {
        double rate;
        const char* level;
        const char* force;
        int32_t value;
    } cases[] = {
        {44100, "1", "0", 2},  {96000, "1", "0", 1},     {192000, "1", "0", 0}, {44100, "3", "0", 3},
        {44100, "1", "1", -2}, {44100, "junk", "0", 2}, {44100, "1", "junk", 2},
    };
    // Real-time mode 1 gives 0, the value a new core starts from: init writes nothing over the default.
    EXPECT_EQ(value(*makeCore(), "plugin.modMain.host-oversampling-mode"), 3.0);
    // Real-time mode 2 gives the value 1, which differs from the declared default 3, so the checks
    // below can see that init wrote it.
    setProject("auto-oversampling-rtmode", "2");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " " + c.level + " " + c.force);
        setShared(ulm::CAppData::getGroup(), "oversampling-level", c.level);
        setShared(ulm::CAppData::getLocal(), "force-auto-oversampling", c.force);
        auto core = makeCore();
        EXPECT_EQ(value(*core, "plugin.modMain.host-oversampling-mode"), 1.0);
        // The rate is set before the switch to offline, since the offline value is chosen from
        // both the rate and the level.
        core->setSampleRate(c.rate);
        core->setOfflineMode(true);
        EXPECT_EQ(value(*core, "plugin.modMain.host-oversampling-mode"), double(c.value));
        EXPECT_EQ(value(*core, "plugin.modMain.host-offline"), 1.0);
        core->setOfflineMode(false);
        // Leaving offline mode brings back the real-time value, whatever the offline choice was.
        EXPECT_EQ(value(*core, "plugin.modMain.host-oversampling-mode"), 1.0);
    }
    // Both settings live in stores shared by all cores, so they are set back by hand for later
    // tests.
    setShared(ulm::CAppData::getGroup(), "oversampling-level", "1");
    setShared(ulm::CAppData::getLocal(), "force-auto-oversampling", "0");
}

TEST_F(PluginSuite, HostValuesAreWrittenOnlyWhenTheyChange)
{
    auto core = makeCore();
    ulm::CAudioParam* bpm = core->getParamCollector()->findParam(CString("plugin.modMain.host-bpm"));
    core->setHostTempo(120.0); // the declared default, but the first tempo is always written
    EXPECT_EQ(value(*core, "plugin.modMain.host-bpm"), 120.0);
    // Changes the parameter without the core's tempo call. The repeated 120 must then leave 99
    // alone, because a new tempo is compared with the last one from the host and not with the
    // parameter.
    bpm->setValue(0, nullptr, nullptr, 99.0);
    for (double bpmValue : {120.0, double(NAN), double(INFINITY)})
        core->setHostTempo(bpmValue);
    EXPECT_EQ(value(*core, "plugin.modMain.host-bpm"), 99.0);
    core->setHostTempo(133.5);
    EXPECT_EQ(value(*core, "plugin.modMain.host-bpm"), 133.5);

    core->setHostRecording(true);
    EXPECT_EQ(value(*core, "plugin.modMain.host-rec"), 1.0);

    ulm::CAudioParam* track = core->getParamCollector()->findParam(CString("plugin.modMain.host-track-name"));
    core->setHostTrackName(CString("Drums"));
    EXPECT_EQ(ulm_test::text8(track->getStringValue(0, 0)), "Drums");
    // The track name works the other way round from the tempo: it is compared with the parameter's
    // present text, so an edit is overwritten even when the host repeats the same name.
    track->setStringValue(0, 0, CString("Edited"));
    core->setHostTrackName(CString("Drums")); // differs from the current text: written again
    EXPECT_EQ(ulm_test::text8(track->getStringValue(0, 0)), "Drums");
}

// Checks the container byte by byte: the id at 0, the unpacked size at 4, a checksum at 8 and the
// zlib stream from 12 on. Both numbers are little-endian, so the size bytes 10 27 00 00 (hex) mean
// 10000.
TEST_F(PluginSuite, StateIsOneCompressedPresetContainer)
{
    auto source = makeCore();
    set(*source, "plugin.modMain.gain", 0, 0.75);
    set(*source, "plugin.modMain.gain", 1, 0.125);
    set(*source, "plugin.modMain.trim", 0, 0.875);
    ulm::CWriteSeqBuffer stream;
    CError* e = source->getPresetData(stream);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ulm::CByteBuffer bytes;
    stream.getContents(bytes);
    // Stops the test if there is no more than a header; the fixed offsets below would otherwise
    // read past the end.
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(bytes.data(), "aprs", 4), 0);
    const uint8_t* size = bytes.data() + 4;
    const uint32_t adler = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 |
                           uint32_t(bytes[11]) << 24;
    // The checksum covers only the four size bytes, not the payload. The inner call with a null
    // buffer returns Adler-32's starting value.
    EXPECT_EQ(adler, uint32_t(adler32(adler32(0, nullptr, 0), size, 4)));
    const uint32_t payload = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 |
                             uint32_t(size[3]) << 24;
    std::vector<uint8_t> inflated(payload);
    // zlib takes the buffer's capacity in this variable and returns the real length in it, so the
    // later comparison proves that the header states the exact size.
    uLongf inflatedSize = payload;
    EXPECT_EQ(uncompress(inflated.data(), &inflatedSize, bytes.data() + 12, bytes.size() - 12), Z_OK);
    EXPECT_EQ(inflatedSize, payload);

    // A fresh core is used, so the values can only come from the state. All three are exact binary
    // fractions, which is why they can be compared without a tolerance.
    auto target = makeCore();
    ulm::CMemoryReader in(bytes);
    e = target->setPresetData(in);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(value(*target, "plugin.modMain.gain", 0), 0.75);
    EXPECT_EQ(value(*target, "plugin.modMain.gain", 1), 0.125);
    EXPECT_EQ(value(*target, "plugin.modMain.trim", 0), 0.875);
}

TEST_F(PluginSuite, RefusedStateChangesNoParameter)
{
    auto core = makeCore();
    set(*core, "plugin.modMain.gain", 0, 0.75);
    ulm::CByteBuffer bank;
    // The bank is taken while gain is 0.75, and gain is then moved to 0.25. If a refused state
    // were applied even in part, the old 0.75 could show up again.
    CError* e = core->getBankData(bank, false, false);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_GT(bank.size(), 4u);
    EXPECT_EQ(std::memcmp(bank.data(), "abnk", 4), 0);
    set(*core, "plugin.modMain.gain", 0, 0.25);

    ulm::CByteBuffer truncated(bank.data(), bank.size() / 2);
    // The whole bank is valid data but carries the id "abnk" where a preset is expected; the
    // truncated one is its first half.
    for (const ulm::CByteBuffer* state : {&bank, &truncated})
    {
        ulm::CMemoryReader in(*state);
        EXPECT_NE(errorText(core->setPresetData(in)), "");
        EXPECT_EQ(value(*core, "plugin.modMain.gain", 0), 0.25);
    }
    // A header with nothing behind it is refused as well.
    const uint8_t zeros[16] = {};
    // The header takes up all 16 bytes, so no container follows it. In the next call 3 bytes are
    // too few even for a container id.
    EXPECT_NE(errorText(core->setBankData(zeros, 16, true, true)), "");
    EXPECT_NE(errorText(core->setBankData(zeros, 3, false, true)), "");
    EXPECT_EQ(value(*core, "plugin.modMain.gain", 0), 0.25);
}

TEST_F(PluginSuite, BankDataRoundTripsBehindItsHeader)
{
    auto core = makeCore();
    set(*core, "plugin.modMain.gain", 0, 0.75);
    for (bool presetOnly : {true, false})
    {
        SCOPED_TRACE(presetOnly);
        ulm::CByteBuffer data;
        CError* e = core->getBankData(data, presetOnly, true);
        ASSERT_EQ(e, nullptr) << errorText(e);
        // 16 header bytes and the 4-byte id must be there before the comparisons read them.
        ASSERT_GT(data.size(), 20u);
        EXPECT_EQ(std::memcmp(data.data(), "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
        EXPECT_EQ(std::memcmp(data.data() + 16, presetOnly ? "aprs" : "abnk", 4), 0);
        set(*core, "plugin.modMain.gain", 0, 0.25);
        // Reading takes the same two flags as writing: one tells which container to expect, the
        // other to skip the 16 zero bytes. Gain was moved to 0.25 just before, so 0.75 must come
        // from the data.
        e = core->setBankData(data.data(), int32_t(data.size()), presetOnly, true);
        ASSERT_EQ(e, nullptr) << errorText(e);
        EXPECT_EQ(value(*core, "plugin.modMain.gain", 0), 0.75);
    }
}

// A state whose preset name came with stray bytes (each one U+FFFD, three bytes once decoded) is saved again as a
// state its reader takes: the name is cut where it is read. (getState wrote a name of 75,000 bytes and setState
// refused it: the host project reopened at the defaults.)
TEST_F(PluginSuite, AStateReadIsSavedAsAStateThatReads)
{
    auto core = makeCore();
    set(*core, "plugin.modMain.gain", 0, 0.75);
    ulm::CWriteSeqBuffer saved;
    ASSERT_EQ(errorText(core->getPresetData(saved)), "");
    ulm::CByteBuffer state;
    saved.getContents(state);
    ulm::CMemoryReader in(state);
    ulm::CByteBuffer form;
    // Unpacks the container to the plain form, which starts with the name's length as a
    // little-endian 32-bit number, followed by the name's bytes.
    ASSERT_EQ(errorText(in.readCompressedData(form, ulm::kPresetContainerId)), "");
    // The form with 25,000 stray bytes after its name's registry prefix.
    const uint32_t nameBytes = uint32_t(form[0]) | uint32_t(form[1]) << 8 | uint32_t(form[2]) << 16 |
                               uint32_t(form[3]) << 24;
    const std::string name(reinterpret_cast<const char*>(form.data()) + 4, nameBytes);
    // Keeps the name up to and including the first colon and puts the stray bytes in place of the
    // rest. 0xFF never occurs in valid UTF-8, so each of them is decoded as a separate replacement
    // character.
    const std::string strayName = name.substr(0, name.find(':') + 1) + std::string(25000, '\xFF');
    ulm::CWriteSeqBuffer stray;
    // The length has to be that of the new name, or the reader would take the wrong bytes for the
    // fields after it.
    ASSERT_EQ(stray.writeU32(uint32_t(strayName.size())), nullptr);
    ASSERT_EQ(stray.write(strayName.data(), uint32_t(strayName.size())), nullptr);
    // Everything behind the old name is copied unchanged, starting at offset 4 + nameBytes, so the
    // parameter values are still in the form.
    ASSERT_EQ(stray.write(form.data() + 4 + nameBytes, form.size() - 4 - nameBytes), nullptr);
    ulm::CByteBuffer strayForm;
    stray.getContents(strayForm);
    ulm::CWriteSeqBuffer strayState;
    // Packing the form again gives it a matching size and checksum, so the reader gets past the
    // header and as far as the long name.
    ASSERT_EQ(strayState.writeCompressedData(strayForm, ulm::kPresetContainerId), nullptr);
    ulm::CByteBuffer bytes;
    strayState.getContents(bytes);

    auto target = makeCore();
    ulm::CMemoryReader strayIn(bytes);
    ASSERT_EQ(errorText(target->setPresetData(strayIn)), "");
    ulm::CWriteSeqBuffer again;
    // Saving from the core that read the long name is the step under test: the name it kept must
    // be short enough for a reader to accept.
    ASSERT_EQ(errorText(target->getPresetData(again)), "");
    again.getContents(bytes);
    auto reopened = makeCore();
    ulm::CMemoryReader againIn(bytes);
    EXPECT_EQ(errorText(reopened->setPresetData(againIn)), "");
    // Gain has passed through two loads and a second save, so the state was really applied and not
    // just accepted.
    EXPECT_EQ(value(*reopened, "plugin.modMain.gain", 0), 0.75);
}
