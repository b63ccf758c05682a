// The visualisation exchange on the binding fixture: the request rate measured on the fixture's manual clock,
// the timer child and the inactivity limit, resets of quiet listeners, delivery of replies with held packets,
// the listeners' filters, registrations with the audio side, clearing, export slot names and bad replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamInterfaceConnector.h"
#include "UI/CUpdateTimer.h"
#include "UI/CVizExchange.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CAudioVizData;
using ulm::CVizExchange;

namespace {

using Lines = std::vector<std::string>;

// Records what reaches it as "<name> reset" and "<name> <source> <time>".
class RecordingListener : public ulm::CVizListener
{
public:
    RecordingListener(std::string name, Lines& journal) : m_name(std::move(name)), m_journal(journal) {}
    void reset() override { m_journal.push_back(m_name + " reset"); }
    void onVizPacket(const CString& source, const CAudioVizData& packet) override
    {
        m_journal.push_back(m_name + " " + ulm_test::text8(source) + " " + number(packet.time));
    }

private:
    std::string m_name;
    Lines& m_journal;
};

// A meter packet of this instance (or of an export slot).
struct VizPacket
{
    double time = 0.0;
    uint32_t group = 0;
    uint32_t band = 0;
    uint32_t slot = CAudioVizData::kOwnSlot;
};
struct Block
{
    std::string source;
    std::vector<VizPacket> packets;
};

// A "viz-data" reply as the collector writes it.
ulm::CByteBuffer reply(double streamTime, const std::vector<Block>& blocks)
{
    ulm::CWriteSeqBuffer out, scratch;
    EXPECT_EQ(out.writeDouble(streamTime), nullptr);
    for (const Block& block : blocks)
    {
        EXPECT_EQ(out.writeU32(uint32_t(block.packets.size())), nullptr);
        EXPECT_EQ(out.writeString(CString(block.source.c_str())), nullptr);
        for (const VizPacket& p : block.packets)
        {
            ulm::CAudioVizDataMeter meter;
            meter.time = p.time;
            meter.group = p.group;
            meter.band = p.band;
            meter.exportSlot = p.slot;
            EXPECT_EQ(meter.write(scratch), nullptr);
            EXPECT_EQ(out.writeU32(meter.type), nullptr);
            EXPECT_EQ(out.writeU32(scratch.getSize()), nullptr);
            EXPECT_EQ(scratch.writeTo(out), nullptr);
            scratch.reset();
        }
    }
    EXPECT_EQ(out.writeU32(0), nullptr);
    ulm::CByteBuffer bytes;
    out.getContents(bytes);
    return bytes;
}

struct VizExchange : BindingFixture
{
    // The exchange "ui.viz-exchange"; a timer tag of "core:object" makes a timer that never ticks, so that the
    // test ticks by hand on the fixture's clock.
    CVizExchange* open(std::vector<std::pair<std::string, std::string>> attrs = {},
                       const char* timerTag = "core:object")
    {
        Node node{"ui:viz-exchange", "viz-exchange", {{"timer-tag", timerTag}}};
        for (const auto& [name, value] : {std::pair{"fps", "40"}, std::pair{"interface-client", "^interface-client"}})
        {
            bool given = false;
            for (const auto& a : attrs)
                given = given || a.first == name;
            if (!given) attrs.emplace_back(name, value);
        }
        for (auto& [k, v] : attrs)
            node.attrs.emplace_back(k, v);
        // The window shared data makes one timer group per rate from this template.
        loadWith({Node{"template", "ui:update-timer-group", {{"interval", ""}, {"timer-tag", "core:timer"}}, {}, 1,
                       "ui:update-timer-group"},
                  Node{"template", "core:timer", {}, {}, 1, "core:timer"}, node});
        exchange = find<CVizExchange>("ui.viz-exchange");
        return exchange;
    }
    // Moves the clock by ms and ticks once; the rate the tick requested.
    double tick(double ms)
    {
        rig.loop->advance(uint64_t(std::llround(ms * 1e6)));
        takeCommands();
        CError* e = exchange->onOnTimer();
        EXPECT_EQ(e, nullptr);
        const Lines sent = takeCommands();
        for (const std::string& line : sent)
            if (line.rfind("request-viz-data ", 0) == 0)
                return std::stod(line.substr(line.rfind(' ') + 1));
        return -1.0;
    }
    std::string read(const ulm::CByteBuffer& bytes)
    {
        ulm::CMemoryReader in(bytes.data(), bytes.size());
        CError* e = exchange->readVizData(in);
        const std::string text = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return text;
    }
    RecordingListener* listener(const std::string& name)
    {
        listeners.push_back(std::make_unique<RecordingListener>(name, journal));
        return listeners.back().get();
    }
    void add(RecordingListener* l, const char* source, int32_t slot = -1, int32_t group = -1, int32_t band = -1)
    {
        exchange->addVizListener(l, CString(source), uint32_t(slot), uint32_t(group), uint32_t(band));
    }
    Lines takeJournal()
    {
        Lines out;
        out.swap(journal);
        return out;
    }

