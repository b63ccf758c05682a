// Process, link, link-state and bypass-state definitions: attributes, collected children, messages, ranges,
// evaluation of states and resolution of names against a process path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Core/CAppData.h"
#include "core/test_appdata_support.h"
#include "Audio/CAudioProcessLink.h"
#include "process_test_support.h"

using namespace proctest;
using infotest::define;
using paramtest::message;
using ulm::CAudioParamStorage;
using ulm::CAudioProcessBypassStateDef;
using ulm::CAudioProcessLinkDef;
using ulm::CAudioProcessLinkStateDef;
using ulm::SAudioProcessBypassState;
using ulm::SAudioProcessLinkState;
using ulm::SAudioProcessRange;

namespace {

// The link state has no tag of its own; the suite gives it one so that descriptions can hold it.
struct ProcessDef : GraphFixture
{
    // This static function hides the fixture's own, and gtest calls just the one it finds in the
    // derived class, so the base setup has to be called by hand. It comes first because the tag is
    // added to the registry after the fixture has prepared its own state.
    static void SetUpTestSuite()
    {
        GraphFixture::SetUpTestSuite();
        ulm::CClassRegistry& registry = ulm::CClassRegistry::instance();
        ulm::CError* e = registry.registerCreator(CString("test:process-link-state"),
                                                  &CAudioProcessLinkStateDef::create, &registry.defaultRecord());
        ulm::CError::release(e);
    }
};

// Copies the list into a standard vector so that EXPECT_EQ can compare it with a braced list and
// print both sides on a mismatch.
std::vector<int32_t> ids(const ulm::CArray<int32_t, 8>& list)
{
    return std::vector<int32_t>(list.begin(), list.end());
}

// A float value set of one element per group with the values of each group.
CAudioParamStorage values(const std::vector<std::vector<double>>& groups, bool singleGroup = false,
                          bool singleElement = false)
{
    // The outer index becomes the group and the inner list is written from element 0 on, so
    // {{0.0}, {10.0, 20.0}} gives group 1 the elements 10 and 20. The two flags go into the format
    // before any change is applied, because each change is built for that format.
    CAudioParamStorage s;
    s.reset(ulm::SAudioParamFormat{1, ulm::kParamDataFloat, uint8_t(singleGroup), uint8_t(singleElement)});
    for (size_t g = 0; g < groups.size(); ++g)
        s.applyChange(paramtest::change(int32_t(g), 0, groups[g], s.format()));
    return s;
}

TEST_F(ProcessDef, AttributesAndDefaults)
{
    // No attributes at all: this pins the defaults that a description relies on when it leaves an
    // attribute out.
    CAudioProcessDef* bare = definition();
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(bare->isStacked() || bare->isSmoothUpdate() || bare->isMultiband() || bare->isChannelStack() ||
                 bare->isTerminalWhole() || bare->isPrototype() || bare->isOutOfOrder() || bare->isCompInput() ||
                 bare->isAutoLinks());
    EXPECT_TRUE(bare->getBandFreqParam().isEmpty() && bare->getBandCountParam().isEmpty() &&
                bare->getStackParam().isEmpty());
    EXPECT_EQ(bare->getStackIndexShift(), 0);
    EXPECT_EQ(bare->getBypassStateId(), 0);
    EXPECT_EQ(bare->getInputCombo(), 0);

    CAudioProcessDef* full = definition({{"is-stacked", "true"}, {"is-smooth-update", "true"},
                                         {"multiband-freq-param", "xfreq"}, {"multiband-count-param", "bands"},
                                         {"stack-param", "stack"}, {"stack-index-shift", "2"},
                                         {"is-multiband", "true"}, {"is-channel-stack", "true"},
                                         {"is-terminal-whole", "true"}, {"is-prototype", "true"},
                                         {"is-outoforder", "true"}, {"bypass-state-id", "-1"},
                                         {"is-comp-input", "true"}, {"input-combo-mode", "max"},
                                         {"is-auto-links", "true"}});
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->isStacked() && full->isSmoothUpdate() && full->isMultiband() && full->isChannelStack() &&
                full->isTerminalWhole() && full->isPrototype() && full->isOutOfOrder() && full->isCompInput() &&
                full->isAutoLinks());
    EXPECT_EQ(cvttest::str(full->getBandFreqParam()), "xfreq");
    EXPECT_EQ(cvttest::str(full->getBandCountParam()), "bands");
    EXPECT_EQ(cvttest::str(full->getStackParam()), "stack");
    EXPECT_EQ(full->getStackIndexShift(), 2);
    EXPECT_EQ(full->getBypassStateId(), -1);

