// The meter area of the product's editor with audio running through the instance: a steady sine lights the
// input meter to the level its meter module reports, with the peak marker at the reported peak; the output
// meter and the output/input difference follow; freezing holds the bars until the channel group changes; a drag
// on a meter moves the threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioVizCollector.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CViewColorSlot.h"
#include "UI/Controls/CGraphLogLines.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CLevelMeterGraph.h"
#include "UI/Controls/CRuler.h"
#include "editor_test_support.h"
#include "support/pool_heap.h"

using namespace producttest;

namespace
{

const char* const kArea = "ui.main-window.body.meters.meter.";

struct EditorMeters : ulm::test::SystemHeapOnly, EditorTree
{
    // The editor beside an instance fed by a stereo host input.
    void openWithAudio()
    {
        openPainted();
        instance->connect(2, 48000.0);
    }
    ulm::CLevelMeter* meter(const char* side) const
    {
        return find<ulm::CLevelMeter>(std::string(kArea) + "levels." + side + ".main-container.level-meter");
    }
    ulm::CRuler* scale(const char* side) const
    {
        return find<ulm::CRuler>(std::string(kArea) + "levels." + side + ".ruler-scale");
    }
    static ulm::CLevelMeterListener* listener(ulm::CLevelMeter* m)
    {
        return m ? dynamic_cast<ulm::CLevelMeterListener*>(m->findChild(CString("level-meter-listener"))) : nullptr;
    }
    // The level (dB) the listener holds for channel c: its RMS or its peak.
    static double held(ulm::CLevelMeter* m, int32_t c, bool peak)
    {
        double level = -300.0;
        ulm::CLevelMeterListener* l = listener(m);
        if (l && c < l->getChannelCount()) l->getChannelLevel(c, peak, level);
        return level;
    }
    // Column c's fully lit extent along the meter (window rows, low and high) in the frame just prepared (a
    // partly lit lamp above it is drawn fainter), columns told apart by where they are clipped across.
    static std::pair<double, double> lit(ulm::CLevelMeter* m, int32_t c)
    {
        double low = INFINITY, high = -INFINITY;
        const double* total = m->lastTotalRect();
        const double pitch = m->getColumnWidth() + 1;
        for (int32_t i = 0; i < m->getDrawCount(); ++i)
        {
            const ulm::CLevelMeterDrawRecord& r = m->getDrawRecord(i);
            if (!r.layer || r.clipHeight <= 0 || r.opacity < 1.0) continue;
            if (int32_t(r.clipX / pitch) != c) continue;
            low = std::min(low, total[1] + r.clipY);
            high = std::max(high, total[1] + r.clipY + r.clipHeight);
        }
        return {low, high};
    }
    // The window rows of the middles of the peak markers in the frame just prepared, by column: lamp masks
    // placed whole, without a clip.
    static std::vector<double> peakMarkers(ulm::CLevelMeter* m)
    {
        std::vector<double> rows;
        for (int32_t i = 0; i < m->getDrawCount(); ++i)
        {
            const ulm::CLevelMeterDrawRecord& r = m->getDrawRecord(i);
            if (r.layer && r.clipWidth == 0 && r.clipHeight == 0) rows.push_back(r.y + m->getLampPitch() / 2.0);
        }
        return rows;
    }
    // The window row of a level on the meter's ruler (its positions count from the meter's top).
    static double row(ulm::CLevelMeter* m, ulm::CRuler* ruler, double level)
    {
        return m->lastTotalRect()[1] + ruler->scale().valueToPosition(false, true, level);
    }
};

// The channel rulers name the group's channels left to right under their columns from the first painted frame,
// before any audio.
TEST_F(EditorMeters, TheChannelRulersNameTheColumnsFromTheFirstFrame)
{
    openPainted();
    for (const char* side : {"in", "out"})
    {
        SCOPED_TRACE(side);
        auto* ruler = find<ulm::CRuler>(std::string(kArea) + "levels." + side + ".ruler-channels");
        ulm::CLevelMeter* m = meter(side);
        ASSERT_NE(ruler, nullptr);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getColumnCount(), 2);
        std::vector<std::pair<double, std::string>> labels;
        for (const ulm::CRulerLabel* label : ruler->scale().labels)
            labels.emplace_back(label->coord, ulm_test::text8(label->text));
        ASSERT_EQ(labels.size(), 2u);
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels[0].second.substr(0, 1), "L");
        EXPECT_EQ(labels[1].second.substr(0, 1), "R");
        // Each under the middle of its column.
        EXPECT_NEAR(labels[1].first - labels[0].first, m->lastTotalRect()[2] / 2, 1.0);
    }
}

