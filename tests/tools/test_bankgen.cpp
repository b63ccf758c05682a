// The bank generator's refusals: a malformed bank source fails the build with a message naming its line and
// writes no bank file; and the store form with per-preset values and palette values. (What it writes for the
// product's sources is checked where the factory bank and the stores are read.)
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CZipStream.h"

namespace {

// Runs the built generator as a separate process on a source written to a directory of the test's
// own, and judges it from outside: by exit status, standard error and whether the bank file
// exists.
class BankGen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the six X's in place.
        char pattern[] = "/tmp/ulm_bankgen_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    // The generator's exit status for a source; its standard error and whether a bank file was written.
    int generate(const std::vector<std::string>& lines, std::string& errors, bool& output, bool store = false)
    {
        const std::string in = m_dir + "/bank.txt", out = m_dir + "/bank.cbf", err = m_dir + "/err.txt";
        {
            // Binary mode passes bytes such as \xC3 and \x01 through unchanged, and the enclosing
            // block closes the file before the generator reads it.
            std::ofstream source(in, std::ios::binary);
            for (const std::string& line : lines)
                source << line << "\n";
        }
        // The cases of one test share the directory, so a file left by an earlier run would pass
        // for this run's output.
        std::remove(out.c_str());
        const std::string mode = store ? "--store " : "";
        const int status = std::system(("'" + std::string(ULM_BANKGEN) + "' " + mode + "'" + in + "' '" + out +
                                        "' 2>'" + err + "'").c_str());
        std::ifstream e(err);
        std::ostringstream s;
        s << e.rdbuf();
        errors = s.str();
        output = access(out.c_str(), F_OK) == 0;
        // A run that did not exit normally gives -1, which matches neither the 0 nor the 1 the
        // tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The generator refuses the source with message and writes nothing.
    void expectRefused(const std::vector<std::string>& lines, const std::string& message, bool store = false)
    {
        std::string errors;
        // Starts as the opposite of what is expected, so the check below rests on what generate()
        // found.
        bool output = true;
        EXPECT_EQ(generate(lines, errors, output, store), 1);
        EXPECT_FALSE(output);
        EXPECT_NE(errors.find(message), std::string::npos) << errors;
    }

    std::string m_dir;
};

const std::vector<std::string> kGood = {
    "# a bank",                                 // 1
    "id Abcd",                                  // 2
    "bank \"B\"",                               // 3
    "definitions d.",                           // 4
    "entry e float 1 -2.5e3",                   // 5
    "entry s string \"\" \"a b\" \"\xC3\xA9\"", // 6
    "own-name n",                               // 7
    "column c float",                           // 8
    "preset \"P Q\" 0.5",                       // 9
};

} // namespace