    // The mode names are matched exactly, case included. "AVG", "Max" and the empty text give 0,
    // the same as "sum", and cause no error, so a misspelt mode silently sums.
    const std::pair<const char*, int32_t> combos[] = {{"avg", 1}, {"max", 2}, {"sum", 0}, {"AVG", 0}, {"Max", 0},
                                                      {"", 0}};
    for (const auto& [text, mode] : combos)
        EXPECT_EQ(definition({{"input-combo-mode", text}})->getInputCombo(), mode) << text;

    // A negative shift is an error and makes no definition, whereas the -1 given for
    // "bypass-state-id" above is accepted as a value.
    EXPECT_EQ(define<CAudioProcessDef>("audio:process-def", {{"stack-index-shift", "-1"}}),
              "Invalid stack index shift value '-1' specified.");
}

TEST_F(ProcessDef, ParameterChildrenAndGroups)
{
    CAudioProcessDef* def = definition();
    child(def, "audio:param-alloc", "a0", {{"param-name", "ratio"}, {"index", "0"}});
    child(def, "audio:param-alloc", "a1", {{"param-name", "knee"}, {"index", "1"}});
    child(def, "audio:param-alloc", "a0b", {{"param-name", "threshold"}, {"index", "0"}}); // replaces "ratio"
    child(def, "audio:param", "gain", gainParam());
    auto* remap = child<ulm::CAudioParamRemapDef>(def, "audio:param-remap", "r", {{"orig", "mode"}, {"new", "^os"}});
    auto* topFilter = child<ulm::CAudioParamFilterDef>(def, "audio:param-filter-slope", "f",
                                                       {{"src", "hislope"}, {"dst", "hislope-gain"}});
    child(def, "audio:param-shared-storage", "s",
          {{"param", "meter-rmstime"}, {"data-name", "integration-time"}, {"storage-type", "local"}});
    // A plain object acts as a group: its name becomes part of the suffix of what it holds.
    ulm::CObject* group = child(def, "core:object", "comp-params", {});
    child(group, "audio:param", "chlink", gainParam());
    // An allocation or a remap inside a group is not collected. The checks below rely on it: index
    // 5 is not found and the remap count stays at 1.
    child(group, "audio:param-alloc", "ignored", {{"param-name", "x"}, {"index", "5"}});
    child(group, "audio:param-remap", "ignored", {{"orig", "a"}, {"new", "b"}});
    auto* groupFilter = child<ulm::CAudioParamFilterDef>(group, "audio:param-filter-invert", "f",
                                                         {{"src", "hislope-gain"}, {"dst", "hislope-outgain"}});
    child(group, "audio:param-shared-storage", "s",
          {{"param", "threshold"}, {"data-name", "threshold"}, {"storage-type", "global"}});
    // Collection goes one group deep. "hidden" sits two levels down and must be missing from the
    // parameter suffixes below.
    ulm::CObject* deeper = child(group, "core:object", "deeper", {});
    child(deeper, "audio:param", "hidden", gainParam());
    // The children are gathered by this step, so it has to follow the last child; the lists and
    // maps are read only afterwards.
    collect(def);

    std::vector<std::pair<int32_t, std::string>> allocs;
    for (const auto& entry : def->getAllocMap())
        allocs.push_back({entry.key, cvttest::str(entry.value->getParamName())});
    EXPECT_EQ(allocs, (std::vector<std::pair<int32_t, std::string>>{{0, "threshold"}, {1, "knee"}}));
    EXPECT_EQ(def->findAlloc(5), nullptr);

    // A suffix begins with a dot so that it can be put straight after a process path:
    // "plugin.modMain" and ".comp-params.chlink" together name the parameter.
    std::vector<std::string> suffixes;
    for (const auto* entry : def->getParams())
        suffixes.push_back(cvttest::str(entry->suffix));
    EXPECT_EQ(suffixes, (std::vector<std::string>{".gain", ".comp-params.chlink"}));

    ASSERT_EQ(def->getRemaps().count(), 1);
    EXPECT_EQ(def->getRemaps()[0], remap);
    ASSERT_EQ(def->getFilters().count(), 2);
    // A filter's suffix names only the place where it was found, empty at the top and the group's
    // name below it. The filter's own name "f" does not appear, which is why both filters can
    // share it.
    EXPECT_EQ(def->getFilters()[0]->def, topFilter);
    EXPECT_EQ(cvttest::str(def->getFilters()[0]->suffix), "");
    EXPECT_EQ(def->getFilters()[1]->def, groupFilter);
    EXPECT_EQ(cvttest::str(def->getFilters()[1]->suffix), ".comp-params");
    // A shared storage takes its suffix from its "param" attribute and not from its child name:
    // both are called "s", yet they end in "meter-rmstime" and "threshold".
    std::vector<std::string> storages;
    for (const auto* entry : def->getSharedStorages())
        storages.push_back(cvttest::str(entry->suffix));
    EXPECT_EQ(storages, (std::vector<std::string>{".meter-rmstime", ".comp-params.threshold"}));
}

