/*
 * Turns script text into a list of actions and an action back into a line of text. The parser
 * splits each line into words, picks a branch by the first word, and fills one action whose unset
 * fields keep their defaults. Small word readers check numbers, buttons and modifiers, so an
 * action in the list has passed its range checks. Key names are checked here but stored as text,
 * so whoever plays them parses them again. A change to a verb's syntax has to be made in both the
 * parser and the formatter, or printed actions stop replaying.
 */
#include "EditorScript.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace ulm::vst3host {

namespace {

// Takes the whole word as a decimal number from lo to hi, both included. On failure out is left
// alone, so a default set beforehand survives: drag relies on that for its 10 steps.
bool toInt(const std::string& word, long lo, long hi, int32_t& out)
{
    if (word.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    // A leftover character fails the word: "12x" stops at the x.
    if (*end || errno || v < lo || v > hi) return false;
    out = int32_t(v);
    return true;
}

bool toButton(const std::string& word, uint8_t& out)
{
    if (word == "left") out = 1;
    else if (word == "middle") out = 2;
    else if (word == "right") out = 3;
    else return false;
    return true;
}

// Adds its bit to mods instead of replacing them, so modifiers may come in any order and a
// repeated one changes nothing.
bool toMod(const std::string& word, uint32_t& mods)
{
    if (word == "shift") mods |= ScriptAction::kShift;
    else if (word == "ctrl") mods |= ScriptAction::kCtrl;
    else if (word == "alt") mods |= ScriptAction::kAlt;
    else return false;
    return true;
}

// The host's key codes of the named keys, and their X keysyms.
struct NamedKey
{
    const char* name;
    uint32_t keysym;
    int16_t hostCode;
};
constexpr NamedKey kNamedKeys[] = {
    {"BackSpace", 0xff08, 1}, {"Tab", 0xff09, 2},      {"Return", 0xff0d, 4}, {"Escape", 0xff1b, 6},
    {"space", 0x20, 7},       {"End", 0xff57, 9},      {"Home", 0xff50, 10},  {"Left", 0xff51, 11},
    {"Up", 0xff52, 12},       {"Right", 0xff53, 13},   {"Down", 0xff54, 14},  {"Prior", 0xff55, 15},
    {"Next", 0xff56, 16},     {"Delete", 0xffff, 22},
};

// Bounds positions and distances both ways. With at most 1000 drag steps, distance times step
// stays within 16384 * 1000 = 16384000, which fits the 32-bit product the player computes.
constexpr long kCoord = 16384;

} // namespace

// Strips modifiers from the front one at a time, then looks up what remains, first as a name and
// then as a single character. On false, out may already hold some modifiers.
bool parseKey(const std::string& name, ScriptKey& out)
{
    out = ScriptKey();
    std::string rest = name;
    for (;;)
    {
        const size_t plus = rest.find('+');
        // A plus at the start or the end is not a separator, so the plus key itself can be named:
        // "ctrl++" gives ctrl and then "+", while "ctrl+" stays whole and is refused below.
        if (plus == std::string::npos || plus == 0 || plus + 1 == rest.size()) break;
        if (!toMod(rest.substr(0, plus), out.mods)) return false;
        rest = rest.substr(plus + 1);
    }
    for (const NamedKey& k : kNamedKeys)
        if (rest == k.name)
        {
            out.keysym = k.keysym;
            out.hostCode = k.hostCode;
            // Space is the one named key that also carries a character; the others are told apart
            // by their host code alone.
            out.character = k.keysym == 0x20 ? u' ' : 0;
            return true;
        }
    // One printable ASCII character: its keysym is its code.
    if (rest.size() != 1 || rest[0] < 0x21 || rest[0] > 0x7e) return false;
    out.keysym = uint32_t(uint8_t(rest[0]));
    out.character = char16_t(rest[0]);
    return true;
}

// Stops at the first bad line and empties out, so a caller never gets half a script. Empty text is
// a valid script with no actions.
bool parseScript(const std::string& text, std::vector<ScriptAction>& out, std::string& error)
{
    out.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line))
    {
        // Blank and comment lines count too, so the number matches what a text editor shows.
        ++number;
        // Word splitting would drop a carriage return anyway, but type takes the raw line and
        // would refuse it as unprintable.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;)
            w.push_back(word);
        if (w.empty() || w[0][0] == '#') continue;

        ScriptAction a;
        a.line = number;
        const std::string& verb = w[0];
        auto bad = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why + " (" + line + ")";
            out.clear();
            return false;
        };
        // Words from index i on: an optional button, then modifiers.
        auto tail = [&](size_t i, bool buttonAllowed) {
            // A word that is no button is not consumed: "press shift" keeps the default left
            // button and reads shift as a modifier.
            if (buttonAllowed && i < w.size() && toButton(w[i], a.button)) ++i;
            for (; i < w.size(); ++i)
                if (!toMod(w[i], a.mods)) return false;
            return true;
        };
        // Relative to the host's window: the editor's own windows may lie left of or above it.
        auto point = [&](size_t i) {
            return w.size() > i + 1 && toInt(w[i], -kCoord, kCoord, a.x) && toInt(w[i + 1], -kCoord, kCoord, a.y);
        };

        if (verb == "move")
        {
            a.op = ScriptAction::Op::move;
            if (!point(1) || !tail(3, false))
                return bad("move needs X Y (pixels from the host window's corner), then shift, ctrl, alt");
        }
        else if (verb == "press" || verb == "release")
        {
            a.op = verb == "press" ? ScriptAction::Op::press : ScriptAction::Op::release;
            if (!tail(1, true)) return bad(verb + " takes a button (left, middle, right) and shift, ctrl, alt");
        }
        else if (verb == "click")
        {
            a.op = ScriptAction::Op::click;
            if (!point(1) || !tail(3, true)) return bad("click needs X Y, then a button and modifiers");
        }
        else if (verb == "drag")
        {
            a.op = ScriptAction::Op::drag;
            a.count = 10;
            if (w.size() < 5 || !point(1) || !toInt(w[3], -kCoord, kCoord, a.dx) ||
                !toInt(w[4], -kCoord, kCoord, a.dy))
                return bad("drag needs X Y DX DY");
            size_t i = 5;
            // The step count may be left out, so a word that is no number goes on to the
            // modifiers. One that starts with a digit was meant as a count, so "0" or "1001" gets
            // the message about the range.
            if (i < w.size() && toInt(w[i], 1, 1000, a.count)) ++i;
            else if (i < w.size() && std::isdigit(uint8_t(w[i][0]))) return bad("drag steps are 1 to 1000");
            if (!tail(i, false)) return bad("drag ends with its steps and shift, ctrl, alt");
        }
        else if (verb == "wheel")
        {
            a.op = ScriptAction::Op::wheel;
            a.count = 1;
            if (w.size() < 4 || !point(1) || (w[3] != "up" && w[3] != "down"))
                return bad("wheel needs X Y up|down [COUNT 1 to 1000], then shift, ctrl, alt");
            // The direction is stored as an X button, which is why the tail below must not accept
            // a button word.
            a.button = w[3] == "up" ? 4 : 5;
            size_t i = 4;
            if (i < w.size() && toInt(w[i], 1, 1000, a.count)) ++i;
            else if (i < w.size() && std::isdigit(uint8_t(w[i][0])))
                return bad("wheel needs X Y up|down [COUNT 1 to 1000]");
            if (!tail(i, false)) return bad("wheel ends with its count and shift, ctrl, alt");
        }
        else if (verb == "key" || verb == "tap")
        {
            a.op = verb == "key" ? ScriptAction::Op::key : ScriptAction::Op::tap;
            ScriptKey k;
            // The parsed key is dropped; this only makes an unknown name fail before anything is
            // played.
            if (w.size() != 2 || !parseKey(w[1], k)) return bad("unknown key");
            a.text = w[1];
        }
        else if (verb == "type")
        {
            a.op = ScriptAction::Op::type;
            const size_t at = line.find("type") + 4;
            // Skips exactly one separator and keeps the rest, so further blanks are typed: "type
            // a" with two blanks types a blank and an a. The size check keeps substr from throwing
            // on a bare "type".
            a.text = at < line.size() ? line.substr(at + 1) : std::string();
            if (a.text.empty()) return bad("type needs text");
            for (char c : a.text)
                if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7e) return bad("type takes printable ASCII only");
        }
        else if (verb == "wait")
        {
            a.op = ScriptAction::Op::wait;
            if (w.size() != 2 || !toInt(w[1], 0, 600000, a.count)) return bad("wait needs milliseconds (0 to 600000)");
        }
        else if (verb == "capture")
        {
            a.op = ScriptAction::Op::capture;
            if (w.size() != 2) return bad("capture needs one file name");
            a.text = w[1];
        }
        else if (verb == "expect-edit")
        {
            a.op = ScriptAction::Op::expectEdit;
            a.count = 1;
            // The parameter is a single word, so one whose title contains blanks has to be given
            // by its id. A least count of 0 is allowed.
            if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !toInt(w[2], 0, 1000000, a.count)))
                return bad("expect-edit needs a parameter and an optional least count of performEdits");
            a.text = w[1];
        }
        else if (verb == "state")
        {
            a.op = ScriptAction::Op::state;
            if (w.size() != 2 || (w[1] != "save" && w[1] != "load")) return bad("state needs save or load");
            a.text = w[1];
        }
        else if (verb == "reopen")
        {
            a.op = ScriptAction::Op::reopen;
            if (w.size() != 1) return bad("reopen takes nothing");
        }
        else
            return bad("unknown action " + verb);
        out.push_back(a);
    }
    return true;
}

