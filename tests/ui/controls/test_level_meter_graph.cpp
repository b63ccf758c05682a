// The level-meter graph: its time labels, the samples it stores from its listeners, the time base that maps packet
// times onto the frame clock, the curves it hands to the exchange, its pictures and the pointer read-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CValueList.h"
#include "Other/CBrush.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CLevelMeterGraph.h"
#include "controls_fixture.h"
#include "view_paint_scene.h"

using namespace ulm;
using uitest::Node;

namespace {

constexpr const char* kSource = "plugin.modMain.modMeterGR";

struct Packet
{
    uint32_t channel = 0;
    double rms = 0.0;
    double peak = 0.0;
    double time = 0.0;
    uint32_t band = 0;
};

struct LevelMeterGraph : controltest::ControlsFixture
{
    // A 200 x 100 graph "ui.root.graph" at the window's origin with listeners "l0" and "l1", the range "ui.range"
    // (-60 ... 0 dB unless range says otherwise), the label list "ui.time-values" and the read-outs "ui.gain"
    // and "ui.time"; attrs override the description's usual settings. The curve colours carry the views'
    // "Panel" prefix, the grid's is named absolutely.
    CLevelMeterGraph* open(Node::Attrs attrs = {}, Node::Attrs range = {}, Node::Attrs listenerAttrs = {},
                           int listenerCount = 2)
    {
        attrs = withDefaults(Node{"", "", std::move(attrs)},
                             {{"combo-mode", "rms"},
                              {"combo-mode-peak", "max"},
                              {"min-max", "ui.range"},
                              {"is-waveform", "false"},
                              {"fill-mode", ""},
                              {"graph-period", "4.0"},
                              {"graph-period-shift", "0.06"},
                              {"brush-size", "1.5"},
                              {"ruler-timeline-values", "ui.time-values"},
                              {"export-gain", "ui.gain"},
                              {"export-time", "ui.time"},
                              {"placement", "overlay"},
                              {"width", "200"},
                              {"height", "100"}})
                    .attrs;
        range = withDefaults(Node{"", "", std::move(range)},
                             {{"min", "-60"}, {"max", "0"}, {"is-log", "false"}, {"scale-power", "1"}})
                    .attrs;
        std::vector<Node> listeners;
        for (int i = 0; i < listenerCount; ++i)
            listeners.push_back(withDefaults(
                Node{"ui:level-meter-listener", ("l" + std::to_string(i)).c_str(), listenerAttrs},
                {{"viz-name", kSource}, {"inactive-timeout", "0"}, {"init-band-count", "1"}}));
        std::vector<Node> colours = {painttest::sceneColour("GraphLines", "a0a8b0"),
                                     painttest::sceneColour("PanelGraph", "c02020"),
                                     painttest::sceneColour("PanelGraph2", "2040c0"),
                                     painttest::sceneColour("PanelWaveform", "20a040"),
                                     painttest::sceneColour("PanelWaveform2", "d08020")};
        Node tree = renderedWindow({Node{"ui:level-meter-graph", "graph", attrs, listeners}}, {}, colours);
        std::vector<Node>& ui = tree.kids.at(0).kids;
        ui.insert(ui.begin(), {Node{"ui:min-max", "range", range}, Node{"ui:value-list-manual", "time-values"},
                               Node{"core:object", "gain", {{"is-hidden", "true"}}},
                               Node{"core:object", "time", {{"is-hidden", "true"}}}});
        if (!load(tree))
            return nullptr;
        layout();
        graph = view<CLevelMeterGraph>("ui.root.graph");
        shared = view<CWindowSharedData>("ui.window-shared-data");
        now();
        return graph && shared ? graph : nullptr;
    }

    CLevelMeterListener* listener(int i) const
    {
        return view<CLevelMeterListener>(("ui.root.graph.l" + std::to_string(i)).c_str());
    }
    // A meter packet of this instance to listener i.
    void send(int i, const Packet& p)
    {
        CAudioVizDataMeter meter;
        meter.channel = p.channel;
        meter.band = p.band;
        meter.time = p.time;
        meter.value1 = p.rms;
        meter.value2 = p.peak;
        listener(i)->onVizPacket(CString(kSource), meter);
    }
    // Moves the clock, and the frame time with it, as a paint starting then stamps it.
    void advance(double seconds)
    {
        loop->advance(uint64_t(std::llround(seconds * 1e9)));
        now();
    }
    void now() { shared->updateFrameTime(); }
    double frameTime() const { return shared->frameTime; }

