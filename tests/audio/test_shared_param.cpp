// Shared parameters: parameters of collectors in one process bound to one application-data item follow each
// other through it, with exactly one item write per change and nothing echoed back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamSharedParam.h"
#include "Core/CZipStream.h"
#include "Platform/MainLoop.h"
#include "audio_notice_support.h"
#include "param_filter_support.h"

using namespace filtertest;
using ulm::CAppData;
using ulm::SUpdateInfo;

namespace {

using SharedParam = SharedDataTree;

const CString kItem("integration-time");

// Counts the writes of one item and remembers their senders.
struct ItemWrites : ulm::CAppDataListener<ItemWrites>
{
    ItemWrites(CAppData* scope, const CString& item) { attach(scope, item); }
    ~ItemWrites() override { detach(); }
    void onUpdate(const SUpdateInfo* info) override
    {
        ++count;
        sender = info ? info->sender : nullptr;
        onAudioThread = ulm::CAudioEnv::isAudioThread();
    }
    std::atomic<int> count{0};
    std::atomic<const void*> sender{nullptr};
    std::atomic<bool> onAudioThread{false};
};

// Counts the changes one parameter announces.
struct ParamChanges : ulm::CUpdateListener
{
    ParamChanges(CAudioParamCollector* collector, CAudioParam* param)
    {
        attach(collector, ulm::CUpdateKey(static_cast<const void*>(param)));
    }
    ~ParamChanges() override { detach(); }
    void onUpdate(const SUpdateInfo*) override { ++count; }
    std::atomic<int> count{0};
};

// One plug-in instance: a collector with the meter time bound to the item.
struct Instance
{
    Instance()
    {
        time = params.make("meter-rmstime", "time", "1", "1000", "300");
        shared = params.collector->addSharedParam(CString("meter-rmstime"), CAppData::getLocal(), kItem);
    }
    Params params;
    CAudioParam* time = nullptr;
    CAudioParamCollector::CSharedParam* shared = nullptr;
};

std::string item(const char* name = "integration-time")
{
    return text8(CAudioParamCollector::readSharedString(CAppData::getLocal(), CString(name), CString("(none)")));
}

TEST_F(SharedParam, InstancesFollowEachOther)
{
    Instance a;
    ASSERT_NE(a.shared, nullptr);
    // Nothing stored yet: the default stays, and nothing was written.
    EXPECT_EQ(Params::value(a.time), 0.3);
    EXPECT_EQ(item(), "(none)");

    Instance b;
    ItemWrites writes(CAppData::getLocal(), kItem);
    ParamChanges changesA(a.params.collector.get(), a.time);
    ParamChanges changesB(b.params.collector.get(), b.time);

    Params::setGroups(a.time, {{0.5}});
    EXPECT_EQ(writes.count, 1);
    EXPECT_EQ(writes.sender, a.shared);
    EXPECT_EQ(item(), "500");
    EXPECT_EQ(Params::value(b.time), 0.5);
    // A's own change and B's read, nothing else: no echo back to A, no write by B.
    EXPECT_EQ(changesA.count, 1);
    EXPECT_EQ(changesB.count, 1);

    Params::setGroups(b.time, {{0.25}});
    EXPECT_EQ(writes.count, 2);
    EXPECT_EQ(Params::value(a.time), 0.25);
    EXPECT_EQ(changesA.count, 2);
    EXPECT_EQ(changesB.count, 2);

    // A batch writes once, with its final value.
    a.params.collector->openNotifyScope(1);
    for (double v : {0.1, 0.2, 0.7})
        Params::setGroups(a.time, {{v}});
    EXPECT_EQ(writes.count, 2);
    a.params.collector->endNotifyScope(1);
    EXPECT_EQ(writes.count, 3);
    EXPECT_EQ(item(), "700");
    EXPECT_DOUBLE_EQ(Params::value(b.time), 0.7);

    // Registering the storage again keeps the one binding.
    EXPECT_EQ(a.params.collector->addSharedParam(CString("meter-rmstime"), CAppData::getLocal(), kItem), a.shared);
    EXPECT_EQ(a.params.collector->sharedParamCount(), 1);
    Params::setGroups(a.time, {{0.4}});
    EXPECT_EQ(writes.count, 4);

    // Only element 0 of group 0 is shared: a change of group 1 writes group 0's value again.
    a.time->setValues(change(1, 0, {0.9}, kFloat1, true));
    EXPECT_EQ(writes.count, 5);
    EXPECT_EQ(item(), "400");
    EXPECT_EQ(b.time->values().groupCount(), 1);

    // A collector that goes takes its bindings along: later writes no longer reach it.
    b.params.collector.reset();
    a.time->setValues(change(0, 0, {0.45}, kFloat1, true));
    EXPECT_EQ(writes.count, 6);
    EXPECT_EQ(item(), "450");
}

TEST_F(SharedParam, BindingReadsTheItem)
{
    struct Case
    {
        const char* stored; // null: no item
        std::vector<double> before;
        std::vector<double> after;
    };
    const Case cases[] = {
        {nullptr, {0.3}, {0.3}},
        {"250", {0.3, 0.6, 0.9}, {0.25}}, // group 0 takes exactly the one value
        {"not a time", {0.6}, {0.6}},
        {"", {0.6}, {0.6}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored ? c.stored : "(no item)");
        const CString name(c.stored ? "stored-time" : "missing-time");
        if (c.stored)
            CAudioParamCollector::writeSharedString(CAppData::getLocal(), name, CString(c.stored), nullptr);
        Params params;
        CAudioParam* time = params.make("t", "time", "1", "1000", "300");
        Params::setGroups(time, {c.before});
        params.collector->addSharedParam(CString("t"), CAppData::getLocal(), name);
        EXPECT_EQ(groupValues(time->values(), 0), c.after);
    }
}

TEST_F(SharedParam, StringAndRawItems)
{
    CAppData* scope = CAppData::getLocal();
    Params params;
    CAudioParam* name = params.make("mode-name", "text", "0", "1", "Dark", ulm::kParamDataString);
    CAudioParam* palette = params.make("palette", "text", "0", "1", "", ulm::kParamDataRaw);
    CAudioParamCollector::writeSharedString(scope, CString("uicolor-name"), CString(), nullptr);
    const std::string block = "\x01\x02\0\x03";
    ulm::CError* error = scope->writeItem(CString("uicolor-palette"), appdatatest::bytes(block), nullptr,
                                          ulm::makeDataId("adat"));
    ASSERT_EQ(message(error), "");

    // An empty stored text is a text; the raw block arrives as it is.
    params.collector->addSharedParam(CString("mode-name"), scope, CString("uicolor-name"));
    params.collector->addSharedParam(CString("palette"), scope, CString("uicolor-palette"));
    EXPECT_EQ(text8(name->getStringValue(0, 0)), "");
    EXPECT_EQ(appdatatest::text(palette->values().items().getRaw(
                  ulm::CAudioParamData::keyOf(palette->values().groupValues(0)[0]))),
              block);

    name->setStringValue(0, 0, CString("Light"));
    EXPECT_EQ(item("uicolor-name"), "Light");
    palette->setRawValue(0, 0, appdatatest::bytes("xyz"));
    ulm::CByteBuffer stored;
    scope->readItem(CString("uicolor-palette"), stored, ulm::makeDataId("adat"), false);
    EXPECT_EQ(appdatatest::text(stored), "xyz");

    // A string parameter bound to a missing item reads its default.
    Params other;
    CAudioParam* otherName = other.make("mode-name", "text", "0", "1", "Dark", ulm::kParamDataString);
    other.collector->addSharedParam(CString("mode-name"), scope, CString("uicolor-missing"));
    EXPECT_EQ(text8(otherName->getStringValue(0, 0)), "Dark");
}

TEST_F(SharedParam, ParameterWithoutRecord)
{
    // Neither read nor written while its values have no format.
    CAudioParamCollector::writeSharedString(CAppData::getLocal(), kItem, CString("800"), nullptr);
    Params params;
    params.collector->addSharedParam(CString("meter-rmstime"), CAppData::getLocal(), kItem);
    CAudioParam* time = params.collector->findParam(CString("meter-rmstime"));
    EXPECT_FALSE(time->values().isFormatSet());
    EXPECT_EQ(item(), "800");
    EXPECT_EQ(params.collector->addSharedParam(CString("x"), nullptr, kItem), nullptr);
    EXPECT_EQ(params.collector->addSharedParam(CString("x"), CAppData::getLocal(), CString("a/b")), nullptr);
}

// A change on the processing thread (host automation) leaves the item write to the main thread.
TEST_F(SharedParam, ChangeOnAudioThreadWritesOnMainThread)
{
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    std::shared_ptr<ulm::platform::MainLoop> previous = ulm::platform::setCurrentMainLoop(loop);
    {
        Instance a, b;
        ItemWrites writes(CAppData::getLocal(), kItem);
        std::thread audio([&] {
            ulm::CAudioEnv::CAudioThreadScope scope;
            Params::setGroups(a.time, {{0.6}});
        });
        audio.join();
        EXPECT_EQ(writes.count, 0);
        loop->pump();
        EXPECT_EQ(writes.count, 1);
        EXPECT_FALSE(writes.onAudioThread);
        EXPECT_DOUBLE_EQ(Params::value(b.time), 0.6);
    }
    ulm::platform::setCurrentMainLoop(previous);
}

// A write whose call the full audio notice queue refused: later changes are written again.
TEST_F(SharedParam, WriteRefusedByAFullAudioQueueLeavesLaterChangesWritten)
{
    Instance a;
    CAudioParamCollector& collector = *a.params.collector;
    auto setOnAudioThread = [&](double value) {
        ulm::CAudioEnv::CAudioThreadScope audio;
        Params::setGroups(a.time, {{value}});
    };
    const int32_t filled = noticetest::fillAudioNotices(collector);
    setOnAudioThread(0.6);
    EXPECT_EQ(collector.drainAudioNotices(), filled);
    EXPECT_EQ(item(), "(none)");

    setOnAudioThread(0.7);
    EXPECT_EQ(collector.drainAudioNotices(), 1);
    EXPECT_EQ(item(), "700");
}

// Two instances on two threads changing the bound parameter: no deadlock, and they agree afterwards.
TEST_F(SharedParam, ConcurrentInstancesOnTwoThreads)
{
    Instance a, b;
    std::atomic<bool> go{false};
    auto run = [&go](CAudioParam* time, double base) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 20; ++i)
            Params::setGroups(time, {{base + 0.001 * i}});
    };
    std::thread ta(run, a.time, 0.1);
    std::thread tb(run, b.time, 0.5);
    go = true;
    ta.join();
    tb.join();
    Params::setGroups(a.time, {{0.9}});
    EXPECT_DOUBLE_EQ(Params::value(b.time), 0.9);
    EXPECT_EQ(item(), "900");
}

} // namespace
