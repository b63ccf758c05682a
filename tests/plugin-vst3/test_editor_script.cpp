// The editor command's action script: what each line becomes, and every bad line refused with its number.
#include <gtest/gtest.h>

#include "EditorScript.h"

using ulm::vst3host::parseKey;
using ulm::vst3host::parseScript;
using ulm::vst3host::ScriptAction;
using ulm::vst3host::ScriptKey;
using Op = ScriptAction::Op;

TEST(EditorScript, EveryActionParsesWithItsLine)
{
    const std::string text = "# a knob\n"
                             "\n"
                             "move 10 20\r\n"
                             "press right shift\n"
                             "release\n"
                             "click 5 6 middle ctrl alt\n"
                             "drag 100 200 0 -30 12 alt\n"
                             "drag 1 2 3 4\n"
                             "wheel 7 8 down 3\n"
                             "key ctrl+z\n"
                             "tap Return\n"
                             "type -12,5 dB\n"
                             "wait 250\n"
                             "capture out.png\n"
                             "expect-edit Thresh 3\n";
    std::vector<ScriptAction> s;
    std::string error;
    ASSERT_TRUE(parseScript(text, s, error)) << error;
    ASSERT_EQ(s.size(), 13u);
    EXPECT_EQ(s[0].op, Op::move);
    EXPECT_EQ(s[0].line, 3);
    EXPECT_EQ(s[0].x, 10);
    EXPECT_EQ(s[0].y, 20);
    EXPECT_EQ(s[1].op, Op::press);
    // Buttons are held as numbers: left is 1, middle 2 and right 3. A release that names none gets
    // 1, as s[2] shows.
    EXPECT_EQ(s[1].button, 3);
    EXPECT_EQ(s[1].mods, ScriptAction::kShift);
    EXPECT_EQ(s[2].button, 1);
    EXPECT_EQ(s[3].button, 2);
    EXPECT_EQ(s[3].mods, ScriptAction::kCtrl | ScriptAction::kAlt);
    // The drag line reads X Y DX DY STEPS, so -30 is a distance and may be negative, while 12 is
    // the number of moves and lands in count.
    EXPECT_EQ(s[4].dy, -30);
    EXPECT_EQ(s[4].count, 12);
    EXPECT_EQ(s[4].mods, ScriptAction::kAlt);
    EXPECT_EQ(s[5].count, 10) << "ten moves unless told";
    // A wheel action keeps its direction in button, 5 for down, and its number of turns in count.
    EXPECT_EQ(s[6].button, 5);
    EXPECT_EQ(s[6].count, 3);
    EXPECT_EQ(s[7].op, Op::key);
    EXPECT_EQ(s[9].text, "-12,5 dB") << "the rest of the line, spaces kept";
    // The field count changes its meaning with op: milliseconds for wait, moves for drag, turns
    // for wheel, and the number after the name for expect-edit.
    EXPECT_EQ(s[10].count, 250);
    EXPECT_EQ(s[11].text, "out.png");
    EXPECT_EQ(s[12].text, "Thresh");
    EXPECT_EQ(s[12].count, 3);
    EXPECT_EQ(s[12].line, 15);
}

// shift, ctrl and alt follow every pointer action, move and wheel too, and write back as they were read.
TEST(EditorScript, ModifiersFollowEveryPointerAction)
{
    struct Case
    {
        const char* line;
        uint32_t mods;
        int32_t count;
    };
    // Modifiers come after the optional number, so a parser must tell "2 shift" from "ctrl alt".
    // Where the number is left out, wheel takes 1 and drag takes 10; move and click have no number
    // and leave count at 0.
    const Case cases[] = {
        {"move 10 10 shift", ScriptAction::kShift, 0},
        {"wheel 7 8 up 2 shift", ScriptAction::kShift, 2},
        {"wheel 7 8 down ctrl alt", ScriptAction::kCtrl | ScriptAction::kAlt, 1},
        {"click 5 6 right alt", ScriptAction::kAlt, 0},
        {"drag 1 2 3 4 ctrl", ScriptAction::kCtrl, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::vector<ScriptAction> s, again;
        std::string error;
        ASSERT_TRUE(parseScript(c.line, s, error)) << error;
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].mods, c.mods);
        EXPECT_EQ(s[0].count, c.count);
        // The action is written back to text and parsed again. Modifiers and counts are compared
        // with the table, so a default that was filled in, such as the ten moves of a drag, must
        // survive the trip too.
        ASSERT_TRUE(parseScript(ulm::vst3host::formatAction(s[0]), again, error)) << error;
        EXPECT_EQ(again[0].mods, c.mods);
        EXPECT_EQ(again[0].count, c.count);
        // The table has no column for the button, so the first parse is the reference; for a wheel
        // line this also checks that up and down are not swapped.
        EXPECT_EQ(again[0].button, s[0].button);
    }
}