// A channel ruler reads its titles from the list its meter names, and that list may change after the ruler's
// own one (the order in which a group change reaches them is not fixed): the ruler follows the meter's list
// alone as well.
TEST_F(EditorMeters, AChannelRulerFollowsTheTitlesListItsMeterNamed)
{
    openPainted();
    for (const char* side : {"in", "out"})
    {
        SCOPED_TRACE(side);
        const std::string section = std::string(kArea) + "levels." + side;
        auto* ruler = find<ulm::CRuler>(section + ".ruler-channels");
        auto* titles = find<ulm::CValueList>(section + ".main-container.level-meter.audio-in-channel-labels");
        ASSERT_NE(ruler, nullptr);
        ASSERT_NE(titles, nullptr);
        ulm::CPtrArray<CString> renamed;
        renamed.add(CString("Kick;1"));
        renamed.add(CString("Snare;2"));
        ASSERT_EQ(titles->setValues(renamed), nullptr);
        settle();
        std::vector<std::pair<double, std::string>> labels;
        for (const ulm::CRulerLabel* label : ruler->scale().labels)
            labels.emplace_back(label->coord, ulm_test::text8(label->text));
        std::sort(labels.begin(), labels.end());
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[0].second, "Kick;1");
        EXPECT_EQ(labels[1].second, "Snare;2");
    }
}

// The lit bar of each input column ends within one lamp of the ruler's row for the RMS level the meter module
// reported, and its peak marker sits within a lamp of the reported peak; the output meter shows the same.
TEST_F(EditorMeters, ASteadySineLightsBothMetersToTheirReportedLevels)
{
    openWithAudio();
    play(1.5);
    for (const char* side : {"in", "out"})
    {
        SCOPED_TRACE(side);
        ulm::CLevelMeter* m = meter(side);
        ulm::CRuler* ruler = scale(side);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(ruler, nullptr);
        ASSERT_NE(listener(m), nullptr);
        ASSERT_EQ(listener(m)->getChannelCount(), 2);
        ASSERT_TRUE(m->preparePaint());
        const double p = m->getLampPitch();
        ASSERT_GT(p, 0);
        const std::vector<double> peaks = peakMarkers(m);
        ASSERT_EQ(peaks.size(), 2u);
        for (int32_t c = 0; c < 2; ++c)
        {
            const double rms = held(m, c, false), peak = held(m, c, true);
            // A sine of amplitude 0.5 in: peak -6 dB, RMS about -9 dB (the module's own averaging); what comes
            // out is compressed.
            if (std::string(side) == "in")
            {
                EXPECT_NEAR(peak, -6.02, 0.5) << c;
                EXPECT_NEAR(rms, -9.0, 1.5) << c;
            }
            else
            {
                EXPECT_LT(rms, held(meter("in"), c, false)) << c;
                EXPECT_GT(rms, -30.0) << c;
            }
            const auto [low, high] = lit(m, c);
            ASSERT_LT(low, high) << c << ": nothing lit";
            // Bars grow upwards: the fully lit run ends within a lamp of the level.
            EXPECT_NEAR(low, row(m, ruler, rms), p) << c;
            EXPECT_NEAR(high, m->lastTotalRect()[1] + m->lastTotalRect()[3], p) << c;
            EXPECT_NEAR(peaks[size_t(c)], row(m, ruler, peak), p) << c;
        }
    }
}

