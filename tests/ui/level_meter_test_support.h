// The level-meter suites on the binding fixture: the exchange "ui.viz-exchange" (a timer that never ticks),
// the interval-timer template, a group selector "ui.groupsel", value lists under "ui" for channel keys and
// groups, and "test:level-meter-owner", an object owner that records every report:
//   "channels", "update <i> <band> <time>", "levels <i> <channel> <time>", "raw <i> <channel> <time> <rms> <peak>",
//   "count <i>", "group".
// The owner's attributes: "combo-mode" and "combo-mode-peak" (required, as for every owner), "is-raw-data",
// "is-always-show-all-channels", "accept-single-band" (-1 when absent), "use-channel-routing" and the lists.
#pragma once

#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CValueList.h"
#include "UI/CVizExchange.h"
#include "binding_test_support.h"

namespace metertest {

using bindtest::Node;
using bindtest::number;
using ulm::CError;
using ulm::CLevelMeterListener;
using ulm::CObject;
using ulm::CString;
using Lines = std::vector<std::string>;

class CRecordingOwner : public CObject, public ulm::CLevelMeterListenerOwner
{
public:
    using CObject::operator new;
    using CObject::operator delete;
    static CObject* create() { return new CRecordingOwner; }

    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        alwaysShowAllChannels = getAttrBool("is-always-show-all-channels");
        const CString& band = getAttrString("accept-single-band");
        acceptSingleBand = band.isEmpty() ? -1 : band.toInt(-1);
        return nullptr;
    }
    CError* initChilds() override
    {
        if (CError* e = CObject::initChilds()) return e;
        return CLevelMeterListenerOwner::init(*this);
    }
    CError* onListenerChannelsUpdate() override
    {
        journal.push_back("channels");
        return nullptr;
    }
    void onListenerUpdate(int32_t i, int32_t band, double time) override
    {
        journal.push_back("update " + std::to_string(i) + " " + std::to_string(band) + " " + number(time));
    }
    void onListenerLevels(int32_t i, int32_t channel, double time) override
    {
        journal.push_back("levels " + std::to_string(i) + " " + std::to_string(channel) + " " + number(time));
    }
    void onListenerRawData(int32_t i, int32_t channel, double time, double rms, double peak) override
    {
        journal.push_back("raw " + std::to_string(i) + " " + std::to_string(channel) + " " + number(time) + " " +
                          number(rms) + " " + number(peak));
    }
    bool isRawData() const override { return getAttrBool("is-raw-data"); }
    void onListenerChannelCountChanged(int32_t i) override { journal.push_back("count " + std::to_string(i)); }
    void onListenerGroupUpdate() override { journal.push_back("group"); }

    Lines take()
    {
        Lines out;
        out.swap(journal);
        return out;
    }
    Lines journal;
};

// A meter packet of this instance.
struct Packet
{
    uint32_t channel = 0;
    double rms = 0.0;
    double peak = 0.0;
    uint32_t band = 0;
    uint32_t group = 0;
    double time = 1.0;
};

inline void feed(ulm::CVizListener& listener, const Packet& p, const char* source)
{
    ulm::CAudioVizDataMeter meter;
    meter.channel = p.channel;
    meter.group = p.group;
    meter.band = p.band;
    meter.time = p.time;
    meter.value1 = p.rms;
    meter.value2 = p.peak;
    listener.onVizPacket(CString(source), meter);
}

class MeterFixture : public bindtest::BindingFixture
{
public:
    static constexpr const char* kSource = "plugin.modMain.modMeterOut";

    static void SetUpTestSuite()
    {
        BindingFixture::SetUpTestSuite();
        static const ulm::CCreatorRow kRows[] = {
            {"test:level-meter-owner", &CRecordingOwner::create, &CObject::setupClass},
            {"", nullptr, nullptr},
        };
        CError* e = ulm::CClassRegistry::instance().registerCreators(kRows);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    }

    // A listener node with the description's usual settings, overridden or extended by attrs.
    static Node listenerNode(const std::string& name, Node::Attrs attrs = {}, std::vector<Node> kids = {})
    {
        const Node::Attrs defaults = {{"viz-name", kSource},          {"inactive-timeout", "0.35"},
                                      {"init-band-count", "1"},       {"interval-timer-tag", "ui:interval-timer"},
                                      {"group-selector", "ui.groupsel"}};
        return Node{"ui:level-meter-listener", name, merged(defaults, attrs), std::move(kids)};
    }
    // defaults with the values of attrs in place of theirs, and the other attrs after them.
    static Node::Attrs merged(Node::Attrs defaults, const Node::Attrs& attrs)
    {
        for (const auto& [k, v] : attrs)
        {
            bool replaced = false;
            for (auto& [k2, v2] : defaults)
                if (k2 == k)
                {
                    v2 = v;
                    replaced = true;
                }
            if (!replaced) defaults.emplace_back(k, v);
        }
        return defaults;
    }
    static Node groupListNode() { return Node{"ui:value-list-manual", "group-per-channel-values"}; }

    // "ui" with the exchange, the template, the group selector, the lists "ui.channels" and "ui.in-labels",
    // then extra, then views below the root view.
    CObject* open(std::vector<Node> extra, std::vector<Node> views = {}, const char* groupIndex = "0")
    {
        std::vector<Node> kids = {
            Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"},
            Node{"ui:viz-exchange",
                 "viz-exchange",
                 {{"timer-tag", "core:object"}, {"fps", "40"}, {"interface-client", "^interface-client"}}},
            Node{"ui:param-group-selector", "groupsel", {{"group-index", groupIndex}}},
            Node{"ui:value-list-manual", "channels"},
            Node{"ui:value-list-manual", "in-labels"}};
        kids.insert(kids.end(), extra.begin(), extra.end());
        return load(inFront(std::move(kids), std::move(views)));
    }
    // The window description with kids placed before the window's own objects, so that views find them.
    static Node inFront(std::vector<Node> kids, std::vector<Node> views)
    {
        Node tree = bindtest::BindingFixture::withKids({}, std::move(views));
        std::vector<Node>& ui = tree.kids.at(0).kids;
        ui.insert(ui.begin(), kids.begin(), kids.end());
        return tree;
    }
    // The text of a description's load error, "" when it loads.
    std::string errorOf(Node tree)
    {
        CError* e = loadTree(std::move(tree));
        const std::string text = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return text;
    }
    ulm::CVizExchange* exchange() const { return find<ulm::CVizExchange>("ui.viz-exchange"); }
    // Replaces the texts of a value list.
    void setList(const std::string& path, const std::vector<std::string>& texts)
    {
        auto* list = find<ulm::CValueList>(path);
        ASSERT_NE(list, nullptr) << path;
        ulm::CPtrArray<CString> values;
        for (const std::string& t : texts)
            values.add(CString(t.c_str()));
        CError* e = list->setValues(values);
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
    }
    // Moves the fixture's clock.
    void advance(double seconds) { rig.loop->advance(uint64_t(seconds * 1e9 + 0.5)); }
};

} // namespace metertest