// Only one line differs from kGood in each replacement case, so the message must come from that
// line.
TEST_F(BankGen, MalformedSourceNamesItsLine)
{
    // Some cases look alike but differ in kind. 1e999 is well-formed but too large for a double,
    // while 0.0.2 is no number at all. \xC3 followed by '(' lacks its continuation byte, while
    // \xED\xA0\x80 has the right shape but would encode the surrogate U+D800. With the only preset
    // commented out, the complaint names the last line, 9.
    const struct
    {
        int line;             // 1-based line replaced
        const char* text;     // its new text
        const char* message;  // expected after "bank.txt:<line>: "
    } cases[] = {
        {3, "bnak \"B\"", "unknown line 'bnak'"},
        {2, "id Abcdefghi", "id 'Abcdefghi' is longer than 8 characters"},
        {2, "id Ab:c", "id 'Ab:c' must be printable ASCII without ':'"},
        {3, "bank B", "bank name must be in double quotes"},
        {5, "entry e flot 1", "type must be float or string, not 'flot'"},
        {5, "entry e float 0.0.2", "'0.0.2' is not a finite decimal number"},
        {5, "entry e float 1e999", "'1e999' is not a finite decimal number"},
        {5, "entry e float inf", "'inf' is not a finite decimal number"},
        {5, "entry e float \"1\"", "float value in quotes"},
        {5, "entry e float", "expected: entry <key> <float|string> <value>..."},
        {6, "entry s string a", "string value must be in double quotes"},
        {6, "entry s string \"a", "string without its closing quote"},
        {6, "entry s string \"a\"b", "blank expected after the closing quote"},
        {7, "own-name e", "key 'e' given twice"},
        {8, "column c float 1", "expected: column <key> <float|string>"},
        {9, "preset \"P Q\" 0.5 1", "preset \"P Q\" has 2 values for 1 columns"},
        {9, "preset P 0.5", "preset name must be in double quotes"},
        {9, "preset \"P Q\" x", "'x' is not a finite decimal number"},
        {9, "# no preset", "no preset line"},
        {6, "entry s string \"a\xC3(\"", "not UTF-8 text"},
        {6, "entry s string \"\xED\xA0\x80\"", "not UTF-8 text"},
        {6, "entry s string \"a\x01\"", "control character in the line"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines = kGood;
        lines[size_t(c.line - 1)] = c.text;
        // The search is for a substring, so the temporary directory in front of "bank.txt" does
        // not matter. The first case, for instance, looks for "bank.txt:3: unknown line 'bnak'".
        expectRefused(lines, "bank.txt:" + std::to_string(c.line) + ": " + c.message);
    }

    // Order and repetition: a second id, a column after a preset, a preset given twice.
    const struct
    {
        std::vector<std::string> extra;
        const char* message;
    } appended[] = {
        {{"id Wxyz"}, "bank.txt:10: id given twice"},
        {{"column d float"}, "bank.txt:10: column after the first preset"},
        {{"preset \"P Q\" 1"}, "bank.txt:10: preset \"P Q\" given twice"},
    };
    for (const auto& a : appended)
    {
        SCOPED_TRACE(a.message);
        std::vector<std::string> lines = kGood;
        lines.insert(lines.end(), a.extra.begin(), a.extra.end());
        expectRefused(lines, a.message);
    }

    // The counter-check: kGood itself must pass, or the refusals above could come from something
    // they all share.
    std::string errors;
    bool output = false;
    EXPECT_EQ(generate(kGood, errors, output), 0) << errors;
    EXPECT_TRUE(output);
}

namespace {

// A store source: shared entries, one overridden per preset, and a palette made of colour lines.
const std::vector<std::string> kStore = {
    "id Abcde",                                      // 1
    "bank \"S\"",                                    // 2
    "definitions d.",                                // 3
    "entry r float 1 2",                             // 4
    "entry t string \"x\"",                          // 5
    "own-name n",                                    // 6
    "palette p",                                     // 7
    "preset \"One\"",                                // 8
    "value r 3 4 5",                                 // 9
    "colour Knob -5 0.5 1 56616e",                   // 10
    "colour Text 0 1 0.5 - 102030 -",                // 11
    "preset \"Two\"",                                // 12
};

// Reads one length-prefixed block. The string is built from pointer and size, so zero bytes inside
// survive, which the palette blocks need. A null error means success; a failed read is recorded as
// a test failure and the caller goes on.
std::string readString(ulm::CMemoryReader& in)
{
    ulm::CByteBuffer b;
    EXPECT_EQ(in.readBlock(b), nullptr);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

uint32_t readU32(ulm::CMemoryReader& in)
{
    // Zero if the read fails, so that a failed count ends the caller's loop at once.
    uint32_t v = 0;
    EXPECT_EQ(in.readU32(v), nullptr);
    return v;
}

// The entries of the next preset in the bank form: key to block.
std::vector<std::pair<std::string, std::string>> readPreset(ulm::CMemoryReader& in, std::string& name)
{
    name = readString(in);
    std::vector<std::pair<std::string, std::string>> entries;
    // Stops at the first recorded failure, since a wrong count could otherwise keep this loop
    // going over unreadable data.
    for (uint32_t n = readU32(in); n > 0 && !::testing::Test::HasFailure(); --n)
    {
        // The key needs a statement of its own: the order in which function arguments are
        // evaluated is unspecified, and the key comes before its block in the file.
        std::string key = readString(in);
        entries.emplace_back(key, readString(in));
    }
    return entries;
}

// The single value item of a string or raw block after its definition name.
std::string itemOf(const std::string& block, uint32_t dataType)
{
    ulm::CMemoryReader in(block.data(), uint32_t(block.size()));
    readString(in);
    EXPECT_EQ(readU32(in), 1u);
    EXPECT_EQ(readU32(in), 1u);
    // The type stands in the header and again at the item. The callers pass 1 for a text and 2 for
    // a palette; the float block checked in the store test has 0 here.
    EXPECT_EQ(readU32(in), dataType);
    EXPECT_EQ(readU32(in), 1u);  // groups
    EXPECT_EQ(readU32(in), 1u);  // items
    EXPECT_EQ(readU32(in), 1u);  // key
    EXPECT_EQ(readU32(in), dataType);
    return readString(in);
}

} // namespace

// Reads the whole store through one reader, front to back. Each check depends on the ones before
// having consumed exactly their bytes, so a field added to the form must be read here in its
// place.
TEST_F(BankGen, StoreHoldsOneBankWithPresetValuesAndPalettes)
{
    std::string errors;
    bool output = false;
    ASSERT_EQ(generate(kStore, errors, output, true), 0) << errors;
    ulm::CFileReader file;
    ASSERT_EQ(file.open(ulm::CString((m_dir + "/bank.cbf").c_str()), false), nullptr);
    ulm::CByteBuffer content;
    ulm::CError* error = file.readCompressedData(content, ulm::makeDataId("alst"));
    ASSERT_EQ(error, nullptr);
    ulm::CMemoryReader in(content);
    // One bank, its name, then the number of its presets.
    EXPECT_EQ(readU32(in), 1u);
    EXPECT_EQ(readString(in), "S");
    EXPECT_EQ(readU32(in), 2u);

    std::string name;
    const auto one = readPreset(in, name);
    // The full name is the id, a colon and the preset's name. The generator refuses an id with a
    // colon in it, so the first colon ends the id.
    EXPECT_EQ(name, "Abcde:One");
    // The entries come sorted by key (n, p, r, t), though the source declares r, t, n, p; the
    // indices below rely on that.
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[0].first, "n");
    // The own-name key holds the preset's own name.
    EXPECT_EQ(itemOf(one[0].second, 1), "One");
    // The preset's own values of r replace the entry line's two.
    EXPECT_EQ(one[2].first, "r");
    {
        ulm::CMemoryReader block(one[2].second.data(), uint32_t(one[2].second.size()));
        // The definition name is the "definitions" prefix "d." followed by the key "r".
        EXPECT_EQ(readString(block), "d.r");
        // The same header as in itemOf: 1, 1, type 0, one group, three items. The three doubles
        // follow directly, without the key and type that a text or palette item carries.
        for (uint32_t expected : {1u, 1u, 0u, 1u, 3u})
            EXPECT_EQ(readU32(block), expected);
        for (double expected : {3.0, 4.0, 5.0})
        {
            double v = 0;
            EXPECT_EQ(block.readDouble(v), nullptr);
            EXPECT_EQ(v, expected);
        }
    }
    // The palette value: version, each colour's numbers and tones, the empty name at the end.
    EXPECT_EQ(one[1].first, "p");
    const std::string palette = itemOf(one[1].second, 2);
    ulm::CMemoryReader p(palette.data(), uint32_t(palette.size()));
    EXPECT_EQ(readU32(p), 1u);
    // A tone given as "-" and a tone left off the end of the line are both stored as 0xFFFFFFFF.
    // Six hex digits reach 0xFFFFFF at most, so no written tone can be mistaken for it.
    const struct
    {
        const char* name;
        double numbers[3];
        uint32_t tones[3];
    } colours[] = {{"Knob", {-5, 0.5, 1}, {0x56616e, 0xFFFFFFFF, 0xFFFFFFFF}},
                   {"Text", {0, 1, 0.5}, {0xFFFFFFFF, 0x102030, 0xFFFFFFFF}}};
    for (const auto& c : colours)
    {
        EXPECT_EQ(readString(p), c.name);
        for (double expected : c.numbers)
        {
            double v = 0;
            EXPECT_EQ(p.readDouble(v), nullptr);
            EXPECT_EQ(v, expected);
        }
        for (uint32_t expected : c.tones)
            EXPECT_EQ(readU32(p), expected);
    }
    EXPECT_EQ(readString(p), "");
    EXPECT_EQ(p.bytesLeft(), 0);

    // The second preset keeps the entry line's values and has an empty palette value.
    const auto two = readPreset(in, name);
    EXPECT_EQ(name, "Abcde:Two");
    ASSERT_EQ(two.size(), 4u);
    // Version 1 in little-endian form, then the zero length of the closing empty name. The
    // explicit 8 is needed because a plain literal would end at its first zero byte.
    EXPECT_EQ(itemOf(two[1].second, 2), std::string("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(itemOf(two[3].second, 1), "x");
    // Nothing may follow the last preset.
    EXPECT_EQ(in.bytesLeft(), 0);
}

TEST_F(BankGen, MalformedStoreLinesNameTheirLine)
{
    const struct
    {
        int line;      // 1-based line replaced
        const char* text;
        int reported;  // the line the message names
        const char* message;
    } cases[] = {
        {9, "value q 3", 9, "value of 'q', which no entry line declares"},
        {9, "value t 3", 9, "string value must be in double quotes"},
        {9, "value r", 9, "expected: value <key> <value>..."},
        {10, "colour Knob 0 0.5 1 56616", 10, "tone '56616' is not six hex digits or '-'"},
        {10, "colour Knob 0 0.5 1 56616g", 10, "tone '56616g' is not six hex digits or '-'"},
        {10, "colour Knob 0 0.5 1", 10, "expected: colour <name> <brightness> <contrast> <opacity> <tone>"},
        {10, "colour Knob 0 x 1 56616e", 10, "'x' is not a finite decimal number"},
        {11, "colour Knob 0 1 0.5 - 102030 -", 11, "colour 'Knob' given twice for preset \"One\""},
        {7, "# no palette", 10, "colour without a palette line"},
        {8, "# no preset yet", 9, "value before the first preset"},
        {12, "palette q", 12, "palette given twice"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines = kStore;
        lines[size_t(c.line - 1)] = c.text;
        // The final true selects --store, the form in which kStore is accepted.
        expectRefused(lines, "bank.txt:" + std::to_string(c.reported) + ": " + c.message, true);
    }
}