// Writes optional counts out even when they equal the default. The line number is not part of the
// text, so it is not restored by parsing.
std::string formatAction(const ScriptAction& a)
{
    using Op = ScriptAction::Op;
    const auto xy = [&] { return std::to_string(a.x) + " " + std::to_string(a.y); };
    std::string mods;
    if (a.mods & ScriptAction::kShift) mods += " shift";
    if (a.mods & ScriptAction::kCtrl) mods += " ctrl";
    if (a.mods & ScriptAction::kAlt) mods += " alt";
    const char* const buttons[] = {"", " left", " middle", " right"};
    // The range check keeps wheel buttons 4 and 5 from indexing past the table; the wheel case
    // writes them as up or down.
    const std::string button = a.button >= 1 && a.button <= 3 ? buttons[a.button] : "";
    switch (a.op)
    {
    case Op::move: return "move " + xy() + mods;
    case Op::press: return "press" + button + mods;
    case Op::release: return "release" + button + mods;
    case Op::click: return "click " + xy() + button + mods;
    case Op::drag:
        return "drag " + xy() + " " + std::to_string(a.dx) + " " + std::to_string(a.dy) + " " +
               std::to_string(a.count) + mods;
    case Op::wheel: return "wheel " + xy() + (a.button == 4 ? " up " : " down ") + std::to_string(a.count) + mods;
    case Op::key: return "key " + a.text;
    case Op::tap: return "tap " + a.text;
    case Op::type: return "type " + a.text;
    case Op::wait: return "wait " + std::to_string(a.count);
    case Op::capture: return "capture " + a.text;
    case Op::expectEdit: return "expect-edit " + a.text + " " + std::to_string(a.count);
    case Op::state: return "state " + a.text;
    case Op::reopen: return "reopen";
    }
    // Reached only for a value outside the enumeration; the parser skips such a line as a comment.
    return "# ?";
}

} // namespace ulm::vst3host
