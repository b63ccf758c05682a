// The command-line checker: option forms, value rules, errors and the usage text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/CArguments.h"
#include "Core/CError.h"
#include "test_stream_util.h"

using ulm::CArguments;
using ulm::CError;
using streamtest::text8;
using ulm::CString;

namespace {

// Output written to a memory stream.
struct Capture
{
    // The stream allocates and grows the buffer itself, and buffer and size become valid only
    // after a flush or a close.
    Capture() { file = open_memstream(&buffer, &size); }
    ~Capture()
    {
        // Closing comes first because it still writes to the buffer and may move it; the memory
        // then belongs to the caller, who has to free it.
        std::fclose(file);
        std::free(buffer);
    }
    std::string text()
    {
        // Without the flush, buffer and size may lag behind what was printed. The text is returned
        // as a copy, since later output can move the buffer. Reading does not empty the stream, so
        // a second call gives the earlier output again.
        std::fflush(file);
        return std::string(buffer, size);
    }

    FILE* file = nullptr;
    char* buffer = nullptr;
    size_t size = 0;
};

// A boolean option v/verbose, a file option o/out, an integer n/count, a floating-point option gain, help, and
// one required file argument.
struct ArgumentsTest : ::testing::Test
{
    std::unique_ptr<CArguments> holder;
    Capture out;

    CArguments& args() { return *holder; }

    void SetUp() override { declare(); }

    // Replaces the checker with a new one that has the same arguments, so a test running several
    // command lines starts each without the values, positions and reserved names of the one
    // before. The output stream is kept, so usage text from several checks piles up in it.
    void declare()
    {
        holder = std::make_unique<CArguments>();
        CArguments& args = *holder;
        args.setOutput(out.file);
        // The usage text shows only "tool", the last part of this path.
        args.setProgramPath("/usr/local/bin/tool");
        args.setBuildDate("Dec 12 2026");
        args.setAuthor("Ada Example");
        args.setDescription("Checks the command line.");
        args.addRequired("input", CArguments::kTypeFile, "<input>: the file to read.");
        // Defaults are given as text and go through the same conversion as values from the command
        // line, so a bad one makes check() fail.
        args.addOptional('v', "verbose", CArguments::kTypeBool, "-v, --verbose: tell more.", "false");
        args.addOptional('o', "out", CArguments::kTypeFile, "-o, --out=<file>: where to write.", "out.txt");
        args.addOptional('n', "count", CArguments::kTypeInt, "-n, --count=<n>: how many.", "1");
        // A short name of 0 leaves the option with its long form only.
        args.addOptional(0, "gain", CArguments::kTypeDouble, "--gain=<x>: the gain.", "0.5");
        args.addHelp("-h, --help: this text.");
    }

    // Runs the check on the given arguments; returns the first line of the error, "" on success.
    std::string check(const std::vector<const char*>& list)
    {
        // The program path takes index 0, so the first argument in the list is at position 1 in
        // the error messages.
        std::vector<const char*> argv{"/usr/local/bin/tool"};
        argv.insert(argv.end(), list.begin(), list.end());
        args().setArguments(int(argv.size()), argv.data());
        CError* error = args().check();
        if (!error)
            return "";
        // Both members are filled only here, on failure; after a successful check they still
        // describe the last failing one.
        lastUsageOnly = CArguments::isUsageOnly(error);
        lastLineCount = error->lineCount();
        // Copied before the release, because the line belongs to the error.
        std::string text = text8(error->line(0));
        CError::release(error);
        // Help and a bare command line give an error whose first line is empty. It is renamed so
        // that it can't be mistaken for the "" that means success.
        return text.empty() ? "<usage>" : text;
    }

    // Takes the short or the long name, without dashes. The name must be a declared one, since the
    // result is dereferenced at once.
    const CArguments::Optional& option(const char* name) { return *args().findOption(name); }

