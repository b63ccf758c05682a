// Host parameters: binding and the name rule, values from and to the host, reports to the host bridge (the
// no-echo rule, deferral to the end of the outermost parameter lock, which changes concern which host
// parameter), text and default conversions, and the list that gives the host ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Converters/CAudioParamConverterKinds.h"
#include "Platform/MainLoop.h"
#include "ext_param_test_support.h"

using namespace extparamtest;

namespace {

using ExtParam = InstanceTree;

constexpr const char* kOutGainName = "plugin.modMain.modBrindlecrest.outgain2";
constexpr const char* kBands = "plugin.modMain.bands";

const Attributes kOGainA = {{"ext-name", "OGainA"},
                            {"param-collector", "plugin.param-collector"},
                            {"param-name", kOutGainName},
                            {"group", "0"},
                            {"element-index", "0"}};

Attributes withAttribute(Attributes base, const char* name, const char* value)
{
    for (auto& entry : base)
        if (std::string(entry.first) == name)
        {
            entry.second = value;
            return base;
        }
    base.emplace_back(name, value);
    return base;
}

double valueOf(CAudioParam* p, int32_t group, int32_t element)
{
    ulm::CRegistryLock lock(p);
    return p->values().getElementValue(group, element, std::numeric_limits<double>::quiet_NaN());
}

// The host indices reported, in ascending order (listeners are called in no set order).
std::vector<uint32_t> indices(const std::vector<RecordingBridge::SCall>& calls)
{
    std::vector<uint32_t> out;
    for (const auto& call : calls)
        out.push_back(call.index);
    std::sort(out.begin(), out.end());
    return out;
}

const CAudioParamConverter& converterOf(CAudioParam* p)
{
    return *p->getInfo()->converters[0];
}

TEST_F(ExtParam, InitBindsAndChecksTheName)
{
    struct SCase
    {
        Attributes attributes;
        const char* error;
    };
    const SCase cases[] = {
        {kOGainA, ""},
        {withAttribute(kOGainA, "ext-name", "Oversmp"), ""},
        {withAttribute(kOGainA, "ext-name", "OGainABC"),
         "Externalized parameter name 'OGainABC' is too long"},
        {withAttribute(kOGainA, "ext-name", "OGainABCD"),
         "Externalized parameter name 'OGainABCD' is too long"},
        {withAttribute(kOGainA, "ext-name", ""), "Externalized parameter name '' is too long"},
        {withAttribute(kOGainA, "param-collector", ""),
         "Object name attribute 'param-collector' cannot be empty at plugin.ext-param-list.p."},
        {withAttribute(kOGainA, "param-collector", "plugin.env"),
         "Name attribute 'param-collector' refers to object 'plugin.env' ('plugin.env') of incompatible type at "
         "plugin.ext-param-list.p."},
    };
    for (const SCase& c : cases)
    {
        CAudioExtParam* made = nullptr;
        EXPECT_EQ(addExtParam(c.attributes, &made), c.error);
        if (made) made->destroy();
    }

    // Bound to the named parameter, made by the collector when missing.
    CAudioExtParam* ext = nullptr;
    const Attributes grouped = withAttribute(withAttribute(kOGainA, "group", "2"), "element-index", "3");
    ASSERT_EQ(addExtParam(grouped, &ext), "");
    EXPECT_EQ(text8(ext->getExtName()), "OGainA");
    EXPECT_EQ(ext->getParam(), collector->findExistingParam(CString(kOutGainName)));
    EXPECT_EQ(ext->getGroup(), 2);
    EXPECT_EQ(ext->getElement(), 3);
    EXPECT_EQ(ext->getHostIndex(), 0u);
    EXPECT_EQ(ext->getNormValue(), 0.0);
}

TEST_F(ExtParam, InitReadsTheValueOfADeclaredParameter)
{
    CAudioParam* p = declare(kOutGainName, "real", "-10", "10", "5");
    CAudioExtParam* ext = bind(kOutGainName, 0, 0);
    EXPECT_DOUBLE_EQ(ext->getNormValue(), 0.75);
    // Beyond the group's elements and groups: the fallback.
    EXPECT_DOUBLE_EQ(bind(kOutGainName, 3, 6)->getNormValue(), 0.75);
    (void)p;
}

TEST_F(ExtParam, SetNormValueClampsAndSetsThePlainValue)
{
    CAudioParam* p = declare(kOutGainName);
    CAudioExtParam* ext = bind(kOutGainName, 0, 0);
    const CAudioParamInfo& info = *p->getInfo();

    ext->setNormValue(1.7);
    EXPECT_EQ(ext->getNormValue(), 1.0);
    EXPECT_EQ(valueOf(p, 0, 0), info.getMax(0));

    ext->setNormValue(-0.2);
    EXPECT_EQ(ext->getNormValue(), 0.0);
    EXPECT_EQ(valueOf(p, 0, 0), info.getMin(0));

    ext->setNormValue(0.4);
    EXPECT_EQ(valueOf(p, 0, 0), converterOf(p).normToPlain(info, 0, 0.4));

    // Values that are not finite change nothing.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
    {
        ext->setNormValue(v);
        EXPECT_EQ(ext->getNormValue(), 0.4);
        EXPECT_EQ(valueOf(p, 0, 0), converterOf(p).normToPlain(info, 0, 0.4));
    }
}

TEST_F(ExtParam, SetNormValueFillsSkippedElementsWithTheirFallback)
{
    struct SCase
    {
        const char* defValues;
        int32_t elementsBefore;
        int32_t element;
        std::vector<double> expected; // elements of group 0 afterwards
    };
    // Fallback element e, or fallback element 0 when the fallback has no element e.
    const SCase cases[] = {
        {"1,2", 2, 4, {7, 7, 1, 1, 10}},
        {"1,2,3,4", 1, 3, {7, 2, 3, 10}},
        {"1,2,3", 0, 1, {1, 10}},
    };
    int n = 0;
    for (const SCase& c : cases)
    {
        const std::string name = "plugin.fill" + std::to_string(n++);
        CAudioParam* p = declare(name.c_str(), "real", "-10", "10", c.defValues);
        // Shorten group 0 to the elements before.
        std::vector<double> before(size_t(c.elementsBefore), 7.0);
        ulm::SAudioParamChange shorten = change(0, 0, before, kFloat1, true);
        p->setValues(shorten);
        CAudioExtParam* ext = bind(name.c_str(), 0, c.element);
        ext->setNormValue(1.0);
        ulm::CRegistryLock lock(p);
        EXPECT_EQ(groupValues(p->values(), 0), c.expected) << c.defValues;
    }

    // A group that does not exist yet is made.
    CAudioParam* p = declare(kBands, "real", "-10", "10", "1,2");
    bind(kBands, 2, 1)->setNormValue(0.0);
    ulm::CRegistryLock lock(p);
    EXPECT_EQ(groupValues(p->values(), 2), (std::vector<double>{1, -10}));
}

TEST_F(ExtParam, SetNormValueKeepsTheFurtherValuesOfAWideElement)
{
    // Two values per element: the host sets the first, the second stays as it reads (the fallback for a new
    // element).
    auto info = std::make_unique<CAudioParamInfo>();
    info->name = CString(kBands);
    ASSERT_EQ(fill(*info, {"real", "real"}, "-10 0", "10 100", "1 50,2 60"), "");
    CAudioParam* p = param(kBands);
    p->setInfo(*info);
    infos.push_back(std::move(info));

    bind(kBands, 0, 1)->setNormValue(1.0);
    bind(kBands, 0, 3)->setNormValue(0.0);
    ulm::CRegistryLock lock(p);
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{1, 50, 10, 60, 1, 50, -10, 50}));
}