    std::vector<std::string> labels() const
    {
        std::vector<std::string> out;
        for (const CString* s : view<CValueList>("ui.time-values")->getValues())
            out.push_back(ulm_test::text8(*s));
        return out;
    }
    const SVizGraphHistory& history(int i) const { return *graph->getHistories()[i]; }
    std::string attr(const char* path, const char* name) const
    {
        return ulm_test::text8(view<CObject>(path)->getAttrString(name));
    }
    // The pointer at (x, y) pixels of the graph.
    void pointAt(double x, double y)
    {
        CAttributeMap arguments;
        arguments.getOrAdd("x").setDouble(x);
        arguments.getOrAdd("y").setDouble(y);
        CError* e = graph->onMouseMove(arguments);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }
    // Sets the range's values as the description would.
    void setRange(const char* name, const char* value) { EXPECT_EQ(set(view<CObject>("ui.range"), name, value), ""); }

    CLevelMeterGraph* graph = nullptr;
    CWindowSharedData* shared = nullptr;
};

double dbFraction(double linear)
{
    return (CLevelMeterListener::toDb(linear) + 60.0) / 60.0;
}

// ---- Set-up, labels and period

TEST_F(LevelMeterGraph, SetUpLabelsAndColourSlots)
{
    ASSERT_NE(open({{"fill-mode", "bottom"}}), nullptr) << lastError;
    EXPECT_EQ(labels(), (std::vector<std::string>{"0.0", "-0.5", "-1.0", "-1.5", "-2.0", "-2.5", "-3.0", "-3.5",
                                                  "-4.0"}));
    ASSERT_EQ(graph->getHistories().count(), 2);
    EXPECT_EQ(graph->getLastTimes().count(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(history(i).period, 4.0);
        EXPECT_EQ(history(i).shift, 0.06);
        EXPECT_TRUE(history(i).resized);
    }
    EXPECT_EQ(graph->getFillMode(), 2);
    EXPECT_FALSE(graph->isActive());
    ASSERT_NE(graph->getColors(), nullptr);
    graph->prepareForPaint(emptyString());
    EXPECT_EQ(CView::getStateColor(graph->getColors(), 0), paletteColour("GraphLines"));
    EXPECT_EQ(CView::getStateColor(graph->getColors(), 1), paletteColour("PanelGraph"));
    EXPECT_EQ(CView::getStateColor(graph->getColors(), 2), paletteColour("PanelGraph2"));

    ASSERT_NE(open({{"is-waveform", "true"}}), nullptr) << lastError;
    graph->prepareForPaint(emptyString());
    EXPECT_EQ(CView::getStateColor(graph->getColors(), 1), paletteColour("PanelWaveform2"));
    EXPECT_EQ(CView::getStateColor(graph->getColors(), 2), paletteColour("PanelWaveform"));
}

TEST_F(LevelMeterGraph, AttributeChanges)
{
    ASSERT_NE(open(), nullptr) << lastError;
    const auto settle = [&] {
        for (int i = 0; i < 2; ++i)
            const_cast<SVizGraphHistory&>(history(i)).resized = false;
    };
    settle();
    EXPECT_EQ(set(graph, "graph-period", "1.2"), "");
    EXPECT_EQ(labels(), (std::vector<std::string>{"0.0", "-0.5", "-1.0"}));
    EXPECT_TRUE(history(0).resized && history(1).resized);
    EXPECT_EQ(history(1).period, 1.2);

    // The same shift changes nothing; another marks every history.
    settle();
    EXPECT_EQ(set(graph, "graph-period-shift", "0.06"), "");
    EXPECT_FALSE(history(0).resized || history(1).resized);
    EXPECT_EQ(set(graph, "graph-period-shift", "0.1"), "");
    EXPECT_TRUE(history(0).resized && history(1).resized);
    EXPECT_EQ(history(0).shift, 0.1);

    // Text that is not a number is a period of 0: only "now".
    EXPECT_EQ(set(graph, "graph-period", "soon"), "");
    EXPECT_EQ(graph->getPeriod(), 0.0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"0.0"}));
    // A period no display shows is cut at a bounded label count instead of filling memory.
    EXPECT_EQ(set(graph, "graph-period", "1e12"), "");
    EXPECT_EQ(int32_t(labels().size()), CLevelMeterGraph::kMaxTimeLabels);
    EXPECT_EQ(set(graph, "graph-period", "inf"), "");
    EXPECT_EQ(graph->getPeriod(), 0.0);

