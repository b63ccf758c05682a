// The glue's own rules, beyond what the conformance suite asks of every effect: class registration, the default
// bus arrangement and set-up checks of the single-component effect, and what terminate takes away.
#include <gtest/gtest.h>

#include <cstring>

#include "TestGain.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace ulm::test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Adapts TestGain::create to the callback registerClass takes; the registrations below share it.
FUnknown* createGain(void*)
{
    return TestGain::create(nullptr);
}

TEST(Vst3Factory, RegistrationRefusesNullsAndDuplicatesAndKeepsEveryVersionInStep)
{
    PFactoryInfo info("Vendor", "url", "mail", PFactoryInfo::kUnicode);
    // The false makes the pointer adopt the reference from new instead of adding one. The
    // reference count checked near the end of the test relies on that.
    IPtr<vst3::CPluginFactory> factory(new vst3::CPluginFactory(info), false);
    const FUID a(1, 2, 3, 4), b(5, 6, 7, 8);
    PClassInfo one(a.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass, "One");
    // registerClass is overloaded on the record type, so the null needs a type to pick an
    // overload.
    EXPECT_FALSE(factory->registerClass(static_cast<const PClassInfo*>(nullptr), createGain));
    EXPECT_FALSE(factory->registerClass(&one, nullptr));
    EXPECT_TRUE(factory->registerClass(&one, createGain));
    // The refused duplicate must not take a slot: the next class is expected at index 1 and the
    // count at 2.
    EXPECT_FALSE(factory->registerClass(&one, createGain)) << "the same class id twice";
    EXPECT_TRUE(factory->isClassRegistered(a));
    EXPECT_FALSE(factory->isClassRegistered(b));

    // A unicode record: its text above ASCII cannot be said in the 8-bit versions.
    PClassInfoW wide{};
    // The record was zeroed when declared, which matters because it is later compared byte for
    // byte, unused fields included.
    std::memcpy(wide.cid, b.toTUID(), 16);
    wide.cardinality = 1;
    std::strcpy(wide.category, kVstAudioEffectClass);
    UString(wide.name, 64).assign(STR16("Zw\u00F6lf"));
    UString(wide.version, 64).assign(STR16("2.1"));
    std::strcpy(wide.subCategories, "Fx|Dynamics");
    EXPECT_TRUE(factory->registerClass(&wide, createGain));
    ASSERT_EQ(factory->countClasses(), 2);
    PClassInfo2 two;
    ASSERT_EQ(factory->getClassInfo2(1, &two), kResultOk);
    // The one letter above ASCII, U+00F6, becomes a single question mark and its neighbours stay.
    EXPECT_STREQ(two.name, "Zw?lf");
    EXPECT_STREQ(two.version, "2.1");
    EXPECT_STREQ(two.subCategories, "Fx|Dynamics");
    PClassInfoW back;
    ASSERT_EQ(factory->getClassInfoUnicode(1, &back), kResultOk);
    // The unicode version must come back unchanged, not rebuilt from the 8-bit text with its
    // question mark.
    EXPECT_EQ(std::memcmp(&back, &wide, sizeof back), 0);
    PClassInfoW fromOne;
    ASSERT_EQ(factory->getClassInfoUnicode(0, &fromOne), kResultOk);
    // Index 0 was registered from the oldest, 8-bit record; the last letter of "One" shows its
    // name was widened.
    EXPECT_EQ(fromOne.name[2], char16('e'));

    // Text filling a whole field, without a terminator, stays inside the field in every version.
    PClassInfo2 full(FUID(9, 9, 9, 9).toTUID(), 1, kVstAudioEffectClass, "Full", 0, "Fx", "v", "1", "x");
    // Overwrites the terminators the constructor left, so a reader relying on one would run into
    // the next field.
    std::memset(full.sdkVersion, 'x', sizeof full.sdkVersion);
    std::memset(full.name, 'n', sizeof full.name);
    EXPECT_TRUE(factory->registerClass(&full, createGain));
    ASSERT_EQ(factory->getClassInfoUnicode(2, &back), kResultOk);
    // The last element must hold text: a conversion that forces a terminator would have cut one
    // character.
    EXPECT_EQ(back.sdkVersion[PClassInfo2::kVersionSize - 1], char16('x'));
    EXPECT_EQ(back.name[PClassInfo::kNameSize - 1], char16('n'));
    PClassInfo first;
    ASSERT_EQ(factory->getClassInfo(2, &first), kResultOk);
    // The length is given because the field has no terminator to stop at.
    EXPECT_EQ(std::string(first.name, sizeof first.name), std::string(sizeof first.name, 'n'));

    // Every interface version, and a reference each.
    void* obj = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IPluginFactory3*>(factory.get()));
    // The query raised the count from 1 to 2, so this release must report 1; the factory pointer
    // still holds the last one.
    EXPECT_EQ(factory->release(), 1u);
    EXPECT_EQ(factory->queryInterface(IComponent::iid, &obj), kNoInterface);
    // obj still held the factory's address from the query before, so null here proves that a
    // failed query clears it.
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    // Class a is registered, so it is the null result pointer that gets refused.
    EXPECT_EQ(factory->createInstance(a.toTUID(), IComponent::iid, nullptr), kInvalidArgument);
}

