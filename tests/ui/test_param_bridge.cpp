// The parameter bridge on the binding fixture: listening and information, group mapping, the gap fill and
// clamping of sent values, string and raw values, undo transactions and resets with their exact commands,
// updates and their echo, reads with and without information, and what leaving the tree sends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "binding_test_support.h"

using namespace bindtest;

namespace {

using Lines = std::vector<std::string>;

struct ParamBridge : BindingFixture
{
    // Every test starts with the tree loaded and the command log empty, as the first test checks;
    // the exact command lists below rely on that.
    ParamBridge() { load(); }

    // The listener id of a bridge as logged.
    static std::string lid(const CParamBridge* b) { return std::to_string(int32_t(b->getListenerId())); }
    // Reads the string held by the parameter on the audio side, not the bridge's copy, so it shows
    // that a sent text arrived.
    std::string text(const std::string& param, int32_t group, int32_t element) const
    {
        return ulm_test::text8(rig.param("bind." + param)->getStringValue(group, element));
    }
};

TEST_F(ParamBridge, BridgesListenAndHoldTheParameters)
{
    for (const char* name : kParams)
    {
        CParamBridge* b = bridge(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_TRUE(b->hasInfo()) << name;
        EXPECT_NE(b->getListenerId(), CParamBridge::kNotListening) << name;
    }
    ASSERT_NE(client(), nullptr);
    // Transaction ids carry the client id in their upper half: client 1 gives (1 << 16) + 1 =
    // 65537 for its first transaction.
    EXPECT_EQ(client()->getClientId(), 1u);
    EXPECT_EQ(client()->getGroupCount(), 4u);
    EXPECT_EQ(ulm_test::text8(client()->getGroupName(1)), "B");

    CParamBridge* gain = bridge("gain");
    EXPECT_EQ(ulm_test::text8(gain->getInfo()->visualName), "Gain");
    EXPECT_EQ(gain->getElementCount(0), 6);
    // Groups may differ in length: gain holds six elements in group 0 and three in group 1. A
    // group outside 0 to 3 counts as empty.
    EXPECT_EQ(gain->getElementCount(1), 3);
    EXPECT_EQ(gain->getElementCount(4), 0);
    EXPECT_EQ(gain->getElementCount(-1), 0);
    // A single-group parameter answers for every group from its one value set.
    EXPECT_EQ(bridge("mix")->getElementCount(3), 1);
    EXPECT_TRUE(takeCommands().empty());
}

TEST_F(ParamBridge, ReadsConvertAndFallBack)
{
    CParamBridge* gain = bridge("gain");
    double plain[1] = {0.0};
    double norm[1] = {0.0};
    EXPECT_EQ(gain->copyElementValues(1, 2, plain), 1);
    EXPECT_EQ(plain[0], -3.0);
    // Past the group's elements: the fallback values of that element, then of element 0.
    gain->copyElementValues(1, 4, plain);
    // Group 1 holds three elements, so element 4 reads its own fallback, 5. Element 9 has no
    // fallback of its own and gets element 0's, which is 1.
    EXPECT_EQ(plain[0], 5.0);
    gain->copyElementValues(2, 9, plain);
    EXPECT_EQ(plain[0], 1.0);
    gain->getElementValues(0, 2, norm);
    // Gain spans -12 ... 24, a width of 36, so the plain value 3 is 15/36 of the way up.
    EXPECT_DOUBLE_EQ(norm[0], (3.0 + 12.0) / 36.0);

    CString out;
    gain->getElementText(1, 0, 0, out, 0);
    EXPECT_EQ(ulm_test::text8(out), "-1.00");
    gain->getElementText(1, 0, 1, out, 0);
    // The index within the element is 1, past gain's single value, and the text comes back empty
    // instead of repeating value 0.
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(ulm_test::text8(gain->formatValue(0, -5, 6.0)), "6.00");
    EXPECT_EQ(ulm_test::text8(gain->getValueText(0, 0, 0.5)), "6.00");
    EXPECT_DOUBLE_EQ(gain->normToPlain(0, 0.25), -3.0);
    EXPECT_DOUBLE_EQ(gain->plainToNorm(0, 24.0), 1.0);
    EXPECT_DOUBLE_EQ(gain->normToDisplay(0, 0.5), 6.0);
    // Conversions clamp to the range as well: 99 is above 24 and becomes 1.0, and the text "100"
    // below reads as 24.
    EXPECT_DOUBLE_EQ(gain->displayToNorm(0, 99.0), 1.0);
    EXPECT_DOUBLE_EQ(gain->textToPlain(CString("100"), 0), 24.0);
    EXPECT_EQ(gain->normToPlain(1, 0.5), 0.0) << "no converter of that index";

    EXPECT_EQ(gain->getDefaultValue(4, 0), 5.0);
    EXPECT_EQ(gain->getDefaultValue(9, 0), 1.0);
    // The default of element 0 is 1, which lies 13 above the minimum of -12.
    EXPECT_DOUBLE_EQ(gain->getDefaultNormValue(0, 0), 13.0 / 36.0);
    EXPECT_EQ(gain->getPlainValueAt(2, 0), 3.0);
    EXPECT_EQ(gain->getPlainValueAt(99, 0), 1.0) << "group 0's first element past its elements";
    EXPECT_DOUBLE_EQ(gain->getElementValueA(2, 0), 15.0 / 36.0);

    // State texts of the rounded value; empty past the element size.
    double mode[1] = {2.6};
    bridge("mode")->setElementValue(0, 0, mode);
    EXPECT_EQ(ulm_test::text8(bridge("mode")->getStateText(0, 0, 0)), "Brick");
    EXPECT_TRUE(bridge("mode")->getStateText(0, 0, 1).isEmpty());
    EXPECT_EQ(ulm_test::text8(bridge("power")->getStateText(2, 0, 0)), "Off");
    EXPECT_EQ(ulm_test::text8(bridge("note")->getStateText(0, 0, 0)), "Hello");
}

TEST_F(ParamBridge, SingleGroupEditGoesToGroupZeroWithPlainLabel)
{
    CParamBridge* mix = bridge("mix");
    // Group 3 is asked for, but mix has one value set, so the command goes to group 0 and the
    // label names no group.
    mix->beginChange(3, false, -1, nullptr, false);
    const double v[1] = {0.25};
    mix->setNormValues(3, 0, v);
    mix->endChange();
    // After the listener id, a change command carries the transaction id, group, first element,
    // element count, replace flag and plain values. The normalised 0.25 is sent as 25.
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data 65537 'Mix change' 0 -1",
                                     "change-param " + lid(mix) + " " + id(1) + " 0 0 1 0 {25}",
                                     "submit-undo-data " + id(1) + " ''"}));
    EXPECT_EQ(mix->getUndoId(), CParamBridge::kNoUndo);
    EXPECT_EQ(audioValue("mix"), 25.0);
}

