// The bank generator's refusals: a malformed bank source fails the build with a message naming its line and
// writes no bank file. (What it writes for the product's source is checked where the factory bank is read.)
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class BankGen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ulm_bankgen_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    // The generator's exit status for a source; its standard error and whether a bank file was written.
    int generate(const std::vector<std::string>& lines, std::string& errors, bool& output)
    {
        const std::string in = m_dir + "/bank.txt", out = m_dir + "/bank.cbf", err = m_dir + "/err.txt";
        {
            std::ofstream source(in, std::ios::binary);
            for (const std::string& line : lines)
                source << line << "\n";
        }
        std::remove(out.c_str());
        const int status = std::system(("'" + std::string(ULM_BANKGEN) + "' '" + in + "' '" + out + "' 2>'" +
                                        err + "'").c_str());
        std::ifstream e(err);
        std::ostringstream s;
        s << e.rdbuf();
        errors = s.str();
        output = access(out.c_str(), F_OK) == 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

TEST_F(BankGen, MalformedSourceNamesItsLine)
{
    const struct
    {
        int line;             // 1-based line replaced
        const char* text;     // its new text
        const char* message;  // expected after "bank.txt:<line>: "
    } cases[] = {
        {3, "bnak \"B\"", "unknown line 'bnak'"},
        {2, "id Abc", "id 'Abc' is not four characters"},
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
        std::string errors;
        bool output = true;
        EXPECT_EQ(generate(lines, errors, output), 1);
        EXPECT_FALSE(output);
        EXPECT_NE(errors.find("bank.txt:" + std::to_string(c.line) + ": " + c.message), std::string::npos)
            << errors;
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
        std::string errors;
        bool output = true;
        EXPECT_EQ(generate(lines, errors, output), 1);
        EXPECT_FALSE(output);
        EXPECT_NE(errors.find(a.message), std::string::npos) << errors;
    }

    std::string errors;
    bool output = false;
    EXPECT_EQ(generate(kGood, errors, output), 0) << errors;
    EXPECT_TRUE(output);
}