TEST_F(ExtParam, HostChangesAreNotEchoedEditorChangesReportedOnceAfterTheLock)
{
    RecordingBridge bridge;
    CAudioParam* p = declare(kOutGainName, "real", "-10", "10", "0");
    CAudioExtParam* first = bind(kOutGainName, 0, 0, &bridge);
    CAudioExtParam* second = bind(kOutGainName, 0, 0, &bridge);

    // The host sets the element through the first: only the second reports it.
    first->setNormValue(0.25);
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].index, 1u);
    EXPECT_EQ(bridge.calls[0].value, 0.25);
    EXPECT_EQ(second->getNormValue(), 0.25);
    bridge.calls.clear();

    // The editor changes it under its own lock: one report per host parameter, once the lock is released, on
    // the editor's thread.
    {
        ulm::CRegistryLock lock(p);
        editorSet(p, 0, 0, {5.0}, &lock);
        EXPECT_EQ(bridge.calls.size(), 0u);
        EXPECT_EQ(first->getNormValue(), 0.75);
    }
    const auto calls = bridge.calls;
    EXPECT_EQ(indices(calls), (std::vector<uint32_t>{0, 1}));
    for (const auto& call : calls)
    {
        EXPECT_EQ(call.value, 0.75);
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
}

TEST_F(ExtParam, NothingIsReportedBeforeTheBridgeIsSet)
{
    RecordingBridge bridge;
    CAudioParam* p = declare(kOutGainName, "real", "-10", "10", "0");
    CAudioExtParam* ext = bind(kOutGainName, 0, 0);
    editorSet(p, 0, 0, {-5.0});
    EXPECT_EQ(ext->getNormValue(), 0.25);

    ext->setHost(4, &bridge);
    EXPECT_EQ(bridge.calls.size(), 0u);
    editorSet(p, 0, 0, {10.0});
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].index, 4u);
    EXPECT_EQ(bridge.calls[0].value, 1.0);
}