// The hidden difference meter's "sum-value" is the caption's text, the output level over the input level;
// a click on the caption makes the difference up with the output gain the editor shows: the automatic one while
// AUTO GAIN is on (as in a fresh instance), the manual one while it is off. The other stays as it was.
TEST_F(EditorMeters, TheDifferenceCaptionFollowsAndAClickMovesTheOutputGain)
{
    openWithAudio();
    ASSERT_EQ(value("modBrindlecrest.auto-gain"), 1);
    struct Case
    {
        double autoGain;
        const char* shown;
        const char* hidden;
    };
    for (const Case& c : {Case{1, "modBrindlecrest.outgain2", "modBrindlecrest.outgain1"},
                          Case{0, "modBrindlecrest.outgain1", "modBrindlecrest.outgain2"}})
    {
        SCOPED_TRACE(c.shown);
        instance->param("modBrindlecrest.auto-gain")->setValue(0, nullptr, nullptr, c.autoGain);
        settle();
        play(1.5);
        CObject* base = find(std::string(kArea) + "footer.meter-iodiff.level-meter");
        auto* caption = find(std::string(kArea) + "footer.meter-iodiff.caption");
        ASSERT_NE(base, nullptr);
        ASSERT_NE(caption, nullptr);
        const std::string text = ulm_test::text8(caption->getAttrString("title"));
        EXPECT_EQ(text, ulm_test::text8(base->getAttrString("sum-value")));
        char* end = nullptr;
        const double diff = std::strtod(text.c_str(), &end);
        ASSERT_TRUE(end && *end == 0 && end != text.c_str()) << text;
        const double expected = held(meter("out"), 0, false) - held(meter("in"), 0, false);
        EXPECT_NEAR(diff, expected, 1.0) << text;

        ASSERT_GT(std::fabs(diff), 0.5) << "nothing to make up";

        // The gain is linear in the core.
        const double before = 20.0 * std::log10(value(c.shown)), hidden = value(c.hidden);
        click(std::string(kArea) + "footer.meter-iodiff.caption");
        EXPECT_NEAR(20.0 * std::log10(value(c.shown)) - before, -diff, 0.05);
        EXPECT_EQ(value(c.hidden), hidden) << "the hidden output gain moved";
    }
}

// Freeze holds both bars whatever the audio does until the channel group changes, which also puts the button
// out.
TEST_F(EditorMeters, FreezeHoldsTheBarsUntilAGroupChange)
{
    openWithAudio();
    play(1.0);
    const std::string button = std::string(kArea) + "footer.freeze";
    click(button);
    EXPECT_EQ(find(button)->getAttrInt(CString("is-active")), 1);
    const double in = held(meter("in"), 0, false), out = held(meter("out"), 0, false);
    play(1.0, 0.05);
    EXPECT_EQ(held(meter("in"), 0, false), in);
    EXPECT_EQ(held(meter("out"), 0, false), out);

    auto* selector = find<ulm::CParamGroupSelector>("ui.groupsel");
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->updateGroups(1), nullptr);
    settle();
    ASSERT_EQ(selector->updateGroups(0), nullptr);
    settle();
    EXPECT_EQ(find(button)->getAttrInt(CString("is-active")), 0);
    play(1.0, 0.05);
    EXPECT_NEAR(held(meter("in"), 0, false), in - 20.0, 1.5);
}

// While frozen the bars and the output/input figure below them stay as they were, whether the audio goes on
// (quieter) or stops for longer than the meters' inactive time; unfreezing lets them follow the audio again.
TEST_F(EditorMeters, FreezeHoldsTheBarsAndTheFigureWhileTheAudioGoesOnOrStops)
{
    openWithAudio();
    play(1.0);
    const std::string button = std::string(kArea) + "footer.freeze";
    const std::string figure = std::string(kArea) + "footer.meter-iodiff.caption";
    // What both meters show: per column its RMS, whether it has data, and its lit extent; then the figure.
    auto shown = [&] {
        std::vector<std::string> state;
        for (const char* side : {"in", "out"})
        {
            ulm::CLevelMeter* m = meter(side);
            EXPECT_TRUE(m && m->preparePaint()) << side;
            if (!m) continue;
            for (int32_t c = 0; c < 2; ++c)
            {
                double level = 0.0;
                const bool has = listener(m)->getChannelLevel(c, false, level);
                const auto [low, high] = lit(m, c);
                state.push_back(std::string(side) + std::to_string(c) + (has ? " data " : " none ") +
                                std::to_string(level) + " lit " + std::to_string(low) + ".." + std::to_string(high));
            }
        }
        state.push_back(ulm_test::text8(find(figure)->getAttrString("title")));
        return state;
    };
    click(button);
    ASSERT_EQ(find(button)->getAttrInt(CString("is-active")), 1);
    const std::vector<std::string> frozen = shown();
    for (const std::string& line : frozen)
        ASSERT_EQ(line.find(" none "), std::string::npos) << line;
    play(1.0, 0.05);
    EXPECT_EQ(shown(), frozen) << "the audio going on moved the frozen meters";
    settle(1.0);
    EXPECT_EQ(shown(), frozen) << "the audio stopping emptied the frozen meters";

    click(button);
    EXPECT_EQ(find(button)->getAttrInt(CString("is-active")), 0);
    const double in = held(meter("in"), 0, false);
    play(1.0, 0.05);
    EXPECT_NE(shown(), frozen);
    EXPECT_LT(held(meter("in"), 0, false), in - 10.0);
}