    ASSERT_NE(open({{"graph-period", "nan"}, {"graph-period-shift", "inf"}}), nullptr) << lastError;
    EXPECT_EQ(graph->getPeriod(), 0.0);
    EXPECT_EQ(graph->getPeriodShift(), 0.0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"0.0"}));

    const std::pair<const char*, int32_t> modes[] = {{"top", 1}, {"bottom", 2}, {"Top", 0}, {"", 0}, {"left", 0}};
    for (const auto& [text, mode] : modes)
    {
        EXPECT_EQ(set(graph, "fill-mode", text), "");
        EXPECT_EQ(graph->getFillMode(), mode) << text;
    }
}

TEST_F(LevelMeterGraph, TimeLabelsRoundHalfAway)
{
    const auto texts = [](double period) {
        std::vector<std::string> out;
        for (const CString* s : CLevelMeterGraph::timeLabels(period))
            out.push_back(ulm_test::text8(*s));
        return out;
    };
    EXPECT_EQ(texts(1.25), (std::vector<std::string>{"0.0", "-0.5", "-1.0"}));
    // -0.75 x 10 rounds away from zero.
    EXPECT_EQ(texts(0.75), (std::vector<std::string>{"0.0", "-0.5"}));
    EXPECT_EQ(texts(0.5), (std::vector<std::string>{"0.0", "-0.5"}));
    EXPECT_TRUE(texts(-1.0).empty());
    EXPECT_TRUE(texts(std::nan("")).empty());
}

// ---- Intake

TEST_F(LevelMeterGraph, LevelSamplesShareTheirTimeStamp)
{
    struct Case
    {
        Node::Attrs attrs;
        bool inverted;
    };
    for (const Case& c : {Case{{}, false}, Case{{{"is-inverted", "true"}}, true}})
    {
        ASSERT_NE(open(c.attrs), nullptr) << lastError;
        send(0, {0, 0.5, 0.8, 7.0});
        send(0, {1, 0.25, 0.9, 7.0});
        send(1, {0, 0.1, 0.2, 7.02});
        ASSERT_EQ(history(0).samples.count(), 1u);
        const auto* entry = history(0).samples.findValue(7.0);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->count(), 2);
        // Each sample: the quietest channel's level and the loudest channel's peak of the listener so far.
        const double expected[2][3] = {{0, dbFraction(0.5), dbFraction(0.8)}, {1, dbFraction(0.25), dbFraction(0.9)}};
        for (int k = 0; k < 2; ++k)
        {
            const SVizGraphHistory::STriple& s = (*entry)[k];
            EXPECT_EQ(s.band, int32_t(expected[k][0]));
            EXPECT_DOUBLE_EQ(s.first, c.inverted ? 1.0 - expected[k][1] : expected[k][1]);
            EXPECT_DOUBLE_EQ(s.second, c.inverted ? 1.0 - expected[k][2] : expected[k][2]);
        }
        EXPECT_EQ(history(0).lastTime, 7.0);
        EXPECT_EQ(history(1).lastTime, 7.02);
        EXPECT_EQ(graph->getLastTimes()[1], 7.02);
        EXPECT_TRUE(graph->isActive());
        EXPECT_DOUBLE_EQ(graph->getLastReceive(), frameTime());
    }
}