// Shared storages bind their parameters to items of the application-data scopes, once however often the
// definition registers.
struct ProcessDefShared : GraphFixture, appdatatest::AppDataRoot
{
    // The three scopes are reached through static accessors, so they must exist and be prepared
    // before the test body registers anything that binds to them.
    ProcessDefShared()
    {
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
        for (ulm::CAppData* scope : {ulm::CAppData::getGlobal(), ulm::CAppData::getGroup(), ulm::CAppData::getLocal()})
            prepare(*scope);
    }
    // The scopes outlive the fixture object unless they are destroyed here. The destructor body
    // runs before the base classes go, so the application-data root is still there while the
    // scopes are taken down.
    ~ProcessDefShared() override { ulm::CAppData::destroyScopes(); }
};

TEST_F(ProcessDefShared, StoragesBindOnce)
{
    CAudioProcessDef* def = definition();
    child(def, "audio:param-shared-storage", "s",
          {{"param", "meter-rmstime"}, {"data-name", "integration-time"}, {"storage-type", "local"}});
    ulm::CObject* group = child(def, "core:object", "comp-params", {});
    child(group, "audio:param-shared-storage", "s",
          {{"param", "threshold"}, {"data-name", "threshold"}, {"storage-type", "global"}});
    collect(def);
    // One local and one global storage give a count of 2. Two more calls follow; if each call
    // bound anew, the count would reach 6.
    def->registerParams(CString("plugin.modMain"), collector);
    EXPECT_EQ(collector.sharedParamCount(), 2);
    def->registerParams(CString("plugin.modMain"), collector);
    def->registerParams(CString("plugin.modMain"), collector);
    EXPECT_EQ(collector.sharedParamCount(), 2);
}

TEST_F(ProcessDef, RegisterParamsOnceWhateverTheCount)
{
    CAudioProcessDef* def = definition();
    ulm::CObject* group = child(def, "core:object", "comp-params", {});
    // The default of 1 differs from the "0" given to the next parameter, and the check on the
    // group values below compares against this declaration's defaults.
    auto* chlink = child<ulm::CAudioParamDef>(group, "audio:param", "chlink", gainParam("1"));
    child(def, "audio:param", "local", gainParam("0", false));
    child(def, "audio:param", "aliased", gainParam());
    collect(def);
    // The alias has to be in place before registration, so that the name "plugin.modMain.aliased"
    // already leads elsewhere when the definition gets to that child.
    collector.addAlias(CString("plugin.modMain.aliased"), CString("plugin.other"));

    // Taken after the alias is added, so that only registerParams can move the count; the test
    // then needs no knowledge of what the fixture made before.
    const uint32_t before = collector.paramCount();
    def->registerParams(CString("plugin.modMain"), collector);
    EXPECT_EQ(collector.paramCount(), before + 1); // the alias and the non-global one are not made
    ulm::CAudioParam* p = collector.findParam(CString("plugin.modMain.comp-params.chlink"));
    // The addresses are compared, not the contents: the parameter refers to the info held inside
    // the definition, so the definition must stay alive as long as the parameter uses it.
    EXPECT_EQ(p->getInfo(), &chlink->getInfo());
    EXPECT_EQ(paramtest::groupValues(p->values(), 0), paramtest::groupValues(chlink->getInfo().defaults, 0));

    // A second registration under the same path must find the parameter already made, leaving both
    // the count and the info it points to unchanged.
    def->registerParams(CString("plugin.modMain"), collector);
    EXPECT_EQ(collector.paramCount(), before + 1);
    EXPECT_EQ(p->getInfo(), &chlink->getInfo());
}

