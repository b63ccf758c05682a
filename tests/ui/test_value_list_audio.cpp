// Audio value lists on the binding fixture: items of every mode from the client's counts and the UI parameters'
// values, the enumerations with their "Reserve" value, readiness, the init errors, and the routing labels built
// from a routing set on the audio side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Other/CParamInterfaceConnector.h"
#include "UI/CValueListAudio.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CValueListAudio;

namespace {

using Lines = std::vector<std::string>;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// "test:color-swatch": colour names "red", "green", "blue" by index.
class CTestColorSwatch : public ulm::CDynListColorSwatch
{
public:
    static CObject* create() { return new CTestColorSwatch; }
    // The names are appended whatever list id is asked for, and each call is counted, so a test
    // can tell that the swatch was really used.
    void buildList(int32_t, ulm::CPtrArray<CString>& out) override
    {
        ++builds;
        for (const char* name : {"red", "green", "blue"})
            out.add(CString(name));
    }
    int builds = 0;
};

// The routing parameters of the product's channel routing, one value set for all groups; four inputs.
constexpr const char* kRoutingParams[] = {"in-names", "in-routing", "grouping", "ms-pairs", "sidechain", "mute",
                                          "group-colour", "reserve-enum", "hide-enum", "show-all"};
// Bridge names the list looks for, and the parameters they carry.
const std::pair<const char*, const char*> kRoutingBridges[] = {
    {"in-channel-names-bridge", "in-names"}, {"in-routing-bridge", "in-routing"},
    {"grouping-bridge", "grouping"},         {"group-names-bridge", "group-names"},
    {"ms-pairs-bridge", "ms-pairs"},         {"sidechain-bridge", "sidechain"},
    {"sidechain-mute-bridge", "mute"},       {"colour-bridge", "group-colour"},
    {"reserve-bridge", "reserve-enum"},      {"hide-bridge", "hide-enum"},
    {"show-all-channels-bridge", "show-all"}};

struct AudioList : BindingFixture
{
    // The base class goes first, because the bind object looked up below has to exist before
    // parameters can be made under it. They are made once for the whole suite, so tests share
    // their definitions.
    static void SetUpTestSuite()
    {
        BindingFixture::SetUpTestSuite();
        // The row with an empty tag ends the table; without it the registration would have no way
        // to know where the rows stop.
        static const ulm::CCreatorRow kRows[] = {
            {"test:color-swatch", &CTestColorSwatch::create, &CObject::setupClass},
            {"", nullptr, nullptr},
        };
        CError* e = ulm::CClassRegistry::instance().registerCreators(kRows);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
        CObject* bind = CObject::getSharedRoot()->findObject(CString("shared::audio.modMain.bind"));
        ASSERT_NE(bind, nullptr);
        // These attributes serve the channel parameters with one value set for all groups. The
        // minimum is -1 so that the side-chain parameter can hold -1 for a channel without a
        // source.
        const regtest::Attributes single = {{"element-size", "1"},
                                            {"converter", "shared::audio.paramcvt.real"},
                                            {"is-single-group", "true"},
                                            {"min-values", "-1"},
                                            {"max-values", "64"}};
        using regtest::plus;
        pitest::make<CObject>(bind, "audio:param", "in-names",
                              plus(regtest::kText, {{"def-values", "L,R,K,S"}, {"is-single-group", "true"}}));
        pitest::make<CObject>(bind, "audio:param", "in-routing", plus(single, {{"def-values", "1,1,0,0"}}));
        pitest::make<CObject>(bind, "audio:param", "grouping", plus(single, {{"def-values", "0,0,0,0"}}));
        pitest::make<CObject>(bind, "audio:param", "ms-pairs", plus(single, {{"def-values", "0,0,0,0"}}));
        pitest::make<CObject>(bind, "audio:param", "sidechain", plus(single, {{"def-values", "-1,-1,-1,-1"}}));
        pitest::make<CObject>(bind, "audio:param", "mute", plus(single, {{"def-values", "0,0,0,0"}}));
        pitest::make<CObject>(bind, "audio:param", "show-all", plus(single, {{"def-values", "0"}}));
        // This parameter has a value per group instead of one set for all: in "2;9;0;1" the
        // semicolons separate the groups, so the first group has colour 2 and the fourth has
        // colour 1.
        pitest::make<CObject>(bind, "audio:param", "group-colour",
                              {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"},
                               {"min-values", "0"}, {"max-values", "9"}, {"def-values", "2;9;0;1"}});
        // The two enumerations differ in where "Reserve" stands, first or third of four. That
        // separates leaving out a leading value from ending the list at a later one.
        for (const auto& [name, states] : {std::pair{"reserve-enum", "Reserve;One;Two;Three"},
                                           std::pair{"hide-enum", "Soft;Hard;Reserve;Last"}})
            pitest::make<CObject>(bind, "audio:param", name,
                                  {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.enum"},
                                   {"min-values", "0"}, {"max-values", "3"}, {"def-values", "0"},
                                   {"state-names", states}});
    }