TEST_F(ParamBridge, ElementPastTheGroupFillsTheGapWithFallbackValues)
{
    CParamBridge* gain = bridge("gain");
    const double v[1] = {0.5};
    // Group 1 ends at element 2. Writing element 5 therefore starts at 3 and sends the fallbacks 4
    // and 5 for the gap, then -12 + 0.5 * 36 = 6, because a group cannot have holes.
    gain->setNormValues(1, 5, v);
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + lid(gain) + " -1 1 3 3 0 {4, 5, 6}"}));
    EXPECT_EQ(gain->getElementCount(1), 6);
    EXPECT_TRUE(gain->isChanged());
    EXPECT_EQ(audioValue("gain", 1, 4), 5.0);
    EXPECT_EQ(audioValue("gain", 1, 5), 6.0);

    // Several elements from normalised records of four values, replacing the group.
    const double records[8] = {0.0, 9.0, 9.0, 9.0, 1.0, 9.0, 9.0, 9.0};
    // Gain uses the first value of each four-value record, so 0.0 gives -12 and 1.0 gives 24; the
    // 9.0 entries must not show up. Replacing cuts the group down to these two elements.
    gain->setElementValues(2, 0, 2, records, true);
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + lid(gain) + " -1 2 0 2 1 {-12, 24}"}));
    EXPECT_EQ(gain->getElementCount(2), 2);
}