TEST_F(ExtParam, WhichChangesRefreshWhichHostParameter)
{
    RecordingBridge bridge;
    CAudioParam* p = declare(kBands, "real", "-10", "10", "0,0,0,0,0");
    editorSet(p, 1, 0, {0, 0, 0, 0, 0});
    struct SHost
    {
        int32_t group, element;
    };
    const SHost hosts[] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}};
    for (const SHost& h : hosts)
        bind(kBands, h.group, h.element, &bridge);
    auto reported = [&] {
        std::vector<uint32_t> out = indices(bridge.calls);
        bridge.calls.clear();
        return out;
    };

    // Group 0, elements 2 to 3.
    editorSet(p, 0, 2, {5.0, 5.0});
    EXPECT_EQ(reported(), (std::vector<uint32_t>{1, 2}));
    // Group 1, element 3.
    editorSet(p, 1, 3, {5.0});
    EXPECT_EQ(reported(), (std::vector<uint32_t>{5}));
    // A change of no element.
    editorSet(p, 0, 5, {});
    EXPECT_EQ(reported(), (std::vector<uint32_t>{}));
    // A change that cuts group 0 to two elements (a copy from a shorter group): the element it sets, and the
    // cut-off ones whose value falls back to another, report; element 4 held its default already.
    const std::vector<double> two{0.0, 1.0};
    ulm::SAudioParamChange cut = change(0, 0, two, kFloat1, true);
    p->setValues(cut);
    EXPECT_EQ(reported(), (std::vector<uint32_t>{0, 1, 2}));
    // A copy from a group with no elements leaves group 0 empty: all of it reads the defaults.
    p->setValues(change(0, 0, {}, kFloat1, true));
    EXPECT_EQ(reported(), (std::vector<uint32_t>{0}));
    // A whole new value set refreshes every host parameter, whatever its group and element.
    const std::vector<double> whole{2.0};
    ulm::SAudioParamChange c = change(ulm::SAudioParamChange::kWholeSet, 0, whole, kFloat1, true);
    p->setValues(c);
    EXPECT_EQ(reported(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(ExtParam, EditorChangesOnAnAudioThreadReportOnTheMainLoop)
{
    RecordingBridge bridge;
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    auto previous = ulm::platform::setCurrentMainLoop(loop);
    CAudioParam* p = declare(kOutGainName, "real", "-10", "10", "0");
    bind(kOutGainName, 0, 0, &bridge);

    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope scope;
        editorSet(p, 0, 0, {10.0});
    });
    audio.join();
    EXPECT_EQ(bridge.calls.size(), 0u);
    loop->pump();
    const auto calls = bridge.calls;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, 1.0);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    ulm::platform::setCurrentMainLoop(previous);
}

// A converter that runs a hook the next time the main side converts a value to plain: inside an adoption, after
// it read the value it adopts and before the change goes to the audio side.
struct HookedConverter : ulm::CAudioParamConverterReal
{
    double normToPlain(const CAudioParamInfo& info, int32_t element, double normalised) const override
    {
        if (hook && !ulm::CAudioEnv::isAudioThread())
        {
            const std::function<void()> run = std::move(hook);
            hook = nullptr;
            run();
        }
        return CAudioParamConverterReal::normToPlain(info, element, normalised);
    }
    mutable std::function<void()> hook;
};