TEST_F(LevelMeterGraph, RawSamplesInDecibelsWithoutInversion)
{
    ASSERT_NE(open({{"is-inverted", "true"}}, {}, {{"is-raw-mode", "true"}}), nullptr) << lastError;
    send(0, {0, 0.5, 0.25, 3.0});
    const auto* entry = history(0).samples.findValue(3.0);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->count(), 1);
    EXPECT_DOUBLE_EQ((*entry)[0].first, dbFraction(0.5));
    EXPECT_DOUBLE_EQ((*entry)[0].second, dbFraction(0.25));
}

TEST_F(LevelMeterGraph, RangeShapesTheFractions)
{
    struct Case
    {
        Node::Attrs attrs;
        Node::Attrs range;
        double level; // linear, as rms and peak
        double fraction;
    };
    const double db = CLevelMeterListener::toDb(0.5);
    const Node::Attrs linear = {{"is-raw-data", "true"}};
    const Case cases[] = {
        {{}, {{"scale-power", "2"}}, 0.5, std::pow((db + 60.0) / 60.0, 2.0)},
        // Below the range: no power of a negative position.
        {{}, {{"scale-power", "2"}}, 1e-6, 0.0},
        {linear, {{"min", "0.01"}, {"max", "1"}, {"is-log", "true"}}, 0.5, std::log(50.0) / std::log(100.0)},
        {linear, {{"min", "-10"}, {"max", "1"}, {"is-log", "true"}}, 0.5, 0.0},
        {{}, {{"min", "-6"}, {"max", "-6"}}, 0.5, 0.0},
        // Silence has no place on a log scale.
        {linear, {{"min", "0.01"}, {"max", "1"}, {"is-log", "true"}}, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(open(c.attrs, c.range, {}, 1), nullptr) << lastError;
        send(0, {0, c.level, c.level, 1.0});
        const auto* entry = history(0).samples.findValue(1.0);
        ASSERT_NE(entry, nullptr);
        EXPECT_DOUBLE_EQ((*entry)[0].first, c.fraction) << c.range[0].first << " " << c.level;
    }
}

TEST_F(LevelMeterGraph, ResetClearsOneHistoryAtOnce)
{
    ASSERT_NE(open(), nullptr) << lastError;
    send(0, {0, 0.5, 0.5, 1.0});
    send(1, {0, 0.5, 0.5, 1.0});
    const_cast<SVizGraphHistory&>(history(0)).resized = false;
    listener(0)->reset();
    EXPECT_EQ(history(0).samples.count(), 0u);
    EXPECT_TRUE(history(0).resized);
    EXPECT_EQ(history(1).samples.count(), 1u);
    EXPECT_FALSE(graph->isActive());
    // A reset of an index the graph has no history for touches none.
    graph->onListenerLevels(5, -1, 0.0);
    graph->onListenerLevels(5, 0, 2.0);
    EXPECT_EQ(history(1).samples.count(), 1u);
}

// ---- Time base

struct Stream
{
    LevelMeterGraph& f;
    double dataTime = 100.0;
    // Data every 20 ms and a paint every 25 ms for the given time; the offsets seen after each paint.
    std::vector<double> run(double seconds)
    {
        std::vector<double> offsets;
        double nextData = 0.0, nextPaint = 0.0;
        const double step = 0.005;
        for (double t = 0.0; t < seconds; t += step)
        {
            if (t >= nextData - 1e-9)
            {
                f.send(0, {0, 0.5, 0.5, dataTime});
                dataTime += 0.02;
                nextData += 0.02;
            }
            if (t >= nextPaint - 1e-9)
            {
                EXPECT_TRUE(f.graph->preparePaint());
                offsets.push_back(f.graph->getTimeOffset());
                EXPECT_NEAR(f.graph->getDisplayTime(), f.frameTime() - f.graph->getTimeOffset(), 1e-12);
                nextPaint += 0.025;
            }
            f.advance(step);
        }
        return offsets;
    }
};

TEST_F(LevelMeterGraph, DisplayTimeFollowsThePaintClock)
{
    ASSERT_NE(open(), nullptr) << lastError;
    advance(10.0);
    Stream stream{*this};
    const std::vector<double> offsets = stream.run(2.0);
    ASSERT_GT(offsets.size(), 70u);
    // Synchronised at the first paint, then kept: the curve moves with the clock.
    for (double offset : offsets)
        EXPECT_EQ(offset, offsets.front());
    EXPECT_NEAR(offsets.front(), frameTime() - 2.0 - 100.0, 0.03);
}

TEST_F(LevelMeterGraph, DataClockJumpsResynchronise)
{
    struct Case
    {
        double jump;      // of the data clock
        double pause;     // before the paint that sees it
        bool resynchronised;
    };
    const Case cases[] = {
        {0.05, 0.0, false}, // within the period shift
        {0.1, 0.0, true},
        {-0.1, 0.0, true},
        {0.3, 0.1, false}, // data paused longer than the shift: 0.5 s of tolerance
        {0.7, 0.1, true},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(open(), nullptr) << lastError;
        Stream stream{*this};
        stream.run(0.5);
        const double before = graph->getTimeOffset();
        stream.dataTime += c.jump;
        send(0, {0, 0.5, 0.5, stream.dataTime});
        advance(c.pause);
        graph->preparePaint();
        if (c.resynchronised)
            EXPECT_NEAR(graph->getTimeOffset(), before - c.jump + c.pause, 0.03) << c.jump << " " << c.pause;
        else
            EXPECT_EQ(graph->getTimeOffset(), before) << c.jump << " " << c.pause;
    }
}

TEST_F(LevelMeterGraph, IdleAfterAQuarterSecondUnlessFrozen)
{
    ASSERT_NE(open(), nullptr) << lastError;
    Stream stream{*this};
    stream.run(0.5);
    send(0, {0, 0.5, 0.5, stream.dataTime});
    advance(0.24);
    graph->preparePaint();
    EXPECT_TRUE(graph->isActive());
    EXPECT_GT(history(0).recordCount, 0);
    advance(0.02);
    graph->preparePaint();
    EXPECT_FALSE(graph->isActive());
    // Idle: nothing painted, whatever the histories still hold.
    controltest::Canvas canvas(300, 200);
    prepareAndPaint({graph}, canvas);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x)
            ASSERT_EQ(canvas.at(x, y), controltest::kWhite) << x << "," << y;
    // The next packet wakes it.
    send(0, {0, 0.5, 0.5, stream.dataTime});
    EXPECT_TRUE(graph->isActive());

    // Frozen: the curve stands still for as long as it lasts.
    stream.run(0.5);
    listener(1)->setFrozen(true);
    const double shown = graph->getDisplayTime();
    for (int k = 0; k < 20; ++k)
    {
        advance(0.05);
        graph->preparePaint();
    }
    EXPECT_TRUE(graph->isActive());
    EXPECT_EQ(graph->getDisplayTime(), shown);
    listener(1)->setFrozen(false);
    graph->preparePaint();
    EXPECT_FALSE(graph->isActive());
}