TEST_F(ParamBridge, ValuesAreClampedToTheLimitsAndNaNIsNotSent)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // "inverted" covers limits in descending order: 50 clamps to 10 and -50 to -10 although the
    // first limit is the larger one. Infinities clamp like other values that are out of range,
    // while NaN has no nearest limit and is dropped.
    struct Case
    {
        const char* param;
        bool normalised;
        double value;
        const char* sent; // "" for nothing
    } cases[] = {
        {"gain", true, 1.7, "24"},      {"gain", true, -0.2, "-12"},   {"gain", false, 100.0, "24"},
        {"gain", false, -inf, "-12"},   {"gain", true, inf, "24"},     {"inverted", false, 50.0, "10"},
        {"inverted", false, -50.0, "-10"}, {"inverted", false, 3.5, "3.5"}, {"gain", false, nan, ""},
        {"gain", true, nan, ""},
    };
    for (const Case& c : cases)
    {
        CParamBridge* b = bridge(c.param);
        const double v[1] = {c.value};
        if (c.normalised)
            b->setNormValues(0, 0, v);
        else
            b->setElementValue(0, 0, v);
        // Taking the commands in every round keeps one case's output out of the next comparison.
        const Lines sent = takeCommands();
        if (*c.sent)
            EXPECT_EQ(sent, (Lines{"change-param " + lid(b) + " -1 0 0 1 0 {" + c.sent + "}"}))
                << c.param << " " << c.value;
        else
            EXPECT_TRUE(sent.empty()) << c.param << " " << c.value;
    }
    // The 24 was left by the infinity case, the last one to send anything to gain.
    EXPECT_EQ(bridge("gain")->getPlainValueAt(0, 0), 24.0) << "the NaN changed nothing";
    EXPECT_EQ(loggedCount("not a number"), 2);
}

TEST_F(ParamBridge, BeginChangeLabelsNamesTheGroups)
{
    CParamBridge* gain = bridge("gain");
    ulm::CSmallArray<int32_t> groups;
    groups.add(0);
    groups.add(2);
    // The group list decides the label: groups 0 and 2 give "A, C" even though the group argument
    // is 1.
    gain->beginChange(1, false, -1, &groups, false);
    ulm::CSmallArray<int32_t> none;
    // An empty list falls back to the group argument, hence "B". Since a transaction is still
    // open, it is removed before the new one is created; the flag and the 7 are passed on after
    // the label.
    gain->beginChange(1, true, 7, &none, false);
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(1) + " 'Gain change (A, C)' 0 -1",
                                     "remove-undo-data " + id(1),
                                     "create-undo-data " + id(2) + " 'Gain change (B)' 1 7"}));
    EXPECT_EQ(gain->getUndoId(), int32_t(client()->getClientId() << 16) + 2);

    // Without undo only the changed flag is cleared.
    const double v[1] = {0.0};
    gain->setElementValue(0, 0, v);
    EXPECT_TRUE(gain->isChanged());
    takeCommands();
    gain->beginChange(0, false, -1, nullptr, true);
    EXPECT_FALSE(gain->isChanged());
    EXPECT_TRUE(takeCommands().empty());

    // Transaction 2 survived the call without undo, so the first end submits it. The second end
    // finds nothing open and sends nothing.
    gain->endChange();
    gain->endChange();
    EXPECT_EQ(takeCommands(), (Lines{"submit-undo-data " + id(2) + " ''"}));
    EXPECT_EQ(gain->getUndoId(), CParamBridge::kNoUndo);
}

TEST_F(ParamBridge, KnobDragSendsOneTransaction)
{
    CParamBridge* gain = bridge("gain");
    gain->beginChange(0, false, -1, nullptr, false); // left open by an earlier gesture
    takeCommands();
    // A gesture that was not ended is discarded, not submitted, so its id is removed before the
    // drag gets the next one.
    gain->beginChange(0, false, -1, nullptr, false);
    // On the -12 ... 24 range these steps become -3, 6 and 15. They are sent one by one under the
    // same transaction id, which makes the drag a single undo step.
    for (double x : {0.25, 0.5, 0.75})
    {
        const double v[1] = {x};
        gain->setNormValues(0, 0, v);
    }
    gain->endChange();
    const std::string change = "change-param " + lid(gain) + " " + id(2) + " 0 0 1 0 ";
    EXPECT_EQ(takeCommands(), (Lines{"remove-undo-data " + id(1),
                                     "create-undo-data " + id(2) + " 'Gain change (A)' 0 -1",
                                     change + "{-3}", change + "{6}", change + "{15}",
                                     "submit-undo-data " + id(2) + " ''"}));
    EXPECT_EQ(audioValue("gain"), 15.0);
}