// A group without channels (the third after the pair was split into two mono groups) shows what an editor opened
// on it shows, the audio running on: no bars, no channel labels and "-inf" for the output/input difference,
// picked from the group list straight or after another list was opened and shut.
TEST_F(EditorMeters, AGroupWithoutChannelsShowsWhatAFreshEditorShows)
{
    for (const bool otherListFirst : {false, true})
    {
        SCOPED_TRACE(otherListFirst);
        openWithAudio();
        LogLines log;
        setTexts("group-names-bridge", {"LEFT", "RIGHT"});
        setElements("grouping-bridge", {0, 1, 2, 2, 3, 3, 4, 4});
        settle();
        play(1.0);
        const std::string difference = "ui.main-window.body.meters.meter.footer.meter-iodiff.caption";
        ASSERT_NE(ulm_test::text8(find(difference)->getAttrString("title")), "-inf");
        if (otherListFirst)
        {
            const char* const history = "ui.main-window.top-bar.history.button-select";
            click(history);
            ASSERT_NE(openedWindow(find(history), "ui:window-app-popup-list"), nullptr);
            click(history);
            ASSERT_EQ(openedWindow(find(history), "ui:window-app-popup-list"), nullptr);
        }
        pickGroup(2);
        play(1.0);
        EXPECT_EQ(ulm_test::text8(find(difference)->getAttrString("title")), "-inf");
        const std::vector<uint8_t> shown = picture();

        closeEditor();
        loadEditor();
        play(1.0);
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        EXPECT_EQ(pictureDifference(shown, picture(), otherListFirst ? "meters-empty-group-after-list"
                                                                      : "meters-empty-group"),
                  "");
        EXPECT_EQ(errorLines(log.lines), "");
        closeEditor();
        instance.reset();
        playedFrames = 0;
    }
}

// The meters' expiry timers run from the editor's opening: when the audio stops coming, the meters let go of
// their levels once their inactive time (0.35 s) has passed twice at most, well before the exchange gives up on
// its source (1 s).
TEST_F(EditorMeters, TheMetersLetGoOfTheirLevelsSoonAfterTheAudioStops)
{
    openWithAudio();
    play(1.0);
    for (const char* side : {"in", "out"}) ASSERT_GT(held(meter(side), 0, false), -40.0) << side;
    settle(0.75);
    for (const char* side : {"in", "out"})
    {
        SCOPED_TRACE(side);
        double level = 0.0;
        for (int32_t c = 0; c < 2; ++c) EXPECT_FALSE(listener(meter(side))->getChannelLevel(c, false, level)) << c;
    }
}

// The bar meters are handles of the threshold knob: a drag up on the input meter raises the threshold in the
// core.
TEST_F(EditorMeters, ADragOnAMeterMovesTheThreshold)
{
    openWithAudio();
    play(0.5);
    const double before = value("modBrindlecrest.threshold");
    dragUp(meter("in"));
    EXPECT_GT(value("modBrindlecrest.threshold"), before);
}

// Graph mode 1 shows the gain-reduction and waveform graphs: both scroll while audio runs, and each grid has a
// line at every mark of its dB ruler.
TEST_F(EditorMeters, GraphModeShowsBothGraphsScrollingOverTheirRulersGrid)
{
    openWithAudio();
    instance->param("modBrindlecrest.graphmode")->setValue(0, nullptr, nullptr, 1.0);
    settle(0.2);
    play(1.0);
    for (const char* name : {"gain-reduction", "waveform"})
    {
        SCOPED_TRACE(name);
        const std::string section = std::string(kArea) + "graphs." + name;
        auto* graph = find<ulm::CLevelMeterGraph>(section + ".main-container.graph");
        auto* grid = find<ulm::CGraphLogLines>(section + ".main-container.graph.graph-log-lines");
        auto* ruler = find<ulm::CRuler>(section + ".ruler-scale");
        ASSERT_NE(graph, nullptr);
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(ruler, nullptr);
        EXPECT_TRUE(graph->isActive());
        ASSERT_EQ(graph->getHistories().count(), std::string(name) == "waveform" ? 2 : 1);
        for (const ulm::SVizGraphHistory* h : graph->getHistories()) EXPECT_GT(h->samples.count(), 20);

        // The grid repeats the ruler's marks (its fine steps carry none).
        std::set<double> lines(grid->horizontalLines().begin(), grid->horizontalLines().end()), marks;
        for (auto& level : ruler->markCoordinates())
            for (double c : level.value) marks.insert(c);
        EXPECT_GE(marks.size(), 3u);
        EXPECT_EQ(lines, marks);
    }
    // Half a second more moves both graphs' display time and newest data on by as much.
    std::vector<double> shown, newest;
    for (const char* name : {"gain-reduction", "waveform"})
    {
        auto* graph = find<ulm::CLevelMeterGraph>(std::string(kArea) + "graphs." + name + ".main-container.graph");
        shown.push_back(graph->getDisplayTime());
        newest.push_back(graph->getHistories()[0]->lastTime);
    }
    play(0.5);
    for (size_t i = 0; i < 2; ++i)
    {
        const char* name = i == 0 ? "gain-reduction" : "waveform";
        SCOPED_TRACE(name);
        auto* graph = find<ulm::CLevelMeterGraph>(std::string(kArea) + "graphs." + name + ".main-container.graph");
        EXPECT_NEAR(graph->getDisplayTime() - shown[i], 0.5, 0.05);
        EXPECT_NEAR(graph->getHistories()[0]->lastTime - newest[i], 0.5, 0.05);
        EXPECT_TRUE(graph->isActive());
    }
}