// The main side adopts a host point when its thread runs. If that thread read the point's value, then a newer
// point came and a sub-block took the queued changes before the adoption was queued, the older value reaches the
// audio side a sub-block later: it must neither take the element back nor make its modules read again there.
TEST_F(ExtParam, AnAdoptionOvertakenByANewerPointLeavesTheAudioSideAlone)
{
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    auto previous = ulm::platform::setCurrentMainLoop(loop);
    CAudioParam* p = declare(kOutGainName, "real", "0", "1", "0");
    HookedConverter hooked;
    ulm::CAudioParamConverter* const original = infos.back()->converters[0];
    infos.back()->converters[0] = &hooked;
    CAudioExtParam* host = bind(kOutGainName, 0, 0);
    ASSERT_NE(host, nullptr);
    uint8_t changed = 0;
    uint32_t mask = 0;
    const ulm::CAudioParamStorage* audio = nullptr;
    ulm::CAudioParamListenerLink* link = p->addListener(audio, &changed, &mask, 0, 0);
    collector->deliverPendingChanges();
    collector->getEnv()->setProcessing(true); // changes queue as they come, unmerged

    const auto point = [&](double v) {
        ulm::CAudioEnv::CAudioThreadScope scope;
        host->setNormValueFromAudio(v);
    };
    // A sub-block's start as the plug-in core makes it.
    const auto subBlock = [&] {
        ulm::CAudioEnv::CAudioThreadScope scope;
        host->noteAdoptedPoint();
        collector->deliverPendingChanges();
        host->holdLatestPoint();
    };
    const auto audioValue = [&] { return audio->getElementValue(0, 0, std::numeric_limits<double>::quiet_NaN()); };

    point(0.25);
    subBlock();
    ASSERT_EQ(audioValue(), 0.25);
    hooked.hook = [&] {
        point(0.75);
        subBlock();
        changed = 0;
    };
    host->adoptHostPoint();
    ASSERT_FALSE(hooked.hook) << "the adoption converted no value";
    for (int i = 0; i < 3; ++i)
    {
        subBlock();
        EXPECT_EQ(audioValue(), 0.75) << "sub-block " << i;
        EXPECT_EQ(changed, 0) << "sub-block " << i;
        changed = 0;
        loop->pump(); // the adoption of the newer point
    }
    EXPECT_EQ(valueOf(p, 0, 0), 0.75);
    EXPECT_EQ(host->getNormValue(), 0.75);

    p->removeListener(link);
    infos.back()->converters[0] = original;
    ulm::platform::setCurrentMainLoop(previous);
}