    bool lastUsageOnly = false;
    int32_t lastLineCount = 0;
};

// With nothing on the command line the missing "input" is not reported as an error text; the brief
// usage is printed instead. Once there is an argument, as in the lone "-v" of CommandLineErrors,
// the missing one is reported.
TEST_F(ArgumentsTest, NoArgumentsPrintsTheBriefUsageAndAHint)
{
    EXPECT_EQ(check({}), "<usage>");
    EXPECT_TRUE(lastUsageOnly);
    const std::string text = out.text();
    EXPECT_NE(text.find("Usage: tool <input> [options]\n"), std::string::npos) << text;
    // The heading of the optional arguments belongs to the detailed usage only, so its absence
    // shows that the brief form was printed.
    EXPECT_EQ(text.find("* Optional"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPlease specify --help or -h to get the command line information.\n"), std::string::npos)
        << text;
}

TEST_F(ArgumentsTest, OptionValueFormsAllGiveTheSameResult)
{
    // The value may be the next argument, follow "=" after a long name, or be joined to a short
    // name. Spaces around names, values and "=" are dropped.
    const std::vector<std::vector<const char*>> forms = {
        {"-o", "a.txt", "in"},
        {"in", "--out=a.txt"},
        {"-oa.txt", "in"},
        {" -o ", " a.txt ", " in "},
        {"--out = a.txt ", "in"},
    };
    for (const auto& form : forms)
    {
        // The default is empty here, unlike the fixture's "out.txt", so "a.txt" can only have come
        // from the command line.
        CArguments fresh;
        fresh.setOutput(out.file);
        fresh.addRequired("input", CArguments::kTypeFile, "");
        fresh.addOptional('o', "out", CArguments::kTypeFile, "", "");
        std::vector<const char*> argv{"tool"};
        argv.insert(argv.end(), form.begin(), form.end());
        fresh.setArguments(int(argv.size()), argv.data());
        CError* error = fresh.check();
        ASSERT_EQ(error, nullptr) << text8(CError::getText(error));
        EXPECT_EQ(text8(fresh.findOption("o")->valueText), "a.txt");
        // A value given as a separate argument belongs to its option and must not be counted among
        // the file arguments, so only "in" remains.
        ASSERT_EQ(fresh.arguments().count(), 1);
        EXPECT_EQ(text8(*fresh.arguments()[0]), "in");
    }
}

// An option and its separate value share one position: "-o a.txt" is 1, "-v" 2, "in" 3 and "-n7"
// 4, although "in" is the fourth argument and "-n7" the fifth.
TEST_F(ArgumentsTest, PositionsCountEachOptionOnce)
{
    ASSERT_EQ(check({"-o", "a.txt", "-v", "in", "-n7"}), "");
    EXPECT_EQ(option("o").position, 1);
    EXPECT_EQ(option("v").position, 2);
    EXPECT_EQ(args().required()[0]->position, 3);
    EXPECT_EQ(option("n").position, 4);
    EXPECT_EQ(option("n").value.i, 7);
    // The given name is the spelling used on the command line, whichever name the option is looked
    // up by: "verbose" was given as "v".
    EXPECT_EQ(text8(*option("o").givenName), "o");
    EXPECT_EQ(text8(*option("verbose").givenName), "v");
}

TEST_F(ArgumentsTest, BooleanFlagsAndDefaults)
{
    struct Case
    {
        std::vector<const char*> argv;
        uint8_t verbose;
    };
    // A bare flag means true and does not take the next argument as its value, so "in" stays the
    // required file. Only the "=" form can switch it off, and without the flag the default "false"
    // applies.
    const Case cases[] = {{{"-v", "in"}, 1}, {{"--verbose", "in"}, 1}, {{"--verbose=false", "in"}, 0}, {{"in"}, 0}};
    for (const Case& test : cases)
    {
        declare();
        ASSERT_EQ(check(test.argv), "");
        EXPECT_EQ(option("v").value.b, test.verbose);
    }
    // Defaults are converted like given values.
    EXPECT_EQ(option("gain").value.d, 0.5);
    // These checks still read the checker of the last case, whose command line is just "in", so
    // the options here hold their defaults. Another case added at the end must not set them.
    EXPECT_EQ(option("count").value.i, 1);
    // Position -1 marks an option that was not on the command line.
    EXPECT_EQ(option("out").position, -1);
    EXPECT_EQ(text8(option("out").valueText), "out.txt");
}

TEST_F(ArgumentsTest, CommandLineErrors)
{
    // Some cases are less obvious. A second "=" makes the value count as missing, a boolean takes
    // no value joined to its short name, and a short name is not accepted after two dashes.
    // Redefinition is found across both spellings, and the message uses the name given first:
    // "--verbose -v" reports "verbose" at position 2.
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {{"--out"}, "No argument value specified in \"--out\" at command line position 1."},
        {{"in", "--out=a=b"}, "No argument value specified in \"--out=a=b\" at command line position 2."},
        {{"in", "-o"}, "No argument value specified in \"-o\" at command line position 2."},
        {{"-vx", "in"}, "Unexpected argument value specified in \"-vx\" at command line position 1."},
        {{"-x"}, "Invalid argument name in \"-x\" specified at command line position 1."},
        {{"in", "--x"}, "Invalid argument name in \"--x\" specified at command line position 2."},
        {{"--"}, "Invalid argument name in \"--\" specified at command line position 1."},
        {{"--v"}, "Invalid argument name in \"--v\" specified at command line position 1."},
        {{"-"}, "Invalid argument \"-\" specified at command line position 1."},
        {{"in", "more"}, "Too many arguments specified in the command line at position 2."},
        {{"-v"}, "Not enough required arguments specified in the command line."},
        {{"-v", "-v", "in"}, "Redefining argument \"v\"'s value at command line position 2 is not allowed."},
        {{"--verbose", "-v", "in"},
         "Redefining argument \"verbose\"'s value at command line position 2 is not allowed."},
    };
    for (const auto& [argv, expected] : cases)
    {
        declare();
        EXPECT_EQ(check(argv), expected) << argv[0];
        // One line fewer than the value errors of the next test, which also carry the place where
        // the value was converted.
        EXPECT_EQ(lastLineCount, 2) << argv[0];
    }
}

TEST_F(ArgumentsTest, ValueErrorsNameTheArgument)
{
    // An option is named as it was given, "n" for "-n", while the required file goes by its
    // declared name "input". The value keeps the position of its option: in "in -n x" the bad "x"
    // is reported at 2.
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {{""}, "File name argument \"input\" specified at the command line position 1 cannot be empty."},
        {{"dir/"}, "File name argument \"input\" specified at the command line position 1 cannot end with a slash."},
        {{"in", "--out=a\x1f"},
         "Argument \"out\" specified at the command line position 2 contains unallowed characters."},
        {{"in", "-n", "x"}, "Invalid argument \"n\"'s integer value \"x\" specified at the command line position 2."},
        {{"in", "--gain=abc"},
         "Invalid argument \"gain\"'s floating point value \"abc\" specified at the command line position 2."},
        {{"--verbose=maybe", "in"},
         "Invalid argument \"verbose\"'s boolean value \"maybe\" specified at the command line position 1."},
    };
    for (const auto& [argv, expected] : cases)
    {
        declare();
        EXPECT_EQ(check(argv), expected) << argv[0];
        EXPECT_EQ(lastLineCount, 3) << argv[0]; // message, its place, the checker's place
    }

    // A bad default is found too, under the option's long name and position -1.
    CArguments broken;
    // No required argument is declared and no command line is set, so the check gets as far as
    // converting the default "high".
    broken.setOutput(out.file);
    broken.addOptional('l', "level", CArguments::kTypeInt, "", "high");
    CError* error = broken.check();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(text8(error->line(0)),
              "Invalid argument \"level\"'s integer value \"high\" specified at the command line position -1.");
    CError::release(error);
}

// A reserved option is refused under its long name with the same message as an unknown one, while
// its short form "-s1" keeps working.
TEST_F(ArgumentsTest, ReservedNamesAreRejectedInTheLongForm)
{
    args().addOptional('s', "secret", CArguments::kTypeText, "", "");
    args().reserveName("secret");
    EXPECT_EQ(check({"--secret=1", "in"}), "Invalid argument name in \"--secret=1\" specified at command line position 1.");
    declare();
    args().addOptional('s', "secret", CArguments::kTypeText, "", "");
    args().reserveName("secret");
    EXPECT_EQ(check({"-s1", "in"}), "");
}

TEST(ArgumentValue, RulesByType)
{
    struct Case
    {
        uint32_t type;
        const char* text;
        const char* result; // the value text afterwards, or the error's first line
        bool fails;
    };
    // Folders and files get forward slashes, and a folder that is not empty also gets one at its
    // end: "c:\x" becomes "c:/x/". Paths refuse control characters such as a line feed but accept
    // 0x7f; plain text accepts them all here. The literal with 0x7f is split because "b" would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {CArguments::kTypeIdent, "_a1", "_a1", false},
        {CArguments::kTypeIdent, "1a",
         "C identifier \"1a\" specified in the \"id\" argument at the command line position 3 cannot begin with a "
         "non-alpha character.",
         true},
        {CArguments::kTypeIdent, "a-b",
         "C identifier \"a-b\" specified in the \"id\" argument at the command line position 3 contains unallowed "
         "character(s).",
         true},
        {CArguments::kTypeIdent, "",
         "Argument \"id\" specified at the command line position 3 contains an empty C identifier.", true},
        {CArguments::kTypeFolder, "out", "out/", false},
        {CArguments::kTypeFolder, "out/", "out/", false},
        {CArguments::kTypeFolder, "c:\\x", "c:/x/", false},
        {CArguments::kTypeFolder, "", "", false},
        {CArguments::kTypeFile, "c:\\x", "c:/x", false},
        {CArguments::kTypeFile, "dir\\",
         "File name argument \"id\" specified at the command line position 3 cannot end with a slash.", true},
        {CArguments::kTypeFileOrEmpty, "", "", false},
        {CArguments::kTypeFileOrEmpty, "d/",
         "File name argument \"id\" specified at the command line position 3 cannot end with a slash.", true},
        {CArguments::kTypeFolder, "a\nb",
         "Argument \"id\" specified at the command line position 3 contains unallowed characters.", true},
        {CArguments::kTypeFile, "a\x7f" "b", "a\x7f" "b", false},
        {CArguments::kTypeText, "any \x01 text", "any \x01 text", false},
    };
    for (const Case& test : cases)
    {
        CArguments::Value value{};
        // The text is both input and output: the parser writes the normalized form back into it.
        CString text(test.text);
        CError* error = CArguments::parseArgValue(value, text, test.type, "id", 3);
        if (test.fails)
        {
            ASSERT_NE(error, nullptr) << test.text;
            EXPECT_EQ(text8(error->line(0)), test.result);
            CError::release(error);
        }
        else
        {
            ASSERT_EQ(error, nullptr) << text8(CError::getText(error));
            EXPECT_EQ(text8(text), test.result);
        }
    }
}

