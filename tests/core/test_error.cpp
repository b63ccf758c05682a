// Error chains, message formatting and the log output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "test_error_support.h"

using ulm::CConsole;
using ulm::CError;
using ulm::CString;
using ulm::CSystem;
using ulm_test::readFileText;
using ulm_test::text8;

namespace {

// Registers a recording sink and leaves the log as it found it (no sink, no file).
struct LogFixture : ::testing::Test
{
    ulm_test::RecordingSink sink;
    ulm_test::TempFolder temp;
    // Refers to the path inside temp, so temp has to be declared before it.
    const std::string& folder = temp.path();

    void SetUp() override { ASSERT_FALSE(folder.empty()); }
    // The log path is shared by the process. An empty one switches the file off, so later tests do
    // not write into a folder that is gone.
    void TearDown() override { CConsole::setLogFilePath(""); }
};

// The number is matched as any run of digits, so moving code does not break the tests.
const std::regex kLocation(R"(Core/CObject\( \d+ \))");

} // namespace

TEST(FormatString, PlaceholderRules)
{
    const CString a("a"), b("b"), empty;
    struct Case
    {
        const char* format;
        // Arguments are passed as pointers, which lets a case give a null one.
        std::vector<const CString*> args;
        const char* expected;
    };
    const Case cases[] = {
        {"Value %1 of %2 is %3.", {&a, &b, &empty}, "Value a of b is ."},
        {"[%6]", {&a, &b, &a, &b, &a}, "[]"},        // past the five arguments
        {"[%3]", {&a}, "[]"},                        // past the arguments given
        {"[%1]", {nullptr}, "[]"},                   // a missing argument
        {"100%%", {}, "100%"},
        {"a%xb%Zc", {}, "abc"},                     // "%" with any other character vanishes
        {"end%", {}, "end"},                         // a final "%" vanishes
        {"%10", {&a}, "a0"},                         // one digit only
        {"%0", {&a}, ""},
        {"%2%1", {&a, &b}, "ba"},
        {"", {&a}, ""},
    };
    for (const Case& c : cases)
    {
        const CString out = CSystem::formatString(CString(c.format), c.args.data(), int32_t(c.args.size()));
        EXPECT_EQ(text8(out), c.expected) << c.format;
        // Narrow format and arguments give a narrow result, also where a placeholder comes out
        // empty.
        EXPECT_FALSE(out.isWide()) << c.format;
    }
}

TEST(FormatString, WideArgumentOrCharacterWidensTheResult)
{
    CString euro;
    // These three bytes are U+20AC, a character too large for 8-bit storage.
    euro.setUtf8("\xE2\x82\xAC");
    const CString x("x");
    CString viaArgument = CSystem::formatString(CString("%1 = 5"), {&euro});
    EXPECT_TRUE(viaArgument.isWide());
    EXPECT_EQ(viaArgument.at(0), 0x20ACu);
    // Counted in characters, not UTF-8 bytes: the sign, a blank, "=", a blank and "5".
    EXPECT_EQ(viaArgument.length(), 5);

    CString format;
    format.setUtf8("\xE2\x82\xAC%1");
    // Here the argument is narrow and only the format is wide, yet the result must be wide as
    // well.
    CString viaFormat = CSystem::formatString(format, {&x});
    EXPECT_TRUE(viaFormat.isWide());
    EXPECT_EQ(viaFormat.at(0), 0x20ACu);
    EXPECT_EQ(viaFormat.at(1), uint32_t('x'));
}

TEST(ErrorChain, CreateStripsIdentifierAndAddsLocation)
{
    CError* err = ULM_ERROR(nullptr, "Core/CObject", ulm::emptyString(),
                            "@ulmstr_CObject_runEvent_UnknownEvent Unknown event '%1'.", "tick");
    ASSERT_NE(err, nullptr);
    // One call adds two lines, the message and then the location.
    ASSERT_EQ(err->lineCount(), 2);
    EXPECT_EQ(text8(err->line(0)), "Unknown event 'tick'.");
    EXPECT_TRUE(std::regex_match(text8(err->line(1)), kLocation)) << text8(err->line(1));
    CError::release(err);
    // release() also clears the caller's pointer.
    EXPECT_EQ(err, nullptr);
}

