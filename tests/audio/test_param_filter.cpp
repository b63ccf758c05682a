// Parameter filters: definitions read from "src" and "dst", the count checks of a filter, each kind's values,
// and the product's slope chain run through real parameters of one collector.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamSnapshot.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Audio/ParamFilters/CAudioParamFilterKinds.h"
#include "audio_notice_support.h"
#include "param_filter_support.h"

using namespace filtertest;
using ulm::CAudioParamFilter;
using ulm::CAudioParamFilterDef;
using ulm::SAudioParamChangeContext;

namespace {

using Attributes = std::vector<std::pair<const char*, const char*>>;
using ParamFilter = ConverterTree;

struct DefDeleter
{
    void operator()(CAudioParamFilterDef* def) const { def->destroy(); }
};
using DefPtr = std::unique_ptr<CAudioParamFilterDef, DefDeleter>;

// A definition below the shared root; its init error's first line goes to error.
DefPtr defineFilter(const char* tag, const Attributes& attributes, std::string* error = nullptr)
{
    CAudioParamFilterDef* def = nullptr;
    const std::string e = message(ConverterTree::make<CAudioParamFilterDef>(tag, attributes, &def));
    if (error) *error = e;
    return DefPtr(def);
}

// A filter of the definition, initialised on the names of the collector and attached.
std::unique_ptr<CAudioParamFilter> attach(const CAudioParamFilterDef& def, Params& params)
{
    std::unique_ptr<CAudioParamFilter> filter(def.createFilter());
    EXPECT_EQ(message(filter->init(&def, params.collector.get(), def.getSourceNames(), def.getDestinationNames())),
              "");
    filter->update();
    return filter;
}

TEST_F(ParamFilter, DefinitionSplitsNamesAsWritten)
{
    std::string error;
    DefPtr def = defineFilter("audio:param-filter-bypass-os", {{"src", "a,,b"}, {"dst", " x,"}}, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(textList(def->getSourceNames()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(textList(def->getDestinationNames()), (std::vector<std::string>{" x"}));

    defineFilter("audio:param-filter-slope", {{"dst", "x"}}, &error);
    EXPECT_EQ(error, "No source parameters defined.");
    defineFilter("audio:param-filter-slope", {{"src", ",,"}, {"dst", "x"}}, &error);
    EXPECT_EQ(error, "No source parameters defined.");
    defineFilter("audio:param-filter-invert", {{"src", "a"}}, &error);
    EXPECT_EQ(error, "No destination parameters defined.");
}

TEST_F(ParamFilter, CountChecks)
{
    struct Case
    {
        const char* tag;
        int sources, destinations;
        const char* error;
    };
    const Case cases[] = {
        {"audio:param-filter-slope", 10, 1, "Too many source parameters 10 defined in the param filter."},
        {"audio:param-filter-slope", 9, 9, ""},
        {"audio:param-filter-bypass-os", 1, 1,
         "Not enough source parameters 1 defined in the param filter (required 2)."},
        {"audio:param-filter-invert", 1, 10, "Too many destination parameters 10 defined in the param filter."},
        {"audio:param-filter-bypass-ms", 1, 0,
         "Not enough destination parameters 0 defined in the param filter (required 1)."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.sources) + "/" + std::to_string(c.destinations));
        DefPtr def = defineFilter(c.tag, {{"src", "s"}, {"dst", "d"}});
        ASSERT_TRUE(def);
        Params params;
        std::vector<std::string> sources, destinations;
        for (int i = 0; i < c.sources; ++i)
            sources.push_back("s" + std::to_string(i));
        for (int i = 0; i < c.destinations; ++i)
            destinations.push_back("d" + std::to_string(i));
        std::unique_ptr<CAudioParamFilter> filter(def->createFilter());
        EXPECT_EQ(message(filter->init(def.get(), params.collector.get(), names(sources), names(destinations))),
                  c.error);
        // Names are looked up only once the counts are right; then every one is a parameter.
        EXPECT_EQ(filter->inputs().count(), *c.error ? 0 : c.sources);
        EXPECT_EQ(params.collector->paramCount(), *c.error ? 0u : uint32_t(c.sources + c.destinations));
    }
}

TEST_F(ParamFilter, NamesFollowAliases)
{
    Params params;
    params.collector->addAlias(CString("proc.mode"), CString("oversampling"));
    DefPtr def = defineFilter("audio:param-filter-slope", {{"src", "proc.mode"}, {"dst", "gain"}});
    std::unique_ptr<CAudioParamFilter> filter(def->createFilter());
    ASSERT_EQ(message(filter->init(def.get(), params.collector.get(), def->getSourceNames(),
                                   def->getDestinationNames())),
              "");
    EXPECT_EQ(filter->inputs()[0], params.collector->findParam(CString("oversampling")));
}

TEST_F(ParamFilter, GroupSolo)
{
    struct Case
    {
        std::vector<std::vector<double>> groups;
        double bypass;
    };
    const Case cases[] = {
        {{{0.0}, {0.5}, {0.0}}, 0.0},
        {{{0.0}, {0.0}, {1.0}}, 0.0},
        {{{0.4}, {0.49}}, 1.0},
        {{{}, {}}, 1.0},
        {{{0.0, 1.0}}, 1.0}, // only element 0 of a group is its solo flag
    };
    DefPtr def = defineFilter("audio:param-filter-bypass-group-solo", {{"src", "solo"}, {"dst", "bypass"}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.groups.size());
        Params params;
        CAudioParam* solo = params.make("solo");
        CAudioParam* bypass = params.make("bypass", "real", "0", "1", "0.5");
        auto filter = attach(*def, params);
        EXPECT_EQ(Params::value(bypass), 1.0);
        Params::setGroups(solo, c.groups);
        EXPECT_EQ(Params::value(bypass), c.bypass);
        EXPECT_EQ(bypass->values().groupCount(), 1);
        EXPECT_EQ(bypass->values().elementCount(0), 1);
    }
}

TEST_F(ParamFilter, MidSidePairs)
{
    struct Case
    {
        std::vector<double> pairs;
        double bypass;
    };
    const Case cases[] = {
        {{1, 0, 1}, 0.0}, {{1, 2, 0}, 1.0},  {{-1, -1, 0, 0}, 1.0}, // negative and zero pairs count for nothing
        {{1.5, 2}, 0.0},  {{0.49, 0.4}, 1.0}, {{}, 1.0},
    };
    DefPtr def = defineFilter("audio:param-filter-bypass-ms", {{"src", "ms-pairs"}, {"dst", "ms-bypass"}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pairs.size());
        Params params;
        CAudioParam* pairs = params.make("ms-pairs");
        CAudioParam* bypass = params.make("ms-bypass", "real", "0", "1", "0.5");
        auto filter = attach(*def, params);
        // Group 1 carries the pairs; the result goes to the same group of the output.
        Params::setGroups(pairs, {{}, c.pairs});
        EXPECT_EQ(Params::value(bypass, 1), c.bypass);
        EXPECT_EQ(bypass->values().elementCount(1), 1);
    }
}

TEST_F(ParamFilter, Oversampling)
{
    struct Case
    {
        double k0, k1, bypass;
    };
    const Case cases[] = {{1, 0, 1.0},  {2, 0, 0.0},       {0, 0, 1.0}, {0, 3, 0.0},
                          {1, -1, 0.0}, {1.4, 0.4, 1.0}, {3, 2, 0.0}};
    DefPtr def = defineFilter("audio:param-filter-bypass-os",
                              {{"src", "oversampling,host-mode"}, {"dst", "os-bypass"}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.k0) + "," + std::to_string(c.k1));
        Params params;
        CAudioParam* k0 = params.make("oversampling");
        CAudioParam* k1 = params.make("host-mode");
        CAudioParam* bypass = params.make("os-bypass", "real", "0", "1", "0.5");
        auto filter = attach(*def, params);
        Params::setGroups(k0, {{c.k0}});
        Params::setGroups(k1, {{c.k1}});
        EXPECT_EQ(Params::value(bypass), c.bypass);
    }

    // A change of another group of either input sets nothing.
    Params params;
    CAudioParam* k0 = params.make("oversampling");
    CAudioParam* k1 = params.make("host-mode");
    params.make("os-bypass", "real", "0", "1", "0.5");
    auto filter = attach(*def, params);
    for (CAudioParam* input : {k0, k1})
    {
        ulm::CAudioParamChangeList list;
        input->setValues(change(2, 0, {2.0}, kFloat1, true), nullptr, SAudioParamChangeContext{nullptr, &list, 0});
        int nodes = 0;
        for (auto* node = list.head(); node; node = node->next)
            ++nodes;
        EXPECT_EQ(nodes, 1);
    }
}

// Holds a parameter's lock on another thread while it lives.
class HeldElsewhere
{
public:
    explicit HeldElsewhere(CAudioParam* param)
        : m_holder([this, param] {
              ulm::CRegistryLock lock(param);
              m_held.set_value();
              m_release.get_future().wait();
          })
    {
        m_held.get_future().wait();
    }
    ~HeldElsewhere()
    {
        m_release.set_value();
        m_holder.join();
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    std::promise<void> m_held, m_release;
    std::thread m_holder;
};

// A change of the second input while another thread holds the first: waiting for it could deadlock (that
// thread may be changing the first input and about to wait for the second), so the run is done again once the
// collector's last scope has closed, here by the other thread.
TEST_F(ParamFilter, InputHeldOnAnotherThread)
{
    DefPtr def = defineFilter("audio:param-filter-bypass-os",
                              {{"src", "oversampling,host-mode"}, {"dst", "os-bypass"}});
    Params params;
    CAudioParam* k0 = params.make("oversampling", "real", "-100", "100", "1");
    CAudioParam* k1 = params.make("host-mode");
    CAudioParam* bypass = params.make("os-bypass", "real", "0", "1", "0.5");
    auto filter = attach(*def, params);
    ASSERT_EQ(Params::value(bypass), 1.0);

    {
        HeldElsewhere held(k0);
        Params::setGroups(k1, {{-1.0}});
        EXPECT_EQ(Params::value(k1), -1.0);
        EXPECT_EQ(Params::value(bypass), 1.0);
    }
    // k0 = 1 with k1 = -1 is not bypassed.
    EXPECT_EQ(Params::value(bypass), 0.0);

    // Later changes run at once again.
    Params::setGroups(k1, {{0.0}});
    EXPECT_EQ(Params::value(bypass), 1.0);
}

// Output = input 0 + input 1, element by element.
struct SumFilter : CAudioParamFilter
{
    int32_t getInputCount() const override { return 2; }
    int32_t getOutputCount() const override { return 1; }
    int32_t mapValue(const ulm::SAudioParamFilterView* inputs, int32_t, int32_t g, int32_t e, double* out) override
    {
        out[0] = inputs[0].valueAt(g, e) + inputs[1].valueAt(g, e);
        return 1;
    }
};

// A run put off on the audio thread whose call the full notice queue refused: the next run asks for it again,
// and runs put off later are posted as before.
TEST_F(ParamFilter, RunPutOffByAnotherThreadWhoseCallAFullAudioQueueRefusedIsAskedForAgain)
{
    Params params;
    CAudioParam* a = params.make("a");
    CAudioParam* b = params.make("b");
    CAudioParam* sum = params.make("sum");
    SumFilter filter;
    ASSERT_EQ(message(filter.init(nullptr, params.collector.get(), names({"a", "b"}), names({"sum"}))), "");
    filter.update();
    CAudioParamCollector& collector = *params.collector;
    auto setWhileAIsHeld = [&](int32_t group, double value) {
        HeldElsewhere held(a);
        ulm::CAudioEnv::CAudioThreadScope audio;
        b->setValues(change(group, 0, {value}, kFloat1, true));
    };

    const int32_t filled = noticetest::fillAudioNotices(collector);
    setWhileAIsHeld(1, 5.0);
    EXPECT_EQ(collector.drainAudioNotices(), filled) << "the put-off run's call was refused";
    EXPECT_NE(Params::value(sum, 1), 5.0);

    // A run of another group that is not put off; the refused one follows when its scope closes.
    b->setValues(change(0, 0, {2.0}, kFloat1, true));
    EXPECT_EQ(Params::value(sum, 0), 2.0);
    EXPECT_EQ(Params::value(sum, 1), 5.0);

    setWhileAIsHeld(1, 7.0);
    EXPECT_EQ(Params::value(sum, 1), 5.0);
    EXPECT_EQ(collector.drainAudioNotices(), 1);
    EXPECT_EQ(Params::value(sum, 1), 7.0);
}

// Both inputs changed on two threads at once: no deadlock, and the output follows the last values.
TEST_F(ParamFilter, ConcurrentInputChanges)
{
    DefPtr def = defineFilter("audio:param-filter-bypass-os",
                              {{"src", "oversampling,host-mode"}, {"dst", "os-bypass"}});
    Params params;
    CAudioParam* k0 = params.make("oversampling");
    CAudioParam* k1 = params.make("host-mode");
    CAudioParam* bypass = params.make("os-bypass", "real", "0", "1", "0.5");
    auto filter = attach(*def, params);
    auto run = [](CAudioParam* param) {
        for (int i = 0; i < 300; ++i)
            Params::setGroups(param, {{double(i % 3)}});
    };
    std::thread t0(run, k0), t1(run, k1);
    t0.join();
    t1.join();
    Params::setGroups(k1, {{0.0}});
    EXPECT_EQ(Params::value(bypass), 0.0); // k0 = 2 (299 % 3), k1 = 0
}

TEST_F(ParamFilter, SlopeGain)
{
    DefPtr def = defineFilter("audio:param-filter-slope", {{"src", "slope"}, {"dst", "gain"}});
    Params params;
    CAudioParam* slope = params.make("slope");
    CAudioParam* gain = params.make("gain", "real", "0", "1000");
    auto filter = attach(*def, params);
    for (auto [v, expected] : {std::pair{0.0, 1.0}, {4.0, 10.0}, {-4.0, 0.1}, {2.0, std::sqrt(10.0)}})
    {
        Params::setGroups(slope, {{v}});
        EXPECT_NEAR(Params::value(gain), expected, expected * 1e-12) << v;
    }
    // Every element of the change, and the set-length change's full length.
    Params::setGroups(slope, {{0.0, 4.0, -4.0}});
    ASSERT_EQ(gain->values().elementCount(0), 3);
    EXPECT_NEAR(gain->values().groupValues(0)[2], 0.1, 1e-13);
}

TEST_F(ParamFilter, Invert)
{
    // With division: 1/x, and no value for 0.
    {
        DefPtr def =
            defineFilter("audio:param-filter-invert", {{"src", "x"}, {"dst", "y"}, {"is-division", "true"}});
        Params params;
        CAudioParam* x = params.make("x", "real", "-100", "100", "1");
        CAudioParam* y = params.make("y");
        auto filter = attach(*def, params);
        Params::setGroups(x, {{4.0}});
        EXPECT_EQ(Params::value(y), 0.25);
        Params::setGroups(x, {{0.0}});
        EXPECT_EQ(Params::value(y), 0.25);
        EXPECT_TRUE(std::isfinite(y->values().fallbackValues()[0]));
    }
    // Without: mirrored in the converter's normalised range.
    DefPtr def =
        defineFilter("audio:param-filter-invert", {{"src", "x"}, {"dst", "y"}, {"is-division", "false"}});
    Params params;
    CAudioParam* x = params.make("x", "gain", "-48", "48");
    CAudioParam* y = params.make("y", "gain", "-48", "48");
    auto filter = attach(*def, params);
    const CAudioParamInfo& info = *x->getInfo();
    Params::setGroups(x, {{info.getMax(0)}});
    EXPECT_NEAR(Params::value(y), info.getMin(0), info.getMin(0) * 1e-9);
    Params::setGroups(x, {{info.getMin(0)}});
    EXPECT_NEAR(Params::value(y), info.getMax(0), info.getMax(0) * 1e-9);
}

// "comp-params.hislope" -> slope -> "hislope-gain" -> invert -> "hislope-outgain".
TEST_F(ParamFilter, SlopeChainRunsWithTheSourceChange)
{
    DefPtr slopeDef =
        defineFilter("audio:param-filter-slope", {{"src", "comp-params.hislope"}, {"dst", "hislope-gain"}});
    DefPtr invertDef =
        defineFilter("audio:param-filter-invert",
               {{"src", "hislope-gain"}, {"dst", "hislope-outgain"}, {"is-division", "false"}});
    Params params;
    CAudioParam* hislope = params.make("comp-params.hislope", "real", "-10", "10", "0", 0, true);
    CAudioParam* gain = params.make("hislope-gain", "gain", "-48", "48", "0", 0, true);
    CAudioParam* outgain = params.make("hislope-outgain", "gain", "-48", "48", "0", 0, true);
    auto slope = attach(*slopeDef, params);
    auto invert = attach(*invertDef, params);
    EXPECT_EQ(hislope->filterCount(), 1);
    EXPECT_EQ(gain->filterCount(), 1);

    // One change, collected: all three in the caller's list in order, only the source in the undo record.
    ulm::CAudioParamChangeList list;
    ulm::CAudioParamSnapshot undo;
    hislope->setValues(change(0, 0, {4.0}, kFloat1, true), nullptr, SAudioParamChangeContext{&undo, &list, 0});
    std::vector<CAudioParam*> order;
    for (auto* node = list.head(); node; node = node->next)
        order.push_back(node->param);
    EXPECT_EQ(order, (std::vector<CAudioParam*>{hislope, gain, outgain}));
    EXPECT_EQ(undo.entries().count(), 1u);
    EXPECT_NE(undo.findEntry(CString("comp-params.hislope")), nullptr);
    EXPECT_NEAR(Params::value(gain), 10.0, 1e-11);
    EXPECT_NEAR(Params::value(outgain), 0.1, 1e-12);

    // Direct: the outputs reach their audio-side values at once.
    hislope->setValues(change(0, 0, {-4.0}, kFloat1, true), nullptr, SAudioParamChangeContext{nullptr, nullptr, 1});
    EXPECT_NEAR(gain->audioValues().getElementValue(0, 0, 0.0), 0.1, 1e-13);
    EXPECT_NEAR(outgain->audioValues().getElementValue(0, 0, 0.0), 10.0, 1e-9);

    // Deleted filters leave their inputs: changes of the source reach nothing.
    slope.reset();
    invert.reset();
    EXPECT_EQ(hislope->filterCount(), 0);
    EXPECT_EQ(gain->filterCount(), 0);
    Params::setGroups(hislope, {{0.0}});
    EXPECT_NEAR(Params::value(gain), 0.1, 1e-13);
}

} // namespace