TEST_F(ProcessDef, GraphChildrenAndLinkMap)
{
    CAudioProcessDef* def = definition();
    CAudioProcessDef* inner = child<CAudioProcessDef>(def, "audio:process-def", "modInner", {});
    child(def, "audio:process-link", "l1", {{"src", "*"}, {"dst", "modInner"}, {"state-id", "3"}});
    // Without a "state-id" the link falls under -1, the same key that l3 names outright, so both
    // end up in one list.
    child(def, "audio:process-link", "l2", {{"src", "modInner"}, {"dst", "*"}});
    child(def, "audio:process-link", "l3", {{"src", "modInner/1"}, {"dst", "*"}, {"state-id", "-1"}});
    child(def, "audio:process-link", "l4", {{"src", "*"}, {"dst", "modInner/2"}, {"state-id", "3"}});
    auto* bypass = child<CAudioProcessBypassStateDef>(def, "audio:process-bypass-state", "b", {{"id", "52"}, {"param", "x"}});
    // The empty item between the two commas does not stop the link state from being created and
    // collected.
    auto* linkState = child<CAudioProcessLinkStateDef>(def, "test:process-link-state", "s",
                                                       {{"param", "^mode"}, {"state-ids", "1,,2"}});
    collect(def);
    ASSERT_EQ(def->getLinkStates().count(), 1);
    EXPECT_EQ(def->getLinkStates()[0], linkState);
    EXPECT_EQ(cvttest::str(linkState->getParamName()), "^mode");

    ASSERT_EQ(def->getProcesses().count(), 1);
    EXPECT_EQ(def->getProcesses()[0], inner);
    ASSERT_EQ(def->getBypassStates().count(), 1);
    EXPECT_EQ(def->getBypassStates()[0], bypass);
    std::vector<std::pair<int32_t, std::vector<std::string>>> map;
    // Walking the map gives the keys in ascending order, not in order of arrival: 3 comes in first
    // with l1, yet -1 is listed first. Within one key the links keep the order of the children.
    for (const auto& entry : def->getLinkMap())
    {
        std::vector<std::string> names;
        for (const CAudioProcessLinkDef* link : entry.value)
            names.push_back(cvttest::str(link->getName()));
        map.push_back({entry.key, names});
    }
    EXPECT_EQ(map, (std::vector<std::pair<int32_t, std::vector<std::string>>>{{-1, {"l2", "l3"}}, {3, {"l1", "l4"}}}));
}