TEST(ErrorChain, MessagesWithoutIdentifierStayWhole)
{
    struct Case
    {
        const char* message;
        const char* firstLine;
    };
    // An identifier is cut only if the text starts with "@" and has a blank to end it. The first
    // blank ends it, so "a b" keeps its own blank, and with nothing after the blank the line is
    // empty.
    const Case cases[] = {
        {"@ulmstr_NoBlank", "@ulmstr_NoBlank"},
        {"Plain text %1", "Plain text A"},
        {"@ulmstr_X_y_Z ", ""},
        {"@ulmstr_X_y_Z a b", "a b"},
    };
    for (const Case& c : cases)
    {
        CError* err = ULM_ERROR(nullptr, "Core/CObject", ulm::emptyString(), c.message, "A");
        EXPECT_EQ(text8(err->line(0)), c.firstLine) << c.message;
        CError::release(err);
    }
}

TEST(ErrorChain, LayersAndContexts)
{
    // An empty message starts the chain with an empty line.
    CError* err = ULM_ERROR_PASS(nullptr, "Core/CObject", ulm::emptyString());
    ASSERT_EQ(err->lineCount(), 2);
    EXPECT_EQ(text8(err->line(0)), "");
    EXPECT_TRUE(std::regex_match(text8(err->line(1)), kLocation));

    // Passing on adds only a location; a context follows " ) // ".
    CError* same = ULM_ERROR_PASS(err, "Core/CApplication", CString("root.panel"));
    // Passing on extends the chain in place and returns the same object.
    EXPECT_EQ(same, err);
    ASSERT_EQ(err->lineCount(), 3);
    EXPECT_TRUE(
        std::regex_match(text8(err->line(2)), std::regex(R"(Core/CApplication\( \d+ \) // root\.panel)")))
        << text8(err->line(2));

    // A later layer may add its own message before its location.
    err = ULM_ERROR(err, "Core/CObject", ulm::emptyString(), "@ulmstr_A_b_C Outer %1", "x");
    ASSERT_EQ(err->lineCount(), 5);
    EXPECT_EQ(text8(err->line(3)), "Outer x");
    CError::release(err);
}

TEST(ErrorChain, TextPrintAndTake)
{
    CError* err = ULM_ERROR(nullptr, "Core/CObject", ulm::emptyString(), "@ulmstr_A_b_C First.");
    err = ULM_ERROR_PASS(err, "Core/CObject", ulm::emptyString());
    ASSERT_EQ(err->lineCount(), 3);
    // getText() leaves the chain intact, as it is printed and taken afterwards. Each line, also
    // the last, ends in a newline.
    const std::string text = text8(CError::getText(err));
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(First\.\nCore/CObject\( \d+ \)\nCore/CObject\( \d+ \)\n)")))
        << text;

    ::testing::internal::CaptureStdout();
    CError::print(err);
    // print() puts an empty line ahead of the text.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n" + text);

    CString taken("previous");
    // With false only the message line is taken, without the two locations. The old content of
    // taken is replaced, and the chain is released and its pointer cleared.
    EXPECT_TRUE(CError::takeText(err, taken, false));
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(text8(taken), "First.\n");

    // The pointer is null by now: the call reports false and empties the text left from before.
    EXPECT_FALSE(CError::takeText(err, taken, true));
    EXPECT_TRUE(taken.isEmpty());

    err = ULM_ERROR(nullptr, "Core/CObject", ulm::emptyString(), "Second.");
    // With true the location lines are included.
    EXPECT_TRUE(CError::takeText(err, taken, true));
    EXPECT_TRUE(std::regex_match(text8(taken), std::regex(R"(Second\.\nCore/CObject\( \d+ \)\n)")));
}