TEST(ArgumentValue, Conversions)
{
    CArguments::Value value{};
    // Words are matched without regard to case, and a number is true unless it is zero. The
    // fraction counts: "0.7" gives 1 and is not cut to 0 first.
    const std::pair<const char*, uint8_t> bools[] = {{"TRUE", 1}, {"False", 0}, {"0", 0}, {"0.7", 1}, {"-1", 1}};
    for (const auto& [text, expected] : bools)
    {
        CString s(text);
        ASSERT_EQ(CArguments::parseArgValue(value, s, CArguments::kTypeBool, "b", 1), nullptr) << text;
        EXPECT_EQ(value.b, expected) << text;
    }
    // Hexadecimal is accepted after "0x" or "#": "#ff" is 15 * 16 + 15 = 255.
    const std::pair<const char*, int32_t> ints[] = {{"0x10", 16}, {"-5", -5}, {"#ff", 255}};
    for (const auto& [text, expected] : ints)
    {
        CString s(text);
        ASSERT_EQ(CArguments::parseArgValue(value, s, CArguments::kTypeInt, "i", 1), nullptr) << text;
        EXPECT_EQ(value.i, expected) << text;
    }
    // A comma works as the decimal separator too, so "2,5" is 2.5.
    const std::pair<const char*, double> doubles[] = {{"2,5", 2.5}, {"1e3", 1000.0}, {"-0.25", -0.25}};
    for (const auto& [text, expected] : doubles)
    {
        CString s(text);
        ASSERT_EQ(CArguments::parseArgValue(value, s, CArguments::kTypeDouble, "d", 1), nullptr) << text;
        EXPECT_EQ(value.d, expected) << text;
    }
    CString wide("1.5");
    // The low byte of 0x2000 is zero. A conversion that narrowed characters to bytes would see the
    // end of the text after "1.5" and succeed.
    wide.appendCodePoint(0x2000);
    // Set to something other than zero to show that a failed conversion resets the value instead
    // of leaving the old one.
    value.d = 9;
    CError* error = CArguments::parseArgValue(value, wide, CArguments::kTypeDouble, "d", 1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(value.d, 0.0);
    CError::release(error);
}

TEST_F(ArgumentsTest, HelpPrintsTheDetailedUsage)
{
    for (const char* form : {"-h", "--help"})
    {
        declare();
        Capture capture;
        // Has to follow declare(), which points the new checker at the fixture's stream. A capture
        // for each form keeps the two outputs apart.
        args().setOutput(capture.file);
        EXPECT_EQ(check({form}), "<usage>");
        EXPECT_TRUE(lastUsageOnly);
        // Options are listed in the order they were declared, help last because declare() adds it
        // last.
        EXPECT_EQ(capture.text(),
                  "tool (Dec 12 2026) Copyright 2026 Ada Example\n"
                  "\n"
                  "Usage: tool <input> [options]\n"
                  "\n"
                  "Checks the command line.\n"
                  "\n"
                  "* Required argument:\n"
                  "<input>: the file to read.\n"
                  "\n"
                  "* Optional arguments (can be defined anywhere in the command line):\n"
                  "-v, --verbose: tell more.\n"
                  "-o, --out=<file>: where to write.\n"
                  "-n, --count=<n>: how many.\n"
                  "--gain=<x>: the gain.\n"
                  "-h, --help: this text.\n");
    }
}

TEST(ArgumentsUsage, WordsWrapAtEightyColumns)
{
    struct Case
    {
        std::string text;
        bool indent;
        std::string expected;
    };
    const std::string w70(70, 'a');
    // Runs of spaces become one, or two after a full stop. A word that would reach column 80 goes
    // to the next line: 70 + 1 + 8 = 79 stays, 70 + 1 + 9 = 80 wraps, and after a stop 71 + 2 + 8
    // = 81 wraps as well. With indent set, continued lines begin with two spaces.
    const Case cases[] = {
        {"First sentence. Second  one.   Third", false, "First sentence.  Second one.  Third\n"},
        {w70 + " " + std::string(8, 'b'), false, w70 + " " + std::string(8, 'b') + "\n"},  // reaches column 79
        {w70 + " " + std::string(9, 'b'), false, w70 + "\n" + std::string(9, 'b') + "\n"}, // would reach 80
        {w70 + " " + std::string(9, 'b') + " c", true, w70 + "\n  " + std::string(9, 'b') + " c\n"},
        {w70 + ". " + std::string(8, 'b'), false, w70 + ".\n" + std::string(8, 'b') + "\n"},
        {std::string(85, 'x') + " y", false, "\n" + std::string(85, 'x') + " y\n"}, // too long even alone
    };
    for (const Case& test : cases)
    {
        Capture capture;
        CArguments args;
        args.setOutput(capture.file);
        args.printWrapped(CString(test.text.c_str()), test.indent, false);
        EXPECT_EQ(capture.text(), test.expected) << test.text;
    }

    Capture capture;
    CArguments args;
    args.setOutput(capture.file);
    int32_t column = 0;
    args.printWord("end.", column, false);
    // A negative column records that the last word ended a sentence: "end." is 4 wide, hence -4.
    // The next word then gets two spaces, and 4 + 2 + 1 = 7.
    EXPECT_EQ(column, -4);
    args.printWord("x", column, true);
    EXPECT_EQ(column, 7);
    // The last argument adds an empty line after the text. Wrapping starts with a column of its
    // own, so "two" directly follows the "x".
    args.printWrapped("two", false, true);
    EXPECT_EQ(capture.text(), "end.  x" "two\n\n");
}

} // namespace