TEST_F(LevelMeterGraph, RepaintsOnRenderTicksWhileActive)
{
    ASSERT_NE(open(), nullptr) << lastError;
    const auto dirtyAfter = [&](const std::function<void()>& step) {
        graph->isWholeDirty = false;
        step();
        return graph->isWholeDirty;
    };
    // Idle: the window's ticks leave it alone.
    EXPECT_FALSE(dirtyAfter([&] { uitest::ViewFixture::frame(0.025); }));
    send(0, {0, 0.5, 0.5, 1.0});
    EXPECT_TRUE(dirtyAfter([&] { uitest::ViewFixture::frame(0.025); }));
    // A new range repaints at any time.
    listener(0)->reset();
    EXPECT_FALSE(dirtyAfter([&] { uitest::ViewFixture::frame(0.025); }));
    EXPECT_TRUE(dirtyAfter([&] { setRange("max", "6"); }));
}

// ---- Drawing

// Four seconds of data every 20 ms on the frame clock, level(k) and peak(k) per packet k of listener i; then the
// frame prepared at the time of the last packet.
void fill(LevelMeterGraph& f, int listeners, double (*level)(int, int), double (*peak)(int, int))
{
    for (int k = 0; k <= 200; ++k)
    {
        for (int i = 0; i < listeners; ++i)
            f.send(i, {0, level(i, k), peak(i, k), 50.0 + 0.02 * k});
        if (k < 200) f.advance(0.02);
    }
}