TEST_F(ProcessDef, LinkDefinitions)
{
    // Rows that expect an error end after the message. Their remaining fields keep the defaults
    // and are never compared, since no link is made.
    struct SCase
    {
        Attributes attributes;
        const char* error;
        const char* src = "";
        int32_t srcPort = 0;
        const char* dst = "";
        int32_t dstPort = 0;
        int32_t state = -1;
        std::vector<int32_t> bypass = {};
    };
    // An end is written as a process name with an optional port after a slash. No slash means port
    // 0, but a slash with nothing behind it is an error, as is a signed port, even "+1". Numbers
    // may be hexadecimal in either spelling: "0x2" is 2, "$A" is 10 and "0x10" is 16.
    const SCase cases[] = {
        {{{"dst", "*"}}, "No 'src' attribute defined."},
        {{{"src", "*"}}, "No 'dst' attribute defined."},
        {{{"src", "modMult/x"}, {"dst", "*"}}, "Invalid port in the 'src' attribute value 'modMult/x' specified."},
        {{{"src", "/1"}, {"dst", "*"}}, "Invalid process in the 'src' attribute value '/1' specified."},
        {{{"src", "modMult/"}, {"dst", "*"}}, "Invalid port in the 'src' attribute value 'modMult/' specified."},
        {{{"src", "modMult/-1"}, {"dst", "*"}}, "Invalid port in the 'src' attribute value 'modMult/-1' specified."},
        {{{"src", "*"}, {"dst", "a/+1"}}, "Invalid port in the 'dst' attribute value 'a/+1' specified."},
        {{{"src", "*"}, {"dst", "/0"}}, "Invalid process in the 'dst' attribute value '/0' specified."},
        {{{"src", "*"}, {"dst", "*"}, {"state-id", "-2"}}, "Invalid state identifier '-2' specified."},
        {{{"src", "modDelay"}, {"dst", "modMult/1"}}, "", "modDelay", 0, "modMult", 1},
        {{{"src", "*"}, {"dst", "*"}}, "", "*", 0, "*", 0},
        {{{"src", "a/0x2"}, {"dst", "b/$A"}, {"state-id", "0x10"}}, "", "a", 2, "b", 10, 16},
        {{{"src", "a"}, {"dst", "b"}, {"state-id", "x"}}, "", "a", 0, "b", 0, -1},
        {{{"src", "a"}, {"dst", "b"}, {"bypass-state-id", "52  53"}}, "", "a", 0, "b", 0, -1, {52, 53}},
        {{{"src", "a"}, {"dst", "b"}, {"bypass-state-id", "a 5 -3 1.5"}}, "", "a", 0, "b", 0, -1, {5}},
    };
    for (const SCase& c : cases)
    {
        // Cleared on each pass, so that a refused definition leaves null and the field checks are
        // skipped.
        CAudioProcessLinkDef* link = nullptr;
        EXPECT_EQ(define<CAudioProcessLinkDef>("audio:process-link", c.attributes, &link), c.error);
        if (!link) continue;
        EXPECT_EQ(cvttest::str(link->getSrcName()), c.src);
        EXPECT_EQ(link->getSrcPort(), c.srcPort);
        EXPECT_EQ(cvttest::str(link->getDstName()), c.dst);
        EXPECT_EQ(link->getDstPort(), c.dstPort);
        // Text that is no number, such as "x", falls back to -1 without an error, while a readable
        // number below -1, such as "-2", is refused.
        EXPECT_EQ(link->getStateId(), c.state);
        // Identifiers are separated by spaces and a doubled space adds no empty item. Items that
        // are not plain non-negative integers are dropped one by one: "a 5 -3 1.5" leaves 5.
        EXPECT_EQ(ids(link->getBypassStateIds()), c.bypass);
        // A link handed out through the pointer belongs to the test and is destroyed by it.
        link->destroy();
    }
}