// Two host parameters bound to two elements of one parameter. An editor change of A's element waits in the queue
// when A's point overtakes it on the audio side; A's adoption, queued after that change, is what keeps the point
// there. A point to B's element meanwhile is no newer point of A's: A's adoption must still reach the audio side.
TEST_F(ExtParam, APointToAnotherElementLeavesAnAdoptionStanding)
{
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    auto previous = ulm::platform::setCurrentMainLoop(loop);
    CAudioParam* p = declare(kBands, "real", "0", "1", "0,0");
    CAudioExtParam* a = bind(kBands, 0, 0);
    CAudioExtParam* b = bind(kBands, 0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    uint8_t changed = 0;
    uint32_t mask = 0;
    const ulm::CAudioParamStorage* audio = nullptr;
    ulm::CAudioParamListenerLink* link = p->addListener(audio, &changed, &mask, 0, 0);
    collector->deliverPendingChanges();
    collector->getEnv()->setProcessing(true); // changes queue as they come, unmerged

    const auto point = [&](CAudioExtParam* host, double v) {
        ulm::CAudioEnv::CAudioThreadScope scope;
        host->setNormValueFromAudio(v);
    };
    const auto subBlock = [&] {
        ulm::CAudioEnv::CAudioThreadScope scope;
        a->noteAdoptedPoint();
        b->noteAdoptedPoint();
        collector->deliverPendingChanges();
        a->holdLatestPoint();
        b->holdLatestPoint();
    };
    const auto audioValue = [&](int32_t element) {
        return audio->getElementValue(0, element, std::numeric_limits<double>::quiet_NaN());
    };

    editorSet(p, 0, 0, {0.9});
    point(a, 0.25);
    a->adoptHostPoint();
    point(b, 0.6);
    for (int i = 0; i < 3; ++i)
    {
        subBlock();
        EXPECT_EQ(audioValue(0), 0.25) << "sub-block " << i;
        EXPECT_EQ(audioValue(1), 0.6) << "sub-block " << i;
        loop->pump(); // B's adoption
    }
    EXPECT_EQ(valueOf(p, 0, 0), 0.25);
    EXPECT_EQ(valueOf(p, 0, 1), 0.6);
    EXPECT_EQ(a->getNormValue(), 0.25);
    EXPECT_EQ(b->getNormValue(), 0.6);

    p->removeListener(link);
    ulm::platform::setCurrentMainLoop(previous);
}

TEST_F(ExtParam, TextAndDefaults)
{
    CAudioParam* p = declare(kOutGainName, "gain", "-24", "24", "-6");
    CAudioExtParam* ext = bind(kOutGainName, 0, 0);
    const CAudioParamInfo& info = *p->getInfo();
    const CAudioParamConverter& cvt = converterOf(p);
    auto textOf = [&](double plain) { return text8(cvt.valueToText(info, 0, nullptr, ulm::kParamTextShort, plain)); };

    const double defaultNorm = cvt.plainToNorm(info, 0, p->values().fallbackValues()[0]);
    EXPECT_EQ(ext->getDefaultNormValue(), defaultNorm);
    EXPECT_EQ(text8(ext->getUnitLabel()), "dB");

    EXPECT_EQ(text8(ext->normValueToText(1.7)), textOf(info.getMax(0)));
    EXPECT_EQ(text8(ext->normValueToText(-3.0)), textOf(info.getMin(0)));
    ext->setNormValue(0.6);
    EXPECT_EQ(text8(ext->getValueText()), textOf(cvt.normToPlain(info, 0, 0.6)));
    // A value that is not finite is no position: the text is the stored value's, not an end's.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(text8(ext->normValueToText(v)), textOf(cvt.normToPlain(info, 0, 0.6))) << v;

    // Junk gives the default; a number is read and clamped.
    EXPECT_EQ(ext->textToNormValue(CString("loud")), defaultNorm);
    EXPECT_EQ(ext->textToNormValue(CString("")), defaultNorm);
    EXPECT_EQ(ext->textToNormValue(CString("99")), 1.0);
    EXPECT_NE(ext->textToNormValue(CString("0")), defaultNorm);
    EXPECT_DOUBLE_EQ(ext->textToNormValue(CString("0")), cvt.plainToNorm(info, 0, 1.0));

    // The default of element e is fallback element e, else fallback element 0.
    CAudioParam* bands = declare(kBands, "real", "-10", "10", "-10,10");
    EXPECT_EQ(bind(kBands, 0, 1)->getDefaultNormValue(), 1.0);
    EXPECT_EQ(bind(kBands, 0, 5)->getDefaultNormValue(), 0.0);
    (void)bands;
}

TEST_F(ExtParam, WithoutDeclarationOnlyTheNormalisedValueChanges)
{
    CAudioExtParam* ext = bind(kOutGainName, 0, 0);
    ext->setNormValue(0.3);
    EXPECT_EQ(ext->getNormValue(), 0.3);
    EXPECT_FALSE(ext->getParam()->values().isFormatSet());
    EXPECT_EQ(ext->getDefaultNormValue(), 0.5);
    EXPECT_EQ(ext->textToNormValue(CString("3")), 0.5);
    EXPECT_EQ(text8(ext->getUnitLabel()), "");
    EXPECT_EQ(text8(ext->normValueToText(0.3)), "");
    EXPECT_EQ(text8(ext->getValueText()), "");

    // A string parameter takes no number from the host.
    CAudioParam* named = declare("plugin.name", "text", "0", "1", "Init", ulm::kParamDataString);
    bind("plugin.name", 0, 0)->setNormValue(1.0);
    EXPECT_EQ(text8(named->getStringValue(0, 0)), "Init");
}

TEST_F(ExtParam, ListOrderGivesTheHostIds)
{
    CAudioExtParam* a = bind(kOutGainName, 0, 0);
    CObject* other = nullptr;
    ASSERT_EQ(makeChild(list, "core:object", "note", {}, other), "");
    CAudioExtParam* b = bind(kOutGainName, 0, 1);
    CAudioExtParam* c = bind(kBands, 0, 0);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->entry(0), a);
    EXPECT_EQ(list->entry(1), b);
    EXPECT_EQ(list->entry(2), c);
    EXPECT_EQ(list->entry(3), nullptr);
    EXPECT_EQ(list->entry(-1), nullptr);

    b->destroy();
    other->destroy();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->entry(0), a);
    EXPECT_EQ(list->entry(1), c);

    // More than the inline room.
    for (int i = 0; i < 20; ++i)
        bind(kOutGainName, 0, i);
    EXPECT_EQ(list->count(), 22);
    EXPECT_EQ(list->entry(21)->getElement(), 19);
}

} // namespace