// Gives each test a fresh, initialised effect and takes it down afterwards. A test that terminates
// the effect itself initialises it again, so TearDown meets the state it expects.
class GainEffect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_effect = new TestGain;
        ASSERT_EQ(m_effect->initialize(&m_host), kResultOk);
    }
    void TearDown() override
    {
        m_effect->terminate();
        // Drops the reference held since new. It comes after terminate and while m_host, which
        // initialize was given, still exists.
        m_effect->release();
    }
    HostApplication m_host;
    TestGain* m_effect = nullptr;
};

TEST_F(GainEffect, IdentifiesAsTheSdkBases)
{
    for (const char* name : {"SingleComponentEffect", "EditController", "ComponentBase", "FObject"})
        EXPECT_TRUE(m_effect->isTypeOf(name)) << name;
    EXPECT_FALSE(m_effect->isTypeOf("Component"));
    TUID controller;
    // The effect is its own controller, so there is no separate class id to name.
    EXPECT_EQ(m_effect->getControllerClassId(controller), kNotImplemented);
    void* obj = nullptr;
    ASSERT_EQ(m_effect->queryInterface(IConnectionPoint::iid, &obj), kResultOk);
    // The successful query added a reference; without this release the effect would outlive
    // TearDown.
    static_cast<FUnknown*>(obj)->release();
}

TEST_F(GainEffect, TheBaseArrangementRuleWantsOneArrangementPerBus)
{
    // The qualified calls below skip TestGain's override, which takes only mono and stereo and
    // would refuse 5.1 before the base rule was reached.
    vst3::SingleComponentEffect& base = *m_effect;
    SpeakerArrangement stereo[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    SpeakerArrangement surround = SpeakerArr::k51;
    // Two arrangements for the single input bus: the count has to match.
    EXPECT_EQ(base.SingleComponentEffect::setBusArrangements(stereo, 2, stereo, 1), kResultFalse);
    EXPECT_EQ(base.SingleComponentEffect::setBusArrangements(nullptr, 1, stereo, 1), kResultFalse);
    EXPECT_EQ(base.SingleComponentEffect::setBusArrangements(&surround, 1, &surround, 1), kResultTrue);
    BusInfo info{};
    ASSERT_EQ(m_effect->getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
    // 5.1 is five channels and a low-frequency one, so the accepted arrangement must show as 6 on
    // the bus.
    EXPECT_EQ(info.channelCount, 6);
    // Not while active; nor a set-up change.
    ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
    ASSERT_EQ(m_effect->setupProcessing(setup), kResultOk);
    ASSERT_EQ(m_effect->setActive(true), kResultOk);
    // The same stereo pair would suit the one bus on each side; only the active state stands in
    // its way.
    EXPECT_EQ(base.SingleComponentEffect::setBusArrangements(stereo, 1, stereo, 1), kResultFalse);
    setup.maxSamplesPerBlock = 64;
    EXPECT_EQ(m_effect->setupProcessing(setup), kResultFalse);
    // The refused set-up must leave the earlier block size of 512 in force, not the 64 just
    // offered.
    EXPECT_EQ(m_effect->getProcessSetup().maxSamplesPerBlock, 512);
    // Deactivated first, so that the refusals below come from the values themselves and not from
    // the active state.
    EXPECT_EQ(m_effect->setActive(false), kResultOk);
    // Sizes the effect refuses, empty blocks and rates that are no rate.
    for (ProcessSetup bad : {ProcessSetup{kRealtime, 7, 512, 48000.0}, ProcessSetup{kRealtime, kSample32, 0, 48000.0},
                             ProcessSetup{kRealtime, kSample32, 512, 0.0}})
        EXPECT_EQ(m_effect->setupProcessing(bad), kResultFalse);
    // Processing cannot start before activation.
    EXPECT_EQ(m_effect->setProcessing(true), kResultFalse);
    EXPECT_FALSE(m_effect->isProcessing());
}

TEST_F(GainEffect, TerminateRemovesBusesAndParametersAndInitializeDeclaresThemAgain)
{
    EXPECT_EQ(m_effect->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(m_effect->getParameterCount(), 2);
    // A bus that initialize does not declare: terminate has to remove it, and the second
    // initialize must not bring it back.
    m_effect->addEventInput(STR16("Events"), 1);
    EXPECT_EQ(m_effect->getBusCount(kEvent, kInput), 1);
    ASSERT_EQ(m_effect->terminate(), kResultOk);
    for (MediaType type : {kAudio, kEvent})
        for (BusDirection dir : {kInput, kOutput})
            EXPECT_EQ(m_effect->getBusCount(type, dir), 0);
    EXPECT_EQ(m_effect->getParameterCount(), 0);
    EXPECT_EQ(m_effect->getParameterObject(TestGain::kGainId), nullptr);
    // Counts of one bus and two parameters afterwards show that nothing is left over or doubled.
    ASSERT_EQ(m_effect->initialize(&m_host), kResultOk);
    EXPECT_EQ(m_effect->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(m_effect->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(m_effect->getParameterCount(), 2);
    m_effect->removeAudioBusses();
    EXPECT_EQ(m_effect->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(m_effect->getBusCount(kAudio, kOutput), 0);
    // Removing the audio buses leaves the parameters alone, unlike terminate.
    EXPECT_EQ(m_effect->getParameterCount(), 2);
}

} // namespace
} // namespace ulm::test