// The meter area's caption is a two-state button: a click shows the graphs (the parameter stored with presets
// goes to Graph), another the meters again, at every scale. It keeps to the room above the panel's titles and
// names what the panel shows.
TEST_F(EditorMeters, TheCaptionSwitchesBetweenMetersAndGraphsAtEveryScale)
{
    const std::string button = "ui.main-window.body.meters.caption-row.graph-mode";
    for (double scale : {1.0, 1.5, 2.0})
    {
        SCOPED_TRACE(scale);
        openPainted(scale);
        ASSERT_EQ(value("modBrindlecrest.graphmode"), 0);
        struct Step
        {
            double mode;
            const char* title;
            const char* below; // the first row of the panel under the caption
        };
        for (const Step& step : {Step{1, "GAIN GRAPH", "graphs.gain-reduction.title"},
                                 Step{0, "LEVELS", "levels.in.title"}})
        {
            SCOPED_TRACE(step.title);
            click(button);
            settle();
            EXPECT_EQ(value("modBrindlecrest.graphmode"), step.mode);
            CObject* panel = find("ui.main-window.body.meters.meter");
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->getAttrInt("kind"), int32_t(step.mode));
            auto* caption = find<ulm::CViewProperties>(button);
            ASSERT_NE(caption, nullptr);
            EXPECT_EQ(ulm_test::text8(find(button)->getAttrString("title")), step.title);
            EXPECT_EQ(find(button)->getAttrBool("is-active"), step.mode == 1);
            const std::string shown1 = step.mode ? "graphs.waveform.main-container.graph"
                                                 : "levels.out.main-container.level-meter";
            EXPECT_TRUE(shown(find(std::string(kArea) + shown1))) << shown1;
            auto* first = find<ulm::CViewProperties>(std::string(kArea) + step.below);
            ASSERT_NE(first, nullptr);
            const ulm::CViewRect c = caption->visibleRect(), row = first->visibleRect();
            const ulm::CViewRect area = find<ulm::CViewProperties>("ui.main-window.body.meters")->visibleRect();
            EXPECT_LE(c.y + c.h, row.y) << "the caption covers the panel's titles";
            EXPECT_GE(c.y, area.y) << "the caption leaves the panel";
            EXPECT_LT(c.w, area.w / 2) << "wider than its title needs";
        }
        closeEditor();
        instance.reset();
    }
}

// The whole window painted with the meters lit, in both graph modes and at backing scales 1 and 2, logs
// nothing; the pictures are kept for a look.
TEST_F(EditorMeters, TheLitMeterAreaPaintsWithoutALoggedLine)
{
    for (double scale : {1.0, 2.0})
        for (int mode : {0, 1})
        {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(mode);
            openPainted(scale);
            instance->connect(2, 48000.0);
            instance->param("modBrindlecrest.graphmode")->setValue(0, nullptr, nullptr, double(mode));
            settle(0.2);
            LogLines log;
            play(2.0);
            window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
            loop->pump();
            EXPECT_EQ(window()->pixelWidth(), int32_t(720 * scale));
            EXPECT_EQ(errorLines(log.lines), "");
            const std::string file = std::string(mode ? "editor-graphs-" : "editor-meters-") +
                                     std::to_string(int(scale)) + ".png";
            EXPECT_EQ(window()->writeScreenshot(shotPath(file.c_str())), 0);
            closeEditor();
            instance.reset();
            playedFrames = 0;
        }
}

} // namespace