double swell(int i, int k)
{
    return std::pow(10.0, (-30.0 + 18.0 * std::sin(0.05 * k + 1.7 * i) - 8.0 * i) / 20.0);
}
double swellPeak(int i, int k)
{
    return swell(i, k) * 2.5;
}

TEST_F(LevelMeterGraph, CurvesTakeTheSlotColoursAndTheBrush)
{
    struct Case
    {
        Node::Attrs attrs;
        const char* first;
        const char* other;
        int records; // of each history: the fill, then one line or two
    };
    const Case cases[] = {
        {{}, "PanelGraph", "PanelGraph2", 1},
        {{{"fill-mode", "bottom"}}, "PanelGraph", "PanelGraph2", 2},
        {{{"is-waveform", "true"}, {"fill-mode", "top"}}, "PanelWaveform2", "PanelWaveform", 3},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(open(c.attrs), nullptr) << lastError;
        fill(*this, 2, swell, swellPeak);
        controltest::Canvas canvas(300, 200);
        prepareAndPaint({graph}, canvas);
        ASSERT_EQ(graph->getBrush(), &CBrush::getCached(1.5));
        for (int i = 0; i < 2; ++i)
        {
            const SVizGraphHistory& h = history(i);
            const CColor* colour = paletteColour(i == 0 ? c.first : c.other);
            ASSERT_EQ(h.recordCount, c.records) << c.first << " " << i;
            for (int r = 0; r < h.recordCount; ++r)
            {
                const CGraphDrawRecord& record = h.records[r];
                const bool isFill = r == 0 && c.records != 1 && record.brush == nullptr;
                EXPECT_EQ(record.color, colour);
                EXPECT_EQ(record.entryIndex, 255u);
                EXPECT_DOUBLE_EQ(record.opacity, isFill ? 0.5 * colour->opacity() : 1.0);
                if (!isFill)
                {
                    EXPECT_EQ(record.brush, graph->getBrush());
                }
            }
        }
        // A waveform fills towards the middle whatever "top" asks: one area between the two curves.
        if (c.records == 3)
        {
            EXPECT_TRUE(history(0).records[0].twoCurve);
        }
    }

    // The brush follows the window's scale.
    scaleTo(2.0);
    graph->preparePaint();
    EXPECT_EQ(graph->getBrush(), &CBrush::getCached(3.0));
}

TEST_F(LevelMeterGraph, ScrollsWithTheFrameClock)
{
    ASSERT_NE(open(), nullptr) << lastError;
    fill(*this, 1, swell, swellPeak);
    graph->preparePaint();
    // The right edge lags the newest packet by the period shift (3 of 200 pixels over 4 s): packet k of time
    // 50 + 0.02 k lies at x = k + 3, the walk ending at the first one past the edge.
    const SVizGraphHistory& h = history(0);
    ASSERT_EQ(h.lineCount, 199);
    EXPECT_EQ(h.lineUpper[198].x, 201.0);
    EXPECT_EQ(h.lineUpper[197].x, 200.0);
    EXPECT_EQ(h.lineUpper[0].x, 3.0);
    // A tenth of a second later without new data the curve has moved 5 pixels left.
    advance(0.1);
    graph->preparePaint();
    EXPECT_EQ(h.lineUpper[197].x, 195.0);
}

TEST_F(LevelMeterGraph, Picture)
{
    ASSERT_NE(open(), nullptr) << lastError;
    fill(*this, 2, swell, swellPeak);
    controltest::Canvas canvas(220, 120);
    prepareAndPaint({graph}, canvas);
    // Grid lines every half second in the grid colour, once: the first curve crosses them unbroken.
    int gridColumns = 0;
    for (int32_t x = 0; x < 200; ++x)
        gridColumns += canvas.at(x, 0) == ink("GraphLines", 255) && canvas.at(x, 99) == ink("GraphLines", 255);
    EXPECT_GE(gridColumns, 8);
    EXPECT_LE(gridColumns, 9);
    controltest::expectGolden("level-meter-graph", canvas);
}