    CVizExchange* exchange = nullptr;
    Lines journal;
    std::vector<std::unique_ptr<RecordingListener>> listeners;
};

TEST_F(VizExchange, TheRequestRateFollowsTheTicks)
{
    ASSERT_NE(open(), nullptr);
    // The load's own pump already moved the clock by one period.
    EXPECT_EQ(tick(0), 40.0);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(tick(25), 40.0) << i;
    // Slower ticks pull the rate down, quickly while the gap is large.
    std::vector<double> rates;
    for (int i = 1; i <= 52; ++i)
        rates.push_back(tick(50));
    EXPECT_EQ(rates[4], 34.0);
    EXPECT_EQ(rates[9], 27.0);
    EXPECT_EQ(rates[14], 23.0);
    EXPECT_EQ(rates[19], 22.0);
    EXPECT_EQ(rates[51], 20.0);

    // One tick a second drives it towards 1; ticks far faster than 144 a second never ask for more.
    double last = 0.0;
    for (int i = 0; i < 200; ++i)
        last = tick(1000);
    EXPECT_LE(last, 2.0);
    double highest = 0.0;
    for (int i = 0; i < 400; ++i)
        highest = std::max(highest, tick(0.5));
    EXPECT_EQ(highest, 144.0);
}

TEST_F(VizExchange, RatesTimerAndInactivityLimit)
{
    struct Case
    {
        const char* fps;
        const char* timeout; // null: absent
        double nominal;
        int32_t limit;
    };
    const Case cases[] = {{"40", nullptr, 40, 20}, {"40", "0", 40, 20},  {"40", "1.0", 40, 40},
                          {"60", "0.25", 60, 15},  {"0", nullptr, 1, 1}, {"-5", "2", 1, 2}, {"x", nullptr, 1, 1}};
    for (const Case& c : cases)
    {
        std::vector<std::pair<std::string, std::string>> attrs = {{"fps", c.fps}};
        if (c.timeout) attrs.emplace_back("inactive-timeout", c.timeout);
        ASSERT_NE(open(attrs, "ui:update-timer"), nullptr) << c.fps;
        EXPECT_EQ(exchange->getNominalFps(), c.nominal) << c.fps;
        EXPECT_EQ(exchange->getInactivityLimit(), c.limit) << c.fps;
        auto* timer = dynamic_cast<ulm::CUpdateTimer*>(exchange->getTimer());
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->getOrderAsc(), -1000);
        EXPECT_EQ(timer->getIntervalMs(), int32_t(std::lround(1000.0 / c.nominal)));
    }
    // A new rate re-rates the same timer.
    ulm::CObject* timer = exchange->getTimer();
    ASSERT_EQ(exchange->setAttr(CString("fps"), CString("20"), true), nullptr);
    EXPECT_EQ(exchange->getTimer(), timer);
    EXPECT_EQ(dynamic_cast<ulm::CUpdateTimer*>(timer)->getIntervalMs(), 50);
    EXPECT_EQ(exchange->getInactivityLimit(), 10);
}