TEST_F(ParamBridge, ResetCommandsFollowTheTransaction)
{
    CParamBridge* gain = bridge("gain");
    const std::string g = lid(gain);
    // With undo wanted and no transaction open, the reset opens its own, sends the command under
    // that id and submits it right away.
    gain->resetValue(2, 0, -1, true, false);
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(1) + " 'Gain reset (C)' 0 -1",
                                     "reset-param " + g + " 2 0 " + id(1) + " 0",
                                     "submit-undo-data " + id(1) + " ''"}));
    EXPECT_EQ(gain->getUndoId(), CParamBridge::kNoUndo);

    gain->beginChange(0, false, -1, nullptr, false);
    takeCommands();
    // With a transaction open, the reset joins it: no create or submit is sent, and the caller
    // still has to end it. Element -1 and the first-element flag are passed through.
    gain->resetValue(1, -1, -1, true, true);
    EXPECT_EQ(takeCommands(), (Lines{"reset-param " + g + " 1 -1 " + id(2) + " 1"}));
    EXPECT_TRUE(gain->isChanged());
    gain->endChange();
    takeCommands();

    // Without undo the transaction id is sent as -1. In the next call the caller's id 77 is used
    // as it stands, so no transaction is created around the reset even though undo is asked for.
    gain->resetValue(-1, -1, -1, false, false);
    gain->resetValue(0, 3, 77, true, false);
    EXPECT_EQ(takeCommands(), (Lines{"reset-param " + g + " -1 -1 -1 0", "reset-param " + g + " 0 3 77 0"}));

    // A single-group parameter resets group 0 under a label without group; -1 stays all groups.
    CParamBridge* mix = bridge("mix");
    // Group 2 is mapped to 0 for the single value set, whereas the -1 in the next call has to
    // reach the command unchanged.
    mix->resetValue(2, 0, -1, true, false);
    mix->resetValue(-1, 0, -1, false, false);
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(3) + " 'Mix reset' 0 -1",
                                     "reset-param " + lid(mix) + " 0 0 " + id(3) + " 0",
                                     "submit-undo-data " + id(3) + " ''",
                                     "reset-param " + lid(mix) + " -1 0 -1 0"}));

    // The event: "undo-id" as text, flags and indices as given.
    CAttributeMap arguments;
    arguments.getOrAdd("group").setInt(3);
    arguments.getOrAdd("undo-id") = "12";
    arguments.getOrAdd("use-first-element").setBool(true);
    EXPECT_EQ(gain->runEvent(CString("reset"), arguments), nullptr);
    CAttributeMap bad;
    bad.getOrAdd("undo-id") = "twelve";
    // "twelve" does not read as a number, so the id falls back to -1; the absent group, element
    // and flag become 0. The event still reports no error.
    EXPECT_EQ(gain->runEvent(CString("reset"), bad), nullptr);
    EXPECT_EQ(takeCommands(), (Lines{"reset-param " + g + " 3 0 12 1", "reset-param " + g + " 0 0 -1 0"}));
}

TEST_F(ParamBridge, SetUndoGroupAdoptsAndForgets)
{
    CParamBridge* gain = bridge("gain");
    gain->setUndoGroup(-1);
    EXPECT_TRUE(takeCommands().empty());
    gain->beginChange(0, false, -1, nullptr, false);
    const int32_t own = gain->getUndoId();
    takeCommands();
    // Passing the bridge's own open id changes nothing: the transaction must not be removed while
    // it is still in use.
    gain->setUndoGroup(own);
    EXPECT_TRUE(takeCommands().empty());
    const double v[1] = {1.0};
    gain->setElementValue(0, 0, v);
    takeCommands();
    // Adopting a foreign id discards the bridge's own open transaction and clears the changed
    // flag, since later edits belong to 500.
    gain->setUndoGroup(500);
    EXPECT_EQ(takeCommands(), (Lines{"remove-undo-data " + id(1)}));
    EXPECT_EQ(gain->getUndoId(), 500);
    EXPECT_FALSE(gain->isChanged());
    // Forgetting an adopted id sends no removal, because that transaction is not the bridge's to
    // drop.
    gain->setUndoGroup(-1);
    EXPECT_TRUE(takeCommands().empty());
    EXPECT_EQ(gain->getUndoId(), CParamBridge::kNoUndo);
}