TEST(EditorScript, BadLinesAreRefusedWithTheirNumber)
{
    struct Case
    {
        const char* line;
        const char* says;
    };
    // Numbers must be whole words and whole numbers in range: "1x" and "2.5" are refused, and the
    // twenty-digit value must fail, not wrap round to a small coordinate. Words left over after
    // the last argument refuse the line as well.
    const Case cases[] = {
        {"jump 1 2", "unknown action jump"},
        {"move 1", "move needs X Y"},
        {"move 1 2 3", "move needs X Y"},
        {"move 1 2.5", "move needs X Y"},
        {"move -16385 2", "move needs X Y"},
        {"move 99999999999999999999 2", "move needs X Y"},
        {"move 1x 2", "move needs X Y"},
        {"press sideways", "press takes a button"},
        {"click 1 2 left hyper", "click needs X Y"},
        {"drag 1 2 3", "drag needs X Y DX DY"},
        {"drag 1 2 3 4 0", "drag steps are 1 to 1000"},
        {"drag 1 2 3 4 5 left", "drag ends with its steps"},
        {"wheel 1 2 sideways", "wheel needs X Y up|down"},
        {"wheel 1 2 up 0", "wheel needs X Y up|down"},
        {"wheel 1 2 up 2 left", "wheel ends with its count"},
        {"move 1 2 hyper", "move needs X Y"},
        // A comment is a line of its own: "#" after an action is a word of it.
        {"click 1 2 # the knob", "click needs X Y"},
        {"key", "unknown key"},
        {"key F13", "unknown key"},
        {"key hyper+a", "unknown key"},
        {"tap ab", "unknown key"},
        {"type", "type needs text"},
        {"type caf\xc3\xa9", "printable ASCII only"},
        {"wait -5", "wait needs milliseconds"},
        {"wait 1000000", "wait needs milliseconds"},
        {"capture", "capture needs one file name"},
        {"expect-edit", "expect-edit needs a parameter"},
        {"expect-edit Thresh many", "expect-edit needs a parameter"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::vector<ScriptAction> s;
        std::string error;
        // The bad line stands third, behind a good action and a comment, with another good action
        // after it. This shows that the number counts comment lines and that the move already read
        // is dropped from the result.
        EXPECT_FALSE(parseScript(std::string("move 1 1\n# fine\n") + c.line + "\nmove 2 2\n", s, error));
        // With start position 0, rfind can match only at the very beginning, so this is a "starts
        // with" test.
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(s.empty()) << "nothing of a bad script is played";
    }
}

// The text is modifiers joined by "+", with the key as its last part. The same k is used
// throughout, so each successful parse has to overwrite the fields that are checked after it.
TEST(EditorScript, KeysNameTheirKeysymHostCodeAndModifiers)
{
    ScriptKey k;
    ASSERT_TRUE(parseKey("ctrl+shift+Z", k));
    // For a printable character the keysym equals its ASCII code, and the capital stays a capital
    // next to an explicit shift.
    EXPECT_EQ(k.keysym, uint32_t('Z'));
    EXPECT_EQ(k.character, u'Z');
    EXPECT_EQ(k.mods, ScriptAction::kCtrl | ScriptAction::kShift);
    ASSERT_TRUE(parseKey("Return", k));
    EXPECT_EQ(k.keysym, 0xff0du);
    EXPECT_EQ(k.hostCode, 4);
    ASSERT_TRUE(parseKey("+", k)) << "a lone plus is the character";
    EXPECT_EQ(k.keysym, uint32_t('+'));
    // A plus after a modifier is a separator and needs a key behind it, unlike the lone plus
    // above.
    EXPECT_FALSE(parseKey("ctrl+", k));
    EXPECT_FALSE(parseKey("", k));
}