TEST_F(LevelMeterGraph, WaveformPicture)
{
    ASSERT_NE(open({{"is-waveform", "true"}, {"fill-mode", "top"}}), nullptr) << lastError;
    fill(*this, 1, swell, swellPeak);
    controltest::Canvas canvas(220, 120);
    prepareAndPaint({graph}, canvas);
    controltest::expectGolden("level-meter-graph-waveform", canvas);
}

// ---- Pointer read-outs

TEST_F(LevelMeterGraph, PointerReadOuts)
{
    struct Case
    {
        Node::Attrs attrs;
        Node::Attrs range;
        double x, y;
        const char* gain;
        const char* time;
    };
    const Node::Attrs waveform = {{"is-waveform", "true"}};
    const Case cases[] = {
        {{}, {}, 100, 0, "0.0", "-2.0"},
        {{}, {}, 0, 100, "-60.0", "-4.0"},
        {{}, {}, 200, 50, "-30.0", "0.0"},
        {{}, {{"min", "0"}, {"max", "10"}}, 150, 25, "7.5", "-1.0"},
        // The middle of a waveform is the minimum, its edges the maximum.
        {waveform, {}, 10, 50, "-60.0", "-3.8"},
        {waveform, {}, 10, 0, "0.0", "-3.8"},
        {waveform, {}, 10, 100, "0.0", "-3.8"},
        {waveform, {}, 10, 75, "-30.0", "-3.8"},
        {{}, {{"min", "1"}, {"max", "100"}, {"is-log", "true"}}, 0, 50, "10.0", "-4.0"},
        {{}, {{"min", "0"}, {"max", "100"}, {"is-log", "true"}}, 0, 50, "0.0", "-4.0"},
        {{}, {{"min", "-5"}, {"max", "100"}, {"is-log", "true"}}, 0, 50, "-5.0", "-4.0"},
        {{}, {{"min", "0"}, {"max", "10"}, {"scale-power", "2"}}, 0, 75, "5.0", "-4.0"},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(open(c.attrs, c.range), nullptr) << lastError;
        EXPECT_TRUE(view<CObject>("ui.gain")->getAttrBool("is-hidden"));
        pointAt(c.x, c.y);
        EXPECT_EQ(attr("ui.gain", "title"), c.gain) << c.x << "," << c.y;
        EXPECT_EQ(attr("ui.time", "title"), c.time) << c.x << "," << c.y;
        EXPECT_FALSE(view<CObject>("ui.gain")->getAttrBool("is-hidden"));
        EXPECT_FALSE(view<CObject>("ui.time")->getAttrBool("is-hidden"));
        CError* e = graph->onMouseExit();
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        EXPECT_TRUE(view<CObject>("ui.gain")->getAttrBool("is-hidden"));
        EXPECT_TRUE(view<CObject>("ui.time")->getAttrBool("is-hidden"));
    }
}

TEST_F(LevelMeterGraph, ReadOutsThatCannotShow)
{
    // A read-out that does not resolve is skipped; the other still shows.
    ASSERT_NE(open({{"export-gain", "ui.nowhere"}}), nullptr) << lastError;
    pointAt(100, 50);
    EXPECT_EQ(attr("ui.time", "title"), "-2.0");
    EXPECT_EQ(attr("ui.gain", "title"), "");
    CError* e = graph->onMouseExit();
    EXPECT_EQ(e, nullptr) << uitest::errorText(e);
    CError::release(e);
    EXPECT_TRUE(view<CObject>("ui.time")->getAttrBool("is-hidden"));

    // A graph without height shows no level; without width no time.
    ASSERT_NE(open({{"height", "0"}}), nullptr) << lastError;
    pointAt(100, 0);
    EXPECT_EQ(attr("ui.gain", "title"), "");
    EXPECT_TRUE(view<CObject>("ui.gain")->getAttrBool("is-hidden"));
    EXPECT_EQ(attr("ui.time", "title"), "-2.0");
    ASSERT_NE(open({{"width", "0"}}), nullptr) << lastError;
    pointAt(0, 50);
    EXPECT_EQ(attr("ui.time", "title"), "");
    EXPECT_EQ(attr("ui.gain", "title"), "-30.0");
}

} // namespace