TEST_F(ParamBridge, UpdatesOfAnotherFormatAreIgnoredAndEditsEchoAtOnce)
{
    CParamBridge* gain = bridge("gain");
    CParamChangeLog* changes = listen("gain");
    ASSERT_NE(changes, nullptr);
    const std::vector<double> two{7.0, 8.0};
    // The first update carries two floats per element where gain has one; the second has the right
    // format but is marked single-group, while gain has four groups. Both must leave the values
    // and the listeners untouched.
    ulm::SAudioParamChange wrong = paramtest::change(0, 0, two, paramtest::kFloat2);
    gain->onParamValues(wrong);
    const std::vector<double> one{7.0};
    ulm::SAudioParamChange flagged = paramtest::change(0, 0, one);
    flagged.singleGroup = 1;
    gain->onParamValues(flagged);
    EXPECT_TRUE(changes->events.empty());
    EXPECT_EQ(gain->getPlainValueAt(0, 0), 1.0);

    // Without echo only the audio side's answer (fetched by the poll after the send) is heard; with it the
    // bridge's own notice comes first.
    const double v[1] = {6.0};
    // The last two arguments are the replace flag and the echo. A recorded event reads group,
    // first element, count and replace flag.
    gain->sendValues(0, 1, 1, v, false, false);
    EXPECT_EQ(changes->events, (Lines{"0 1 1 0"}));
    changes->events.clear();
    gain->setNormValues(0, 2, v);
    EXPECT_EQ(changes->events, (Lines{"0 2 1 0", "0 2 1 0"}));
    // The 6.0 was passed as a normalised value, so it was clamped to 1.0 and stored as the
    // maximum, 24.
    EXPECT_EQ(gain->getPlainValueAt(2, 0), 24.0);
}

TEST_F(ParamBridge, StringAndRawValues)
{
    CParamBridge* note = bridge("note");
    note->setStringData(0, 0, 0, CString("World"));
    // The element holds one text, so index 1 is out of range and nothing is sent for it.
    note->setStringData(0, 0, 1, CString("ignored"));
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + lid(note) + " -1 0 0 1 0 {'World'}"}));
    CString out;
    note->getElementText(0, 0, 0, out, 0);
    EXPECT_EQ(ulm_test::text8(out), "World");
    EXPECT_EQ(text("note", 0, 0), "World");
    EXPECT_EQ(note->getValues().items().count(), 2u) << "the fallback's item and the element's, no leftover";

    // A float parameter reads the text with its converter; what does not read sends nothing.
    CParamBridge* gain = bridge("gain");
    // Text that the converter cannot read must not become 0 or clear the value, so one command is
    // expected from these two calls.
    gain->setStringData(0, 0, 0, CString("abc"));
    gain->setStringData(0, 0, 0, CString("12.5"));
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + lid(gain) + " -1 0 0 1 0 {12.5}"}));

    CParamBridge* blob = bridge("blob");
    CByteBuffer block;
    block.assign(reinterpret_cast<const uint8_t*>("\x01\x02\x03\x04\x05"), 5);
    blob->setRawData(0, 0, 0, block);
    // A raw block sent to a float parameter is dropped; the command list below holds the blob's
    // change alone.
    gain->setRawData(0, 0, 0, block);
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + lid(blob) + " -1 0 0 1 0 {raw:5}"}));
    EXPECT_EQ(blob->getRawData(0, 0, 0).size(), 5u);
    EXPECT_EQ(blob->getRawData(0, 0, 1).size(), 0u);
}

TEST_F(ParamBridge, LongTextIsCutAtACharacterBoundary)
{
    CParamBridge* note = bridge("note");
    // One byte per character, so the text is cut to exactly 61440 bytes, both in what is sent and
    // in the bridge's own copy.
    note->setStringData(0, 0, 0, CString(std::string(70000, 'x').c_str()));
    EXPECT_EQ(text("note", 0, 0).size(), 61440u);
    CString out;
    note->getElementText(0, 0, 0, out, 0);
    EXPECT_EQ(out.length(), 61440);

    // Three bytes a character: 20481 of them would pass the limit by three bytes.
    CString euros;
    for (int i = 0; i < 20481; ++i)
        euros.appendCodePoint(0x20AC);
    note->setStringData(1, 0, 0, euros);
    // 20480 characters fill the limit exactly, 3 * 20480 = 61440; the last character is dropped
    // whole, not split.
    EXPECT_EQ(rig.param("bind.note")->getStringValue(1, 0).length(), 20480);
    EXPECT_EQ(loggedCount("cut to what one message string carries"), 2);
}