TEST_F(VizExchange, TheTimerTicksRequestsAndTheAudioSideAnswers)
{
    ASSERT_NE(open({}, "ui:update-timer"), nullptr);
    takeCommands();
    rig.pump();
    rig.pump();
    const Lines sent = takeCommands();
    const std::string request = "request-viz-data " + std::to_string(client()->getClientId()) + " 40";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), request), 2)
        << ::testing::PrintToString(sent);
    // The base's replies were read without a logged error.
    EXPECT_EQ(loggedCount("CVizExchange"), 0);
}

TEST_F(VizExchange, QuietListenersAreResetOnce)
{
    ASSERT_NE(open(), nullptr);
    RecordingListener* fed = listener("fed");
    RecordingListener* silent = listener("silent");
    add(fed, "meter");
    add(silent, "other");
    EXPECT_EQ(read(reply(1.0, {{"meter", {{1.0}}}})), "");
    EXPECT_EQ(takeJournal(), (Lines{"fed meter 1"}));
    for (int i = 0; i < 20; ++i)
        tick(25);
    EXPECT_EQ(takeJournal(), Lines{});
    tick(25);
    EXPECT_EQ(takeJournal(), (Lines{"fed reset"}));
    for (int i = 0; i < 30; ++i)
        tick(25);
    EXPECT_EQ(takeJournal(), Lines{}); // once, and never for a listener that got nothing

    // Stopped: ticks still request but count nothing.
    EXPECT_EQ(read(reply(2.0, {{"meter", {{2.0}}}})), "");
    takeJournal();
    exchange->onStopViz();
    for (int i = 0; i < 30; ++i)
        EXPECT_GT(tick(25), 0.0);
    EXPECT_EQ(takeJournal(), Lines{});
    exchange->onStartViz();
    for (int i = 0; i < 21; ++i)
        tick(25);
    EXPECT_EQ(takeJournal(), (Lines{"fed reset"}));
}

TEST_F(VizExchange, PacketsWaitForTheStreamTime)
{
    ASSERT_NE(open(), nullptr);
    add(listener("a"), "meter");
    add(listener("b"), "gain");
    // At the stream time: at once. Later: held, in time order, arrival order within a time.
    EXPECT_EQ(read(reply(1.0, {{"meter", {{1.0}, {1.5}, {1.25}}}, {"gain", {{1.25}, {0.5}}}})), "");
    EXPECT_EQ(takeJournal(), (Lines{"a meter 1", "b gain 0.5"}));
    EXPECT_EQ(exchange->heldPacketCount(), 3u);
    // A reply reaching 1.25 releases that time first, then delivers its own.
    EXPECT_EQ(read(reply(1.25, {{"gain", {{1.1}}}})), "");
    EXPECT_EQ(takeJournal(), (Lines{"a meter 1.25", "b gain 1.25", "b gain 1.1"}));
    EXPECT_EQ(read(reply(9.0, {})), "");
    EXPECT_EQ(takeJournal(), (Lines{"a meter 1.5"}));
    EXPECT_EQ(exchange->heldPacketCount(), 0u);
}