TEST_F(ProcessDef, Ranges)
{
    struct SCase
    {
        const char* text;
        bool valid;
        SAudioProcessRange range = {};
    };
    // Builds an expected range. The bounds are whole numbers of steps and not parameter values; an
    // unbounded end is written with 0 as its bound.
    auto r = [](int32_t low, bool lowOpen, bool lowIn, int32_t high, bool highOpen, bool highIn, double step) {
        return SAudioProcessRange{true, low, lowOpen, lowIn, high, highOpen, highIn, step};
    };
    // Bounds are stored divided by the step, which is 0.01 when none is given, so "[1;3]" becomes
    // 100 to 300. Empty parts are skipped: "[0;;1]" is 0 to 1 with the default step. A comma
    // serves as decimal point, so 0,5 in steps of 0,25 is 2. A bound must fit 32 bits once
    // divided: 3e7 in steps of 0.01 is 3e9 and is refused. A step that is zero, negative or not a
    // number is refused too.
    const SCase cases[] = {
        {"[0;1", false}, {"[1]", false}, {"[2;1]", false}, {"[0;1;x]", false}, {"0;1;2]", false},
        {"[0;1;2;3]", false}, {"[0;1;0]", false}, {"[0;1;-1]", false}, {"[0;1;nan]", false},
        {"[0;1e300]", false}, {"[*;3e7;0.01]", false}, {"[; ;]", false}, {"[a;1]", false},
        {"[1;3]", true, r(100, false, true, 300, false, true, 0.01)},
        {"[0;;1]", true, r(0, false, true, 100, false, true, 0.01)},
        {"[1;*;1]", true, r(1, false, true, 0, true, true, 1.0)},
        {"(0;2;1]", true, r(0, false, false, 2, false, true, 1.0)},
        {"( * ; 0,5 ; 0,25 )", true, r(0, true, false, 2, false, false, 0.25)},
        {"[\t1 ;\r\n2]", true, r(100, false, true, 200, false, true, 0.01)},
    };
    for (const SCase& c : cases)
    {
        SAudioProcessRange range;
        EXPECT_EQ(ulm::parseProcessRange(CString(c.text), range), c.valid) << c.text;
        // The range's own flag has to agree with the returned result, because later code asks the
        // range and not the parser.
        EXPECT_EQ(range.valid, c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(range.low, c.range.low) << c.text;
        EXPECT_EQ(range.lowUnbounded, c.range.lowUnbounded) << c.text;
        EXPECT_EQ(range.lowInclusive, c.range.lowInclusive) << c.text;
        EXPECT_EQ(range.high, c.range.high) << c.text;
        EXPECT_EQ(range.highUnbounded, c.range.highUnbounded) << c.text;
        EXPECT_EQ(range.highInclusive, c.range.highInclusive) << c.text;
        EXPECT_EQ(range.step, c.range.step) << c.text;
    }

    // A value is rounded to the nearest step before it is compared: 0.49 becomes 0 and lies below
    // 1, while 0.5 becomes 1 and is inside. With no upper bound, 1e12 still counts although it
    // would not fit the 32-bit bound.
    SAudioProcessRange above;
    ASSERT_TRUE(ulm::parseProcessRange(CString("[1;*;1]"), above));
    EXPECT_FALSE(above.contains(0.49));
    EXPECT_TRUE(above.contains(0.5));
    EXPECT_TRUE(above.contains(1e12));
    // The open end excludes step 0 itself, so 0.4 is out and 0.5, rounded to 1, is in. At the
    // closed end 2.4 rounds to 2 and is in, and 2.5 rounds to 3 and is out.
    SAudioProcessRange openLow;
    ASSERT_TRUE(ulm::parseProcessRange(CString("(0;2;1]"), openLow));
    EXPECT_FALSE(openLow.contains(0.4));
    EXPECT_TRUE(openLow.contains(0.5));
    EXPECT_TRUE(openLow.contains(2.4));
    EXPECT_FALSE(openLow.contains(2.5));
}

TEST_F(ProcessDef, BypassStateDefinitions)
{
    // The parameter name is required but the identifier is not, as the last row shows. A broken
    // "and-range" is an error even when no "and-param" is given.
    const std::pair<Attributes, const char*> errors[] = {
        {{{"id", "1"}}, "Invalid parameter name specified."},
        {{{"param", "x"}, {"range", "[0;1"}}, "Invalid 'range' attribute value '[0;1' specified."},
        {{{"param", "x"}, {"range", "[0;1]"}, {"and-range", "[2;1]"}}, "Invalid 'and-range' attribute value '[2;1]' specified."},
        {{{"param", "x"}, {"value", "1"}}, ""},
    };
    for (const auto& [attributes, error] : errors)
        EXPECT_EQ(define<CAudioProcessBypassStateDef>("audio:process-bypass-state", attributes), error);

    CAudioProcessBypassStateDef* def = nullptr;
    ASSERT_EQ(define("audio:process-bypass-state",
                     {{"id", "7"}, {"param", "p"}, {"range", "[1;2]"}, {"value", "5"}, {"and-param", "q"},
                      {"and-value", "0.5"}, {"is-inverted", "true"}},
                     &def),
              "");
    EXPECT_EQ(def->getId(), 7);
    EXPECT_EQ(def->getValue(), 0.0); // "value" is not read beside a range
    // Each side chooses between range and value by itself: the second side has no range, so its
    // value is read.
    EXPECT_EQ(def->getAndValue(), 0.5);
    EXPECT_TRUE(def->getRange().valid);
    EXPECT_FALSE(def->getAndRange().valid);
    EXPECT_TRUE(def->isInverted());
    EXPECT_EQ(cvttest::str(def->getAndParamName()), "q");
    def->destroy();
}

TEST_F(ProcessDef, BypassStateEvaluation)
{
    struct SCase
    {
        Attributes attributes;
        double value;
        double andValue;
        bool holds;
    };
    // A plain value is compared with a tolerance: in double arithmetic 1.0 - 0.9 comes out just
    // under 0.1 and 1.1 - 1.0 just over it, and only the first holds. Ranges round to steps
    // instead: 0.994 is step 99 and outside "[1;3]", 0.995 is step 100 and inside. Inversion
    // applies to the joined result, so in the last row 2.0 matches, 5.5 rounds to 6 and matches,
    // and the answer is false.
    const SCase cases[] = {
        {{{"value", "1.0"}}, 0.9, 0, true},
        {{{"value", "1.0"}}, 1.1, 0, false},
        {{{"value", "1.0"}, {"is-inverted", "true"}}, 1.1, 0, true},
        {{{"value", "1.0"}, {"is-inverted", "true"}}, 1.05, 0, false},
        {{{"range", "[1;3]"}}, 0.994, 0, false},
        {{{"range", "[1;3]"}}, 0.995, 0, true},
        {{{"range", "[1;3]"}}, 3.004, 0, true},
        {{{"range", "(1;3)"}}, 3.0, 0, false},
        {{{"value", "1"}, {"and-param", "q"}, {"and-value", "2"}}, 1.0, 2.05, true},
        {{{"value", "1"}, {"and-param", "q"}, {"and-value", "2"}}, 1.0, 2.2, false},
        {{{"range", "[1;*;1]"}, {"and-param", "q"}, {"and-range", "[0;0;1]"}}, 7.0, 0.2, true},
        {{{"range", "[1;*;1]"}, {"and-param", "q"}, {"and-range", "[0;0;1]"}}, 7.0, 0.6, false},
        // One range beside a value: each side by its own form.
        {{{"range", "[1;*;1]"}, {"and-param", "q"}, {"and-value", "3"}}, 7.0, 3.0, true},
        {{{"range", "[1;*;1]"}, {"and-param", "q"}, {"and-value", "3"}}, 0.0, 3.0, false},
        {{{"value", "2"}, {"and-param", "q"}, {"and-range", "[5;6;1]"}}, 2.0, 5.5, true},
        {{{"value", "2"}, {"and-param", "q"}, {"and-range", "[5;6;1]"}, {"is-inverted", "1"}}, 2.0, 5.5, false},
    };
    for (const SCase& c : cases)
    {
        Attributes attributes = c.attributes;
        // Added here for every row, so that the table shows only what varies.
        attributes.push_back({"param", "p"});
        CAudioProcessBypassStateDef* def = nullptr;
        ASSERT_EQ(define("audio:process-bypass-state", attributes, &def), "");
        // The state keeps plain pointers to these sets, so they have to live until holds() has
        // returned.
        const CAudioParamStorage first = values({{c.value}}), second = values({{c.andValue}});
        SAudioProcessBypassState state;
        state.def = def;
        state.values = &first;
        state.andValues = &second;
        EXPECT_EQ(state.holds(0), c.holds) << c.value << " " << c.andValue;
        def->destroy();
    }

    // Groups, elements and fallbacks: group 1 has elements 10, 20; a missing parameter reads 0.0.
    CAudioProcessBypassStateDef* def = nullptr;
    ASSERT_EQ(define("audio:process-bypass-state", {{"param", "p"}, {"value", "20"}}, &def), "");
    CAudioParamStorage set = values({{0.0}, {10.0, 20.0}});
    const double fallback[] = {20.0, 30.0};
    // The two fallback values differ so that the checks can tell which one was read: 20 matches
    // the definition's value and 30 does not.
    set.setFallbackValues(fallback, 2, nullptr);
    SAudioProcessBypassState state;
    state.def = def;
    state.values = &set;
    state.group = 1;
    // Element 0 of group 1 is 10 and fails, element 1 is 20 and matches.
    EXPECT_FALSE(state.holds(0));
    EXPECT_TRUE(state.holds(1));
    EXPECT_TRUE(state.holds(2)); // no fallback element 2: the first fallback value
    state.group = 5;             // beyond the groups: the fallback of the element
    EXPECT_TRUE(state.holds(0));
    EXPECT_FALSE(state.holds(1));
    // With a single group and a single element, every index leads to the one value. The group is
    // still 5 from above and the element is 9, and both resolve to 20.
    const CAudioParamStorage single = values({{20.0}}, true, true);
    state.values = &single;
    EXPECT_TRUE(state.holds(9));
    // No value set reads as 0.0, which does not match 20; the definition for the value 0 below
    // shows the opposite outcome.
    state.values = nullptr;
    EXPECT_FALSE(state.holds(0));
    def->destroy();
    ASSERT_EQ(define("audio:process-bypass-state", {{"param", "p"}, {"value", "0"}}, &def), "");
    // The state still points to the definition just destroyed, so it must be given the new one
    // before holds() is called again.
    state.def = def;
    EXPECT_TRUE(state.holds(0)); // an unknown parameter reads 0.0
    def->destroy();
}

TEST_F(ProcessDef, LinkStates)
{
    EXPECT_EQ(define<CAudioProcessLinkStateDef>("test:process-link-state", {{"state-ids", "1,2"}}),
              "Invalid parameter name specified.");

    // The starting value marks that nothing has been read yet. update() returns true only when the
    // value has changed, so a caller can skip its work otherwise.
    SAudioProcessLinkState state;
    EXPECT_EQ(state.value, -99999);
    EXPECT_FALSE(state.update()); // no parameter: stays at -99999
    // Halves round away from zero: 1.4 gives 1, 2.5 gives 3 and -2.5 gives -3.
    CAudioParamStorage set = values({{1.4}, {2.5}, {-2.5}});
    state.values = &set;
    EXPECT_TRUE(state.update());
    EXPECT_EQ(state.value, 1);
    EXPECT_FALSE(state.update());
    state.group = 1;
    EXPECT_TRUE(state.update());
    EXPECT_EQ(state.value, 3);
    state.group = 2;
    EXPECT_TRUE(state.update());
    EXPECT_EQ(state.value, -3);
    state.group = 7; // beyond the groups: the first fallback value (none: -99999)
    EXPECT_TRUE(state.update());
    EXPECT_EQ(state.value, -99999);
    // The group is still 7, so the new fallback takes effect at the next update and replaces
    // -99999 with 4.
    const double fallback[] = {4.0};
    set.setFallbackValues(fallback, 1, nullptr);
    EXPECT_TRUE(state.update());
    EXPECT_EQ(state.value, 4);
    // A single-group set answers for group 7 as well. The value is far beyond 32 bits and is
    // clamped to the largest integer instead of overflowing in the conversion.
    const CAudioParamStorage huge = values({{1e300}}, true);
    state.values = &huge;
    EXPECT_TRUE(state.update());
    EXPECT_EQ(state.value, INT32_MAX);
}

TEST(ProcessPath, Resolve)
{
    // Each row holds the name, the process path and the result. A leading slash drops the path,
    // each "^" removes its last segment, and the rest is joined with one dot; a dot already there
    // is not doubled, so ".x" on "a.b" gives "a.b.x". Going up past the root leaves an empty path
    // without an error, but the dot is still put in: "^^x" on "plugin" gives ".x".
    const char* cases[][3] = {
        {"/plugin.modMain.meter-rmstime", "plugin.modMain.x", "plugin.modMain.meter-rmstime"},
        {"^io-params.in-routing", "plugin.modMain.modRouter", "plugin.modMain.io-params.in-routing"},
        {"threshold", "plugin.modMain", "plugin.modMain.threshold"},
        {"", "plugin.modMain", "plugin.modMain"},
        {"^^x", "plugin", ".x"},
        {"^", "a.b", "a"},
        {".x", "a.b", "a.b.x"},
        {"^^^", "a.b", ""},
        {"/", "a.b", ""},
        {"^.y", "a.b", "a.y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cvttest::str(ulm::resolveProcessPath(CString(c[0]), CString(c[1]))), c[2]) << c[0] << " " << c[1];
}

} // namespace