TEST_F(ParamBridge, EmptyParamStopsListeningAndDropsTheInformation)
{
    CParamBridge* gain = bridge("gain");
    // Copied before the change, because the bridge gives up its listener id when it stops
    // listening.
    const std::string old = lid(gain);
    EXPECT_EQ(gain->setAttr(CString("param"), CString(""), true), nullptr);
    EXPECT_EQ(takeCommands(), (Lines{"unlisten-param " + old}));
    EXPECT_FALSE(gain->hasInfo());
    EXPECT_EQ(gain->getListenerId(), CParamBridge::kNotListening);

    // Without information: neutral reads, no commands.
    EXPECT_EQ(gain->getDefaultNormValue(0, 0), 0.5);
    // Normalised reads answer with the middle of the range, 0.5, while plain reads and counts
    // answer with 0.
    EXPECT_EQ(gain->getElementValueA(0, 0), 0.5);
    EXPECT_EQ(gain->getDefaultValue(0, 0), 0.0);
    EXPECT_EQ(gain->getElementCount(0), 0);
    EXPECT_EQ(gain->normToPlain(0, 0.5), 0.0);
    EXPECT_TRUE(gain->getValueText(0, 0, 0.5).isEmpty());
    const double v[1] = {0.5};
    gain->setNormValues(0, 0, v);
    gain->beginChange(0, false, -1, nullptr, false);
    gain->resetValue(0, 0, -1, true, false);
    // Without information even a foreign transaction id is not adopted, as the check of
    // getUndoId() below shows.
    gain->setUndoGroup(44);
    EXPECT_TRUE(takeCommands().empty());
    EXPECT_EQ(gain->getUndoId(), CParamBridge::kNoUndo);

    EXPECT_EQ(gain->setAttr(CString("param"), CString("plugin.modMain.bind.gain"), true), nullptr);
    // The id is read again here because listening anew assigns one; the earlier string no longer
    // applies.
    EXPECT_EQ(takeCommands(), (Lines{"listen-param 'plugin.modMain.bind.gain' " + lid(gain)}));
    // The information comes as an answer from the audio side, so the messages have to be pumped
    // before it is checked.
    rig.pump();
    EXPECT_TRUE(gain->hasInfo());
}

TEST_F(ParamBridge, LeavingTheTreeUnlistensAndDropsTheOpenTransaction)
{
    CParamBridge* gain = bridge("gain");
    const std::string g = lid(gain);
    gain->beginChange(0, false, -1, nullptr, false);
    takeCommands();
    gain->destroy();
    // The bridge is gone by now, so the comparison uses the id text saved earlier. An unfinished
    // gesture is removed, not submitted, so it leaves no undo step.
    EXPECT_EQ(takeCommands(), (Lines{"unlisten-param " + g, "remove-undo-data " + id(1)}));
}

TEST_F(ParamBridge, ListenerMayDestroyTheBridgeWhileItSends)
{
    for (const char* param : {"gain", "note"})
    {
        CParamBridge* b = bridge(param);
        // With true the listener destroys the bridge on hearing the change, in the middle of the
        // bridge's own send. The string and the number paths are tried separately because each is
        // sent by its own setter.
        ASSERT_NE(listen(param, true), nullptr);
        // Saved before the send, since b must not be used once its listener has run.
        const std::string l = lid(b);
        if (std::string(param) == "note")
            b->setStringData(0, 0, 0, CString("Bye"));
        else
        {
            const double v[1] = {0.5};
            b->setNormValues(0, 0, v);
        }
        EXPECT_EQ(bridge(param), nullptr);
        const Lines sent = takeCommands();
        // The change is sent first and the unlisten follows: destruction neither swallows nor
        // repeats the edit.
        ASSERT_EQ(sent.size(), 2u) << param;
        EXPECT_EQ(sent[1], "unlisten-param " + l);
    }
}