TEST_F(VizExchange, BadRepliesLoseNothingAndHoldNoMore)
{
    ASSERT_NE(open(), nullptr);
    add(listener("a"), "meter");
    EXPECT_EQ(read(reply(1.0, {{"meter", {{2.0}}}})), "");
    // A non-finite stream time fails the read: nothing delivered, nothing released.
    const std::string error = read(reply(NAN, {{"meter", {{0.5}}}}));
    EXPECT_NE(error.find("Invalid stream time"), std::string::npos) << error;
    EXPECT_EQ(takeJournal(), Lines{});
    EXPECT_EQ(exchange->heldPacketCount(), 1u);
    // Packets with a non-finite time are dropped.
    EXPECT_EQ(read(reply(1.0, {{"meter", {{INFINITY}, {NAN}, {1.0}}}})), "");
    EXPECT_EQ(takeJournal(), (Lines{"a meter 1"}));
    EXPECT_EQ(exchange->heldPacketCount(), 1u);

    // A stream time that went back: at most the limit waits, the rest is dropped with one log line.
    std::vector<VizPacket> later;
    for (uint32_t i = 0; i < CVizExchange::kMaxHeldPackets + 10; ++i)
        later.push_back({100.0 + i});
    EXPECT_EQ(read(reply(1.0, {{"meter", later}})), "");
    EXPECT_EQ(exchange->heldPacketCount(), CVizExchange::kMaxHeldPackets);
    EXPECT_EQ(loggedCount("Visualisation packets dropped"), 1);

    // A truncated reply fails; what was delivered stays delivered.
    ulm::CByteBuffer cut = reply(3.0, {{"meter", {{2.5}, {3.0}}}});
    ulm::CByteBuffer shorter;
    shorter.append(cut.data(), cut.size() - 10);
    EXPECT_NE(read(shorter), "");
    EXPECT_EQ(takeJournal(), (Lines{"a meter 2", "a meter 2.5"}));
}

TEST_F(VizExchange, FiltersOfARegistration)
{
    ASSERT_NE(open(), nullptr);
    struct Case
    {
        int32_t slot, group, band;
        VizPacket packet;
        bool delivered;
    };
    const Case cases[] = {
        {-1, -1, -1, {1, 3, 2}, true},
        {-1, -1, -1, {1, 0, 0, 4}, false}, // from an export slot
        {4, -1, -1, {1, 0, 0, 4}, true},
        {-1, 2, -1, {1, 3, 0}, false},
        {-1, 2, -1, {1, 2, 0}, true},
        {4, 2, -1, {1, 3, 0, 4}, true}, // export slots pass every group
        {-1, -1, 1, {1, 0, 2}, false},
        {-1, -1, 1, {1, 0, 1}, true},
        {-1, -1, 1, {1, 0, 0xFFFFFFFFu}, true}, // a packet of no band
    };
    for (const Case& c : cases)
    {
        RecordingListener* l = listener("l");
        add(l, "meter", c.slot, c.group, c.band);
        EXPECT_EQ(read(reply(5.0, {{"meter", {c.packet}}})), "");
        EXPECT_EQ(takeJournal().size(), c.delivered ? 1u : 0u) << c.slot << " " << c.group << " " << c.band;
        exchange->removeVizListener(l, CString("meter"));
    }
}

TEST_F(VizExchange, RegistrationsWithTheAudioSide)
{
    ASSERT_NE(open(), nullptr);
    takeCommands();
    RecordingListener* a = listener("a");
    RecordingListener* b = listener("b");
    add(a, "meter");
    add(b, "meter");
    add(a, "meter", 3, 1, 1); // a repeated registration is ignored, filters and all
    EXPECT_EQ(takeCommands(), (Lines{"listen-viz -1 'meter' " + id(1), "listen-viz -1 'meter' " + id(2)}));
    exchange->removeVizListener(a, CString("meter"));
    EXPECT_EQ(takeCommands(), (Lines{"unlisten-viz " + id(1)}));
    EXPECT_EQ(exchange->getSources().count(), 1u);
    exchange->removeVizListener(a, CString("meter")); // no longer there
    EXPECT_EQ(takeCommands(), Lines{});
    exchange->removeVizListener(b, CString("meter"));
    EXPECT_EQ(takeCommands(), (Lines{"unlisten-viz " + id(2)}));
    EXPECT_EQ(exchange->getSources().count(), 0u);

    // Going away unregisters every record and leaves the client.
    add(a, "meter");
    add(b, "gain");
    takeCommands();
    exchange->destroy();
    EXPECT_EQ(takeCommands(), (Lines{"unlisten-viz " + id(4), "unlisten-viz " + id(3)}));
    EXPECT_EQ(client()->getVizProcessor(), nullptr);
}