    AudioList()
    {
        for (const char* name : kRoutingParams)
            rig.param(std::string("bind.") + name);
    }

    // Loads the lists and the nodes given (each under "ui") after the routing bridges and a group selector
    // "ui.groupsel" over the manual list "ui.groups" ("A;1" ... "D;4"); lets the bridges' information arrive.
    void open(std::vector<Node> kids)
    {
        // The bridges, the groups and the selector come ahead of the lists under test, which name
        // them by path. The pump at the end is needed because the bridges' information arrives as
        // messages; before it the lists would not have their values.
        std::vector<Node> all;
        for (const auto& [name, param] : kRoutingBridges)
            all.push_back(bridgeNode(name, param));
        all.push_back(Node{"ui:value-list-manual", "groups", {}, {item("A;1"), item("B;2"), item("C;3"), item("D;4")}});
        all.push_back(Node{"ui:param-group-selector", "groupsel",
                           {{"interface-client", "ui.interface-client"}, {"active-groups-list", "ui.groups"}}});
        all.insert(all.end(), kids.begin(), kids.end());
        loadWith(all);
        rig.pump();
    }
    static Node item(const char* text)
    {
        return Node{"ui:textview-p", "", {}, {Node{"content", "", {{"value", text}}}}};
    }
    // An audio list "ui.<name>" in a mode.
    static Node list(const std::string& name, const std::string& mode, Attrs attrs = {}, std::vector<Node> kids = {})
    {
        // The defaults go in first and the test's own attributes after them, so a later entry of
        // the same name has to win. The list "hidden" relies on this to turn "is-hide-reserve"
        // from "false" to "true".
        Attrs all = {{"mode", mode}, {"ui-param-tag", "ui:ui-param"}, {"is-hide-reserve", "false"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        Node n{"ui:value-list", name, {}, kids};
        for (auto& [k, v] : all)
            n.attrs.emplace_back(k, v);
        return n;
    }
    // A routing label list as the product writes it: its "routing-label-show-all-groups" follows the
    // show-all-channels parameter through a converter child.
    static Node labels(const std::string& name, const std::string& labelMode, Attrs attrs = {})
    {
        // The routing defaults are put before the test's attributes, so that these can still
        // replace them once list() has added its own in front.
        attrs.insert(attrs.begin(), {{"routing-label-mode", labelMode}, {"group-selector", "ui.groupsel"}});
        // The converter reads element 0 of the show-all parameter and writes it as a whole number
        // to the attribute of its parent, which the target "^" names. A test that sends the
        // parameter thus exercises the same path as a setting made on the list.
        const Node converter{"ui:ui-param-converter",
                             "ui-param-converter",
                             {{"incr", "0"}, {"is-integer", "true"}, {"is-ignore-negative", "false"},
                              {"attr", "routing-label-show-all-groups"}, {"target", "^"}},
                             {Node{"ui:ui-param", "ui-param", {{"bridge", "ui.show-all-channels-bridge"}, {"element", "0"}}}}};
        return list(name, "audio-routing-labels", attrs, {converter});
    }
    CValueListAudio* get(const std::string& name) const { return find<CValueListAudio>("ui." + name); }
    // A list that does not exist gives no lines, just like an empty one. Where a test expects
    // nothing, a wrong name would therefore go unnoticed here.
    Lines items(const std::string& name) const
    {
        Lines out;
        if (CValueListAudio* l = get(name))
            for (const CString* text : l->getItems())
                out.push_back(ulm_test::text8(*text));
        return out;
    }
    // The client's counts as the audio side announces them.
    void counts(uint32_t inputs, uint32_t outputs, uint32_t side)
    {
        // The three numbers are written in the order in which the message is read: inputs,
        // outputs, side inputs. The message is run directly on the client, so the lists have
        // followed when this returns and no pump is needed.
        ulm::CParamMessageWriter out("update-io-channel-counts");
        out.u32(inputs).u32(outputs).u32(side);
        ulm::CByteBuffer bytes;
        out.take(bytes);
        CError* e = ulm::runParamMessage(*client(), client()->messageReader(), bytes.data(), bytes.size());
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    }
    // Plain values of a one-set parameter, sent through the bridge "ui.<bridgeName>".
    void values(const std::string& bridgeName, std::vector<double> v)
    {
        // The values go to the first group, starting at element 0, one for each entry given. The
        // bridge must exist, since the result of the lookup is used at once. Without the pump the
        // lists would still show the old values.
        find<CParamBridge>("ui." + bridgeName)->sendValues(0, 0, int32_t(v.size()), v.data(), true, true);
        rig.pump();
    }
    // Sets an attribute with its handler run at once; the error's text or "".
    static std::string set(CObject* object, const char* name, const char* text)
    {
        CError* e = object->setAttr(CString(name), CString(text), true);
        // The text is copied out before the error is released, because it belongs to the error.
        const std::string error = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return error;
    }
    void groupTo(int32_t group)
    {
        CError* e = find<ulm::CParamGroupSelector>("ui.groupsel")->updateGroups(group);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    }
    CParamChangeLog* watch(const std::string& name)
    {
        // The log is created after the lists have been loaded, so it holds the later changes and
        // not the first build.
        return pitest::make<CParamChangeLog>(find("ui"), "test:param-change-log", (name + "-changes").c_str(),
                                             {{"sender", ("ui." + name).c_str()}, {"event", "values-changed"}});
    }
};

TEST_F(AudioList, ChannelListsFollowTheClientCounts)
{
    open({list("outs", "audio-outs"), list("ins", "audio-ins"), list("channels", "audio-channels"),
          list("groups-list", "audio-groups")});
    // The side inputs are the last of the inputs and not added to them: of four inputs with two on
    // the side, the names K and S appear in brackets.
    counts(4, 2, 2);
    EXPECT_EQ(items("outs"), (Lines{"OUT1", "OUT2"}));
    EXPECT_EQ(items("ins"), (Lines{"L", "R", "(K)", "(S)"}));
    EXPECT_EQ(items("channels"), (Lines{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(items("groups-list"), (Lines{"A", "B", "C", "D"}));

    // An empty name shows as "?"; a count change rebuilds.
    find<CParamBridge>("ui.in-channel-names-bridge")->setStringData(0, 1, 0, CString(""));
    rig.pump();
    counts(3, 1, 0);
    EXPECT_EQ(items("ins"), (Lines{"L", "?", "K"}));
    EXPECT_EQ(items("outs"), (Lines{"OUT1"}));
}

// Eleven channels cross from one digit to two, so the entries around index 9 show whether the
// numbers are written in full rather than as a single character.
TEST_F(AudioList, ChannelNumbersPastNineAreDecimal)
{
    open({list("channels", "audio-channels")});
    ulm::CParamMessageWriter out("update-internal-channel-count");
    out.u32(11);
    ulm::CByteBuffer bytes;
    out.take(bytes);
    CError* e = ulm::runParamMessage(*client(), client()->messageReader(), bytes.data(), bytes.size());
    ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    const Lines got = items("channels");
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[8], "9");
    EXPECT_EQ(got[9], "10");
    EXPECT_EQ(got[10], "11");
}

TEST_F(AudioList, MinMaxTextsByFormatOrByTheBridge)
{
    // The texts are spread evenly from minimum to maximum: two give 0 and 100, three give 0, 50
    // and 100, and a single one gives the middle, 50. The doubled percent sign in the format
    // prints one.
    open({list("plain2", "audio-min-max", {{"value-count", "2"}, {"min-value", "0"}, {"max-value", "100"},
                                           {"format", "%1.0f"}}),
          list("plain1", "audio-min-max", {{"value-count", "1"}, {"min-value", "0"}, {"max-value", "100"},
                                           {"format", "%1.0f %%"}}),
          list("knob", "audio-min-max", {{"value-count", "2"}, {"format-id", "knob-circle"},
                                         {"bridge", "ui.gain-bridge"}, {"group-selector", "0"}})});
    EXPECT_EQ(items("plain2"), (Lines{"0", "100"}));
    EXPECT_EQ(items("plain1"), (Lines{"50 %"}));
    CValueListAudio* knob = get("knob");
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getFormatCode(), 1);
    const CParamBridge* gain = bridge("gain");
    // The knob list has no format and no range, so its texts come from the bridge. The expected
    // ones are asked of the same bridge at 0.0 and 1.0, the two ends of the range, which keeps the
    // test free of the parameter's own units.
    EXPECT_EQ(items("knob"), (Lines{ulm_test::text8(gain->getValueText(0, 1, 0.0)),
                                    ulm_test::text8(gain->getValueText(0, 1, 1.0))}));

    // "value-count" rebuilds.
    EXPECT_EQ(set(get("plain2"), "value-count", "3"), "");
    EXPECT_EQ(items("plain2"), (Lines{"0", "50", "100"}));
}

TEST_F(AudioList, EnumerationsAndTheReserveValue)
{
    open({list("numbers", "audio-enum-value", {{"bridge", "ui.reserve-bridge"}, {"separator-char", ";"},
                                               {"add-empty-value", "true"}, {"group-selector", "0"}}),
          list("plain-numbers", "audio-enum-value", {{"bridge", "ui.reserve-bridge"}, {"group-selector", "0"}}),
          list("hidden", "audio-enum-value", {{"bridge", "ui.hide-bridge"}, {"is-hide-reserve", "true"},
                                              {"group-selector", "0"}}),
          list("shown", "audio-enum-value", {{"bridge", "ui.hide-bridge"}, {"group-selector", "0"}}),
          list("elements", "audio-param-values", {{"bridge", "ui.in-channel-names-bridge"}, {"group-selector", "0"}}),
          list("no-bridge", "audio-enum-value")});
    // With a separator each entry is the number twice, once as the text shown and once after the
    // separator. "---" leads the list and the value 0, the enumeration's "Reserve", is not listed;
    // the list without these attributes does show 0.
    EXPECT_EQ(items("numbers"), (Lines{"---", "1;1", "2;2", "3;3"}));
    // Index 1 is the first entry after "---". Its value is "1;1" cut at the separator.
    EXPECT_EQ(ulm_test::text8(*get("numbers")->getValues()[1]), "1");
    EXPECT_EQ(items("plain-numbers"), (Lines{"0", "1", "2", "3"}));
    // Hiding stops the list at "Reserve", so "Last" behind it goes too. With hiding off, all four
    // names appear.
    EXPECT_EQ(items("hidden"), (Lines{"Soft", "Hard"}));
    EXPECT_EQ(items("shown"), (Lines{"Soft", "Hard", "Reserve", "Last"}));
    EXPECT_EQ(items("elements"), (Lines{"L", "R", "K", "S"}));
    // An enumeration list without a bridge loads without an error and simply stays empty.
    EXPECT_EQ(items("no-bridge"), Lines{});
}

TEST_F(AudioList, CurrentGroupFollowsTheSelector)
{
    // Without a group from the selector the name is unknown.
    open({list("current", "audio-curgroup", {{"group-selector", "ui.groupsel"}})});
    EXPECT_EQ(items("current"), (Lines{"?"}));
    // Groups count from 0, so group 2 is the third name, "C". The list follows the selector
    // without being told to rebuild.
    groupTo(2);
    EXPECT_EQ(get("current")->getCurrentGroup(), 2);
    EXPECT_EQ(items("current"), (Lines{"C"}));
}

TEST_F(AudioList, AnUnusableParameterEmptiesTheListOnceAndItsReturnRebuildsOnce)
{
    open({list("names", "audio-param-values", {{"bridge", "ui.in-channel-names-bridge"}, {"group-selector", "0"}})});
    CValueListAudio* l = get("names");
    ASSERT_NE(l, nullptr);
    // The list must be ready and filled before the log is attached, or the first build would be
    // counted among the changes checked below.
    ASSERT_TRUE(l->isReady());
    ASSERT_EQ(items("names").size(), 4u);
    CParamChangeLog* changes = watch("names");
    ulm::CUIParam* p = l->findUIParam(CValueListAudio::kKindValue);
    ASSERT_NE(p, nullptr);

    // An element of -1 makes the parameter unusable. The list then gives up both its readiness and
    // its items, and one event has to cover the two.
    EXPECT_EQ(set(p, "element", "-1"), "");
    EXPECT_FALSE(l->isReady());
    EXPECT_EQ(items("names"), Lines{});
    EXPECT_EQ(changes->events.size(), 1u);

    // The log now holds two events in all: one for the emptying and one for the rebuild. A third
    // would mean that the return of the parameter rebuilt the list twice.
    EXPECT_EQ(set(p, "element", "0"), "");
    EXPECT_TRUE(l->isReady());
    EXPECT_EQ(items("names").size(), 4u);
    EXPECT_EQ(changes->events.size(), 2u);
}

TEST_F(AudioList, InitErrors)
{
    struct Case
    {
        Node node;
        const char* text;
    };
    // The mode is checked before anything is built, and so is the label mode. The formats are
    // turned down for a wrong conversion, for more than one conversion and for an oversized width,
    // since each of them would go to a printf-style function with a single double.
    const Case cases[] = {
        {list("l", "audio-everything"), "Invalid value list mode specified: audio-everything"},
        {labels("l", "sideways"), "Invalid routing label mode specified: sideways"},
        {list("l", "audio-min-max", {{"format", "%s"}}), "Invalid number format: %s"},
        {list("l", "audio-min-max", {{"format", "%f %f"}}), "Invalid number format: %f %f"},
        {list("l", "audio-min-max", {{"format", "%n"}}), "Invalid number format: %n"},
        {list("l", "audio-min-max", {{"format", "%99999f"}}), "Invalid number format: %99999f"},
    };
    for (const Case& c : cases)
    {
        const std::string error = loadError({c.node});
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
    // The client is looked up at a fixed path.
    loadWith({});
    // The client goes away after a load that succeeded, so the list created next is the first to
    // miss it. The error then comes back from createChild.
    client()->destroy();
    CValueListAudio* late = nullptr;
    CAttributeMap attrs;
    attrs.getOrAdd("mode").setString(CString("audio-outs"));
    CError* e = find("ui")->createChild(late, CString("ui:value-list"), CString("late"), false, nullptr, &attrs);
    const std::string error = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(error.find("Unable to locate interface client."), std::string::npos) << error;
}

TEST_F(AudioList, NumberFormats)
{
    // An accepted format has exactly one floating-point conversion, with optional flags, width and
    // precision, and any number of "%%". Turned down are text without a conversion, integer or
    // string conversions, "*" (which would read an argument that is not passed), length modifiers
    // and a width or precision of four digits.
    for (const char* good : {"%1.0f", "%.2f dB", "%+e", "%-08.3G", "%g%%", "100%% %f"})
        EXPECT_TRUE(CValueListAudio::isNumberFormat(CString(good))) << good;
    for (const char* bad : {"", "%", "%d", "%s", "%f%f", "%*f", "%1234f", "%.1234f", "%lf", "%n", "abc"})
        EXPECT_FALSE(CValueListAudio::isNumberFormat(CString(bad))) << bad;
    // The number -3.25 is exact in binary and lies halfway between two results, and the rounding
    // to even gives -3.2, not -3.3.
    EXPECT_EQ(ulm_test::text8(CValueListAudio::formatNumber(CString("%.1f dB"), -3.25)), "-3.2 dB");
    // A width of 200 passes the format check, yet the text is cut at 127 characters, so a caller
    // cannot count on the full width.
    EXPECT_EQ(CValueListAudio::formatNumber(CString("%200f"), 1.0).length(), 127);
}

// ---- Routing labels

TEST_F(AudioList, FullLabelsChannelsAndInputLabels)
{
    // The parameters still have their defaults here: the routing 1,1,0,0 sends L and R to channel
    // 1 and leaves K and S unused, and every channel belongs to the first group.
    open({labels("full", "full"), labels("channels", "active-channels"),
          labels("in-labels", "active-in-channel-labels"), labels("names", "active-channel-names"),
          labels("per-channel", "active-group-per-channel")});
    groupTo(0);
    // L and R feed channel 1.
    EXPECT_EQ(items("full"), (Lines{"(L+R)[SUP]1[/SUP]"}));
    EXPECT_EQ(items("channels"), (Lines{"1"}));
    // An input label joins the name and the channel number with a separator. Of the two inputs
    // feeding channel 1, the first one, L, gives the name.
    EXPECT_EQ(items("in-labels"), (Lines{"L;1"}));
    EXPECT_EQ(items("names"), (Lines{"L"}));
    // There is one entry for each channel. Channels 2 to 4 are grouped with the first but have no
    // input, so they count as -1.
    EXPECT_EQ(items("per-channel"), (Lines{"0", "-1", "-1", "-1"}));
}

TEST_F(AudioList, MidSideSidechainAndMutedChannels)
{
    open({labels("full", "full"), labels("per-channel", "active-group-per-channel")});
    groupTo(0);
    counts(4, 4, 1);
    // L -> 1, R -> 2 as a mid/side pair; channel 3 fed by S, its side chain from channel 4 fed by K.
    values("in-routing-bridge", {1, 2, 4, 3});
    values("ms-pairs-bridge", {1, 1, 0, 0});
    values("sidechain-bridge", {-1, -1, 3, -1});
    values("grouping-bridge", {0, 0, 1, 1});
    // The two channels sharing pair number 1 become the mid and side of L and R. Channels 3 and 4
    // are in group 1 and stay out while the first group is selected.
    EXPECT_EQ(items("full"), (Lines{"m(L & R)[SUP]1[/SUP]", "s(L & R)[SUP]2[/SUP]"}));
    EXPECT_EQ(items("per-channel"), (Lines{"0", "0", "-1", "-1"}));
    // Showing all channels (the parameter, through the lists' converters) brings in group 1.
    values("show-all-channels-bridge", {1});
    EXPECT_EQ(items("full"), (Lines{"m(L & R)[SUP]1[/SUP]", "s(L & R)[SUP]2[/SUP]", "S:sc(K)[SUP]3[/SUP]",
                                    "K[SUP]4[/SUP]"}));
    // With all groups shown, each fed channel gives its own group, so the entries for channels 3
    // and 4 change from -1 to 1.
    EXPECT_EQ(items("per-channel"), (Lines{"0", "0", "1", "1"}));

    // A pair of three channels is no pair; a muted channel gives no label and -1 per channel.
    values("ms-pairs-bridge", {1, 1, 1, 0});
    // Muting channel 4 removes its own label, but channel 3 still names K as its side-chain
    // source: the mute concerns what a channel outputs as a label, not where another one listens.
    values("sidechain-mute-bridge", {0, 0, 0, 1});
    EXPECT_EQ(items("full"), (Lines{"L[SUP]1[/SUP]", "R[SUP]2[/SUP]", "S:sc(K)[SUP]3[/SUP]"}));
    EXPECT_EQ(items("per-channel"), (Lines{"0", "0", "1", "-1"}));
}

TEST_F(AudioList, GroupLists)
{
    open({labels("all-groups", "active-groups"), labels("copy-to", "active-groups", {{"routing-label-disable-current", "true"}}),
          labels("with-channels", "active-groups-with-channels")});
    // L goes to channel 1 and R to channel 3, which lie in groups 0 and 2. The entries carry the
    // group's name and its number counted from 1, hence "C;3" for group 2.
    values("in-routing-bridge", {1, 3, 0, 0});
    values("grouping-bridge", {0, 0, 2, 2});
    EXPECT_EQ(items("all-groups"), (Lines{"A;1", "C;3"}));
    // Only groups with a labelled channel.
    values("grouping-bridge", {0, 1, 2, 2});
    EXPECT_EQ(items("with-channels"), (Lines{"A;1", "C;3"}));
    EXPECT_EQ(items("all-groups"), (Lines{"A;1", "B;2", "C;3"}));

    // The group being edited cannot be chosen as a copy target.
    groupTo(2);
    // The current group stays in its place with a mark before its name, so the other entries keep
    // their positions. The list without the attribute shows the same group unmarked.
    EXPECT_EQ(items("copy-to"), (Lines{"A;1", "B;2", "[N/A]C;3"}));
    EXPECT_EQ(items("all-groups"), (Lines{"A;1", "B;2", "C;3"}));
}

// A stereo pair in the first group and an unfed second one: the group list names both, the channel list of the
// first names no side-chain source while each channel is keyed by itself, and one once R is keyed by L.
TEST_F(AudioList, AStereoPairWithAnUnfedSecondGroup)
{
    open({labels("full", "full"), labels("all-groups", "active-groups")});
    groupTo(0);
    values("in-routing-bridge", {1, 2, 0, 0});
    // Channels 3 and 4 form the second group without any input. The group list names it all the
    // same, since it goes by the grouping.
    values("grouping-bridge", {0, 0, 1, 1});
    // Side-chain sources count from 0, so 0,1,2,3 makes each channel its own source, which the
    // label treats like having none.
    values("sidechain-bridge", {0, 1, 2, 3});
    EXPECT_EQ(items("all-groups"), (Lines{"A;1", "B;2"}));
    EXPECT_EQ(items("full"), (Lines{"L[SUP]1[/SUP]", "R[SUP]2[/SUP]"}));
    // Channel 2 now listens to source 0, which is channel 1 and is fed by L, so its label gains
    // "sc(L)".
    values("sidechain-bridge", {0, 0, 2, 3});
    EXPECT_EQ(items("full"), (Lines{"L[SUP]1[/SUP]", "R:sc(L)[SUP]2[/SUP]"}));
}

TEST_F(AudioList, GroupColoursFromASwatch)
{
    const Node colourParam{"ui:ui-param", "ui-param-group-color", {{"bridge", "ui.colour-bridge"}}};
    // One list per window: a build that fails ends the delivery of the bridge's change to the listeners after
    // it, and listeners are not called in description order.
    open({Node{"test:color-swatch", "swatch"},
          list("coloured", "audio-routing-labels",
               {{"routing-label-mode", "active-groups"}, {"group-color-swatch", "ui.swatch"}}, {colourParam})});
    // Three inputs feed channels 1 to 3, which the grouping puts into groups 0, 1 and 3. Group 2
    // has no channel and is missing from the list, which leaves its colour unused.
    values("in-routing-bridge", {1, 2, 3, 0});
    values("grouping-bridge", {0, 1, 3, 0});
    // Group colours 2, 9 (beyond the names: no colour), -, 1.
    EXPECT_EQ(items("coloured"), (Lines{"blue A;1", "B;2", "green D;4"}));
    EXPECT_GT(find<CTestColorSwatch>("ui.swatch")->builds, 0);
    // A swatch that does not resolve fails the build: the list keeps what it had (nothing).
    open({Node{"test:color-swatch", "swatch"},
          list("broken", "audio-routing-labels",
               {{"routing-label-mode", "active-groups"}, {"group-color-swatch", "ui.nothing"}}, {colourParam})});
    // The load itself succeeds, since the swatch is looked up while the list is built. Sending
    // values causes such a build, and its error goes to the log.
    values("in-routing-bridge", {1, 3, 2, 0});
    EXPECT_EQ(items("broken"), Lines{});
    EXPECT_GT(loggedCount("refers to a non-existent object"), 0);
}

TEST_F(AudioList, OptionalRoutingParametersOnlyWithTheirBridges)
{
    std::vector<Node> kids;
    // The bridges are filtered by name, and "sidechain" also matches the mute bridge, so three of
    // them are left out: pairs, side chain and mute.
    for (const auto& [name, param] : kRoutingBridges)
        if (std::string(name).find("ms-pairs") == std::string::npos &&
            std::string(name).find("sidechain") == std::string::npos)
            kids.push_back(bridgeNode(name, param));
    kids.push_back(labels("full", "full"));
    loadWith(kids);
    rig.pump();
    // This test loads without the group selector, so there is no current group to pick channels
    // by. Showing all channels makes the labels independent of it.
    values("show-all-channels-bridge", {1});
    CValueListAudio* l = get("full");
    ASSERT_NE(l, nullptr);
    // A parameter whose bridge is missing must be absent altogether and not merely unusable,
    // because an unusable one would keep the list from being ready. The four parameters after
    // these are expected to exist.
    for (int32_t kind : {CValueListAudio::kKindMsPairs, CValueListAudio::kKindSidechain,
                         CValueListAudio::kKindChannelMute})
        EXPECT_EQ(l->findUIParam(kind), nullptr) << kind;
    for (int32_t kind : {CValueListAudio::kKindGrouping, CValueListAudio::kKindGroupNames,
                         CValueListAudio::kKindInChannelNames, CValueListAudio::kKindInRouting})
        EXPECT_NE(l->findUIParam(kind), nullptr) << kind;
    // The label is the same as with every bridge in place, because the defaults of the three
    // missing parameters mean no pair, no side chain and no mute.
    EXPECT_EQ(items("full"), (Lines{"(L+R)[SUP]1[/SUP]"}));
}

} // namespace