TEST_F(ParamBridge, InformationMessages)
{
    CParamBridge* gain = bridge("gain");
    const auto read = [&](std::vector<uint8_t> bytes) {
        ulm::CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
        // A returned error belongs to the caller, so its text is copied before it is released. An
        // empty string stands for success.
        CError* e = gain->readParamInfo(in);
        const std::string text = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return text;
    };
    EXPECT_NE(read({1, 0}), "") << "a short has-information word";
    // The message broke off before its first word was complete, so the information already held is
    // kept.
    EXPECT_TRUE(gain->hasInfo());
    EXPECT_NE(read({1, 0, 0, 0, 2, 0, 0, 0}).find("Unsupported data set version 2."), std::string::npos);
    // Here the has-information word was read, and the failure comes at the version. The old
    // information is dropped by then, unlike after the short message above.
    EXPECT_FALSE(gain->hasInfo());

    // The parameter is gone: no information, no values.
    EXPECT_EQ(gain->setAttr(CString("param"), CString("plugin.modMain.bind.gain"), true), nullptr);
    // Setting the parameter again makes the bridge ask anew, which restores the information for
    // the next case.
    rig.pump();
    ASSERT_TRUE(gain->hasInfo());
    EXPECT_EQ(read({0, 0, 0, 0}), "");
    EXPECT_FALSE(gain->hasInfo());
    EXPECT_EQ(gain->getValues().groupCount(), 0);
}

TEST_F(ParamBridge, CopyGroupSendsTheStoredElements)
{
    CParamBridge* gain = bridge("gain");
    // Copies group 1 to group 2 under transaction 9. The replace flag is 1 in the command, so the
    // target ends up with the three source elements and no leftovers.
    gain->copyGroup(1, 2, 9);
    gain->copyGroup(3, 0, -1);
    // Mix has a single value set and thus nothing to copy between groups, so no command is
    // expected from it.
    bridge("mix")->copyGroup(0, 1, -1);
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + lid(gain) + " 9 2 0 3 1 {-1, -2, -3}",
                                     "change-param " + lid(gain) + " -1 0 0 1 1 {0}"}));
}

TEST_F(ParamBridge, ClientThatDoesNotResolveMakesCommandsDoNothing)
{
    CObject* ui = find("ui");
    ASSERT_NE(ui, nullptr);
    auto* lost = pitest::make<CParamBridge>(ui, "ui:param-bridge", "lost-bridge",
                                            {{"interface-client", "ui.nowhere"}});
    ASSERT_NE(lost, nullptr);
    // Cleared after the bridge is made, so that the count at the end covers the attribute changes
    // alone.
    log.lines.clear();
    EXPECT_EQ(lost->setAttr(CString("param"), CString("plugin.modMain.bind.gain"), true), nullptr);
    EXPECT_EQ(lost->setAttr(CString("param"), CString("plugin.modMain.bind.mix"), true), nullptr);
    EXPECT_FALSE(lost->hasInfo());
    EXPECT_TRUE(takeCommands().empty());
    // Two attempts to listen, one message: the unresolved client is reported once, not on every
    // command.
    EXPECT_EQ(loggedCount("Target object not found"), 1);
}

// The log the later suites assert against: each kind of field, a truncated message and an unknown command.
TEST(CommandLog, DescribesEachField)
{
    using Writer = ulm::CParamMessageWriter;
    const auto describe = [](Writer& w) {
        CByteBuffer bytes;
        w.take(bytes);
        return describeCommand(bytes.data(), bytes.size());
    };
    // Ids are printed as signed numbers, so 0xFFFFFFFF appears as the -1 used for "none" in the
    // lists above.
    EXPECT_EQ(describe(Writer("listen-viz").u32(0xFFFFFFFFu).str(CString("plugin.meter")).u32(65537)),
              "listen-viz -1 'plugin.meter' 65537");
    EXPECT_EQ(describe(Writer("request-viz-data").u32(1).f64(37.5)), "request-viz-data 1 37.5");
    EXPECT_EQ(describe(Writer("set-undo-history-pos").u32(3)), "set-undo-history-pos 3");
    // The text field that should follow the id is absent; the fields read so far are kept and the
    // break is marked.
    EXPECT_EQ(describe(Writer("submit-undo-data").u32(65538)), "submit-undo-data 65538 <bad>");
    // The layout of an unknown command is not known, so the size of what follows its name is
    // given, here one 32-bit word.
    EXPECT_EQ(describe(Writer("no-such-command").u32(1)), "no-such-command <4 bytes>");
}

} // namespace