TEST(ErrorChain, PrintWritesUtf8)
{
    CString word;
    word.setUtf8("caf\xC3\xA9 \xE2\x82\xAC");
    CError* err = ULM_ERROR(nullptr, "Core/CObject", ulm::emptyString(), "%1", word);
    ::testing::internal::CaptureStdout();
    CError::print(err);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Eleven bytes cover the leading newline, "caf", two bytes for the accented letter, a blank,
    // three for U+20AC and the newline. The location after them is left out.
    EXPECT_EQ(out.substr(0, 11), "\ncaf\xC3\xA9 \xE2\x82\xAC\n");
    CError::release(err);
}

TEST_F(LogFixture, LogCutsLongLinesAndNarrows)
{
    const CString longLine(std::string(2000, 'x').c_str());
    CString wideLine;
    wideLine.setUtf8("a\xE2\x82\xAC"); // U+20AC keeps its low byte 0xAC
    CError* err = ULM_ERROR(nullptr, "Core/CObject", ulm::emptyString(), "%1", longLine);
    err = ULM_ERROR(err, "Core/CObject", ulm::emptyString(), "%1", wideLine);
    CError::log(err);
    CError::release(err);
    // Two layers with a message and a location each make four lines.
    ASSERT_EQ(sink.lines().size(), 4u);
    // The 2000 characters are cut to 1023.
    EXPECT_EQ(sink.lines()[0], std::string(1023, 'x'));
    EXPECT_TRUE(std::regex_match(sink.lines()[1], kLocation));
    EXPECT_EQ(sink.lines()[2], "a\xAC");
}

TEST_F(LogFixture, LogFileTruncatedFirstThenAppended)
{
    const std::string path = folder + "/app.log";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // logging starts.
    std::ofstream(path) << "old contents\n";
    struct stat before{};
    // Descriptor 2 is standard error. Its inode and device numbers identify the file behind it, to
    // be compared after logging.
    ASSERT_EQ(fstat(2, &before), 0);

    CConsole::setLogFilePath(path.c_str());
    EXPECT_EQ(readFileText(path), "old contents\n"); // nothing happens before the first line
    CConsole::printLog("one", true);
    CConsole::printLog("two", false);
    CConsole::printLog("three", true);
    // The first line replaces the old contents. "two" was printed without a newline, so "three"
    // continues on the same line.
    EXPECT_EQ(readFileText(path), "one\ntwothree\n");

    // The log file is a file of its own: standard error still goes where it went.
    struct stat after{};
    ASSERT_EQ(fstat(2, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);

    CConsole::resetLog();
    EXPECT_EQ(sink.clears(), 1);
    EXPECT_TRUE(sink.lines().empty());
    CConsole::printLog("fresh", true);
    // After a reset the next line truncates the file again, as the very first one did.
    EXPECT_EQ(readFileText(path), "fresh\n");
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"fresh"});

    // Without a path nothing is written.
    CConsole::setLogFilePath("");
    CConsole::printLog("lost", true);
    EXPECT_EQ(readFileText(path), "fresh\n");
}

TEST_F(LogFixture, UnwritableLogFileLosesTheLineQuietly)
{
    CConsole::setLogFilePath((folder + "/missing/app.log").c_str());
    CConsole::printLog("line", true);
    // The file cannot be opened because its folder does not exist, yet the sink still gets the
    // line.
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"line"});
}

TEST_F(LogFixture, ConcurrentLoggingKeepsEveryLineWhole)
{
    const std::string path = folder + "/threads.log";
    CConsole::setLogFilePath(path.c_str());
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    // t is captured by value, since the loop goes on changing it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                CConsole::printLog(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str(), true);
        });
    // Both the sink and the file are read only when no thread is writing any more.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(sink.lines().size(), size_t(kThreads * kLines));
    std::istringstream in(readFileText(path));
    std::string line;
    int count = 0;
    while (std::getline(in, line))
    {
        // Two lines mixed together would not match the whole pattern. Thread numbers run from 0 to
        // 3, so one digit is enough.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(thread \d line \d+)"))) << line;
        ++count;
    }
    // The file must hold all 4 * 200 = 800 lines, the same number as the sink.
    EXPECT_EQ(count, kThreads * kLines);
}