TEST_F(VizExchange, ClearingDropsHeldPacketsAndResetsEveryListenerOnce)
{
    ASSERT_NE(open(), nullptr);
    add(listener("a"), "meter");
    add(listener("b"), "gain");
    EXPECT_EQ(read(reply(1.0, {{"meter", {{1.0}, {2.0}}}})), "");
    takeJournal();
    // Through the client, as the audio side sends it.
    ulm::CParamMessageWriter out("clear-client");
    ulm::CByteBuffer bytes;
    out.take(bytes);
    CError* e = ulm::runParamMessage(*client(), client()->messageReader(), bytes.data(), bytes.size());
    ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    Lines resets = takeJournal();
    std::sort(resets.begin(), resets.end());
    EXPECT_EQ(resets, (Lines{"a reset", "b reset"}));
    EXPECT_EQ(exchange->heldPacketCount(), 0u);
    EXPECT_EQ(read(reply(5.0, {})), "");
    for (int i = 0; i < 25; ++i)
        tick(25);
    EXPECT_EQ(takeJournal(), Lines{}); // nothing came since: no further reset
}

TEST_F(VizExchange, ExportSlotNames)
{
    ASSERT_NE(open(), nullptr);
    pitest::make<CParamChangeLog>(find("ui"), "test:param-change-log", "names",
                                  {{"sender", "ui.viz-exchange"}, {"event", "export-slot-names-changed"}});
    ulm::CWriteSeqBuffer out;
    ASSERT_EQ(out.writeU32(3), nullptr);
    for (auto [slot, name] : {std::pair{2u, "Bus"}, std::pair{0u, "Main"}, std::pair{2u, "Later"}})
    {
        ASSERT_EQ(out.writeU32(slot), nullptr);
        ASSERT_EQ(out.writeString(CString(name)), nullptr);
    }
    ulm::CByteBuffer bytes;
    out.getContents(bytes);
    ulm::CMemoryReader in(bytes.data(), bytes.size());
    ASSERT_EQ(exchange->readExportSlotNames(in), nullptr);
    const auto& names = exchange->getExportSlotNames();
    EXPECT_EQ(names.count(), 2u);
    EXPECT_EQ(ulm_test::text8(*names.findValue(2)), "Later");
    EXPECT_EQ(find<CParamChangeLog>("ui.names")->events.size(), 1u);

    // A cut message leaves what it read and sends nothing.
    ulm::CMemoryReader cut(bytes.data(), bytes.size() - 3);
    CError* e = exchange->readExportSlotNames(cut);
    EXPECT_NE(e, nullptr);
    CError::release(e);
    EXPECT_EQ(find<CParamChangeLog>("ui.names")->events.size(), 1u);
}

TEST_F(VizExchange, AClientWithoutAProcessorIsTakenUpAtATick)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(client()->getVizProcessor(), exchange);
    client()->setVizProcessor(nullptr);
    takeCommands();
    ASSERT_EQ(exchange->onOnTimer(), nullptr);
    EXPECT_EQ(client()->getVizProcessor(), exchange);
    const Lines sent = takeCommands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "request-export-slot-names " + std::to_string(client()->getClientId())),
              sent.end())
        << ::testing::PrintToString(sent);
}

TEST_F(VizExchange, WithoutAClientNothingIsSent)
{
    ASSERT_NE(open({{"interface-client", "^no-client"}}), nullptr);
    takeCommands();
    EXPECT_EQ(tick(25), -1.0);
    RecordingListener* a = listener("a");
    add(a, "meter");
    exchange->removeVizListener(a, CString("meter"));
    EXPECT_EQ(takeCommands(), Lines{});
    EXPECT_GT(loggedCount("no-client"), 0);
    EXPECT_EQ(client()->getVizProcessor(), nullptr);
}

} // namespace
