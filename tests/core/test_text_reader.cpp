// The text reader: characters with positions, comments, escapes and the token parsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CTextReader.h"
#include "test_stream_util.h"

using streamtest::message;
using ulm::CError;
using streamtest::text8;
using ulm::CString;
using ulm::CTextReader;

namespace {

// GoogleTest builds a new fixture for each test, so flags such as setDropLineFeeds do not leak
// from one test into another. Within a test, open may be called again to start on new text.
struct TextReaderTest : ::testing::Test
{
    CTextReader reader;

    void open(const std::string& text, int32_t encoding = CTextReader::kUtf8)
    {
        reader.openBuffer("t.txt", text.data(), uint32_t(text.size()), false, encoding);
    }

    // Every character readChar delivers up to the end.
    std::string readAll()
    {
        // Collects text until the character 0, which marks the end. On an error it returns what
        // came before, then "!" and the message, so one comparison covers both. Characters are
        // narrowed to char, which suits the ASCII texts used here.
        std::string out;
        for (;;)
        {
            uint32_t c = 0;
            CError* error = reader.readChar(c);
            if (error)
                return out + "!" + message(error);
            if (c == 0)
                return out;
            out += char(c);
        }
    }
};

// Dropped characters still count for the position: the two blanks put 'c' at column 3 and 'd' at
// column 4. At the end the position stays on the last character.
TEST_F(TextReaderTest, GetCharDropsLineFeedsAndLeadingBlanksAndCountsPositions)
{
    open("ab\n  cd");
    std::string got;
    for (uint32_t c = reader.getChar(); c != 0; c = reader.getChar())
        got += char(c);
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(reader.line(), 2u);
    EXPECT_EQ(reader.column(), 4u);
    EXPECT_EQ(reader.getChar(), 0u); // the end stays the end
    EXPECT_EQ(reader.line(), 2u);
}

// A tab moves the column to the next multiple of four. The leading one ends at 4, so 'x' is at 5;
// the one after 'a' goes from 1 to 4, so 'b' is at 5 as well.
TEST_F(TextReaderTest, TabsAlignToColumnsOfFourAndCarriageReturnsVanish)
{
    open("\tx\r\na\tb");
    EXPECT_EQ(reader.getChar(), uint32_t('x')); // the leading tab is dropped
    EXPECT_EQ(reader.column(), 5u);
    EXPECT_EQ(reader.getChar(), uint32_t('a'));
    EXPECT_EQ(reader.line(), 2u);
    EXPECT_EQ(reader.getChar(), uint32_t('\t'));
    EXPECT_EQ(reader.column(), 4u);
    EXPECT_EQ(reader.getChar(), uint32_t('b'));
    EXPECT_EQ(reader.column(), 5u);
}

// With the flag off both line feeds arrive, but the blank before 'b' is still dropped, so 'b'
// counts as first on its line although its column is 2.
TEST_F(TextReaderTest, LineFeedsAreDeliveredWhenTheDropFlagsAreOff)
{
    open("a\n\n b");
    reader.setDropLineFeeds(false);
    std::vector<uint32_t> got;
    for (uint32_t c = reader.getChar(); c != 0; c = reader.getChar())
        got.push_back(c);
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', '\n', '\n', 'b'}));
    EXPECT_TRUE(reader.currentFirstOnLine());
    EXPECT_EQ(reader.line(), 3u);
    EXPECT_EQ(reader.column(), 2u);
}

TEST_F(TextReaderTest, Decoders)
{
    struct Case
    {
        std::string bytes;
        int32_t encoding;
        std::vector<uint32_t> chars;
    };
    // Texts with zero bytes need an explicit length, or std::string would stop at the first one.
    // The UTF-32 literal is split before "B" because B is a hex digit and would become part of the
    // \x00 escape. In the UTF-16 case the odd fifth byte is half a unit and ends the input.
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", CTextReader::kUtf8, {'a', 0xE9, 0x20AC, 0x1F600}},
        {"\x80z\xF8y", CTextReader::kUtf8, {'z', 'y'}},          // stray bytes are skipped
        {"a\xE2\x82", CTextReader::kUtf8, {'a'}},                 // a cut sequence ends the input
        {std::string("a\0b", 3), CTextReader::kUtf8, {'a'}},      // a NUL ends the input
        {"\xE9\xFF", CTextReader::kBytes, {0xE9, 0xFF}},
        {std::string("A\0\xAC\x20\x01", 5), CTextReader::kUtf16LE, {'A', 0x20AC}},
        {std::string("\x00\xF6\x01\x00" "B\0\0\0", 8), CTextReader::kUtf32LE, {0x1F600, 'B'}},
        {std::string("A\0", 2), 7, {'A'}},                        // any other code reads 16-bit units
    };
    for (const Case& test : cases)
    {
        open(test.bytes, test.encoding);
        std::vector<uint32_t> got;
        for (uint32_t c = reader.getChar(); c != 0; c = reader.getChar())
            got.push_back(c);
        EXPECT_EQ(got, test.chars) << "encoding " << test.encoding << " case " << (&test - cases);
    }
}

// Telling a slash from a comment takes a look at the next character. That must not show in the
// position: the slash reports column 2 and the 'b' behind it column 3.
TEST_F(TextReaderTest, CommentsAreSkippedAndALoneSlashIsDelivered)
{
    open("a/b");
    uint32_t c = 0;
    ASSERT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('a'));
    ASSERT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('/'));
    EXPECT_EQ(reader.column(), 2u);
    ASSERT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('b'));
    EXPECT_EQ(reader.column(), 3u);

    const std::pair<std::string, std::string> cases[] = {
        {"a//x\nb", "ab"},
        {"a//\nb", "ab"},
        {"a/* x\n y **/   b", "ab"},
        {"a/*/ */b", "ab"},
        {"a/", "a/"},
        {"a/\n b", "a/b"},
        {"a//$ directive\nb", "ab"},
    };
    for (const auto& [text, expected] : cases)
    {
        open(text);
        EXPECT_EQ(readAll(), expected) << text;
    }

    // With the fourth argument true, comments are not recognised and even a double slash comes
    // through as two characters.
    reader.openBuffer("t.txt", "a/b", 3, true, CTextReader::kUtf8);
    EXPECT_EQ(readAll(), "a/b");
    reader.openBuffer("t.txt", "a//b", 4, true, CTextReader::kUtf8);
    EXPECT_EQ(readAll(), "a//b");
}

TEST_F(TextReaderTest, UnclosedCommentBlockReportsItsStart)
{
    open("ab\n  x /* never\n closed *");
    EXPECT_EQ(readAll(), "abx !Unfinished comment (file 't.txt', line 2, pos 5).");
}

TEST_F(TextReaderTest, Escapes)
{
    const std::pair<std::string, std::vector<uint32_t>> cases[] = {
        {"\\b\\n\\r\\t\\q\\\\\\/\\\"", {8, 10, 13, 9, 'q', '\\', '/', '"'}},
        {"\\x41 ", {65, ' '}},
        {"\\u00e9\\U0001F600\\x1f600z", {0xE9, 0x1F600, 0x1F600, 'z'}},
        {"a\\ \n  b", {'a', 'b'}},    // line continuation
    };
    for (const auto& [text, expected] : cases)
    {
        open(text);
        std::vector<uint32_t> got;
        for (;;)
        {
            uint32_t c = 0;
            CError* error = reader.readChar(c);
            // The message is built only if the assertion fails, so message is not called with a
            // null error.
            ASSERT_EQ(error, nullptr) << message(error);
            if (c == 0)
                break;
            got.push_back(c);
        }
        EXPECT_EQ(got, expected) << text;
    }
}

TEST_F(TextReaderTest, EscapeFailures)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\\u00e", "!Invalid hexadecimal value (file 't.txt', line 1, pos 1)."},
        {" x\\u00g1", "x!Invalid hexadecimal value (file 't.txt', line 1, pos 3)."},
        {"\\xg", "!Empty hexadecimal value (file 't.txt', line 1, pos 1)."},
        {"ab\\", "ab!Premature end of file (file 't.txt', line 1, pos 3)."},
    };
    for (const auto& [text, expected] : cases)
    {
        open(text);
        EXPECT_EQ(readAll(), expected) << text;
    }
}

// Line feeds are normally dropped, so without a stop at the break the digits of both lines would
// join into 0x4142.
TEST_F(TextReaderTest, HexValueEndsAtALineBreak)
{
    open("\\x41\n42");
    EXPECT_EQ(readAll(), "A42");
    open("\\x41\n42");
    uint32_t c = 0;
    ASSERT_EQ(reader.readChar(c), nullptr);
    ASSERT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('4'));
    EXPECT_EQ(reader.line(), 2u);
}

// The trailing characters passed to parseId are accepted inside the name in addition to the usual
// ones. The blank that ends the name stays unread, and pos gives the name's first character, after
// the skipped blanks.
TEST_F(TextReaderTest, ParseIdTakesExtraCharactersAndLeavesTheRest)
{
    open("  ab.c9 =");
    CString name;
    CTextReader::Position pos;
    ASSERT_EQ(reader.parseId(name, &pos, '.', ':'), nullptr);
    EXPECT_EQ(text8(name), "ab.c9");
    EXPECT_EQ(pos.line, 1u);
    EXPECT_EQ(pos.column, 3u);
    EXPECT_EQ(text8(pos.file), "t.txt");
    EXPECT_EQ(reader.getChar(), uint32_t(' '));
    EXPECT_EQ(reader.getChar(), uint32_t('='));

    open("first\n  second");
    ASSERT_EQ(reader.parseId(name, nullptr), nullptr);
    EXPECT_EQ(text8(name), "first");
    ASSERT_EQ(reader.parseId(name, &pos), nullptr);
    EXPECT_EQ(text8(name), "second");
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 3u);
}

// A name may not begin with a digit. The message gives the character by its decimal code, 57 for
// '9'. On empty input the column is 0, as no character has been read.
TEST_F(TextReaderTest, ParseIdFailures)
{
    CString name;
    open("9ab");
    EXPECT_EQ(message(reader.parseId(name, nullptr)), "Invalid character '57' encountered (file 't.txt', line 1, pos 1).");
    open("  =");
    EXPECT_EQ(message(reader.parseId(name, nullptr)), "Premature end of file (file 't.txt', line 1, pos 3).");
    open("");
    EXPECT_EQ(message(reader.parseId(name, nullptr)), "Premature end of file (file 't.txt', line 1, pos 0).");
}

// Unlike a name, a word may contain '-'. The slash that ends the first word comes back from
// readChar with its own column 6.
TEST_F(TextReaderTest, ParseWordStopsAtOtherCharactersAndLineFeeds)
{
    open("a-b_9/c d\ne");
    CString word;
    ASSERT_EQ(reader.parseWord(word, nullptr), nullptr);
    EXPECT_EQ(text8(word), "a-b_9");
    uint32_t c = 0;
    ASSERT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('/'));
    EXPECT_EQ(reader.column(), 6u);
    ASSERT_EQ(reader.parseWord(word, nullptr), nullptr);
    EXPECT_EQ(text8(word), "c");
    ASSERT_EQ(reader.getChar(), uint32_t(' '));
    ASSERT_EQ(reader.parseWord(word, nullptr), nullptr);
    EXPECT_EQ(text8(word), "d");
    EXPECT_EQ(reader.getChar(), uint32_t('e')); // the line feed went with the word
}

TEST_F(TextReaderTest, ParseStrJoinsAdjacentStringsOfOneQuoteKind)
{
    struct Case
    {
        std::string text;
        std::string expected;
        uint32_t next; // what getChar delivers afterwards
    };
    // After a closing quote the reader looks past blanks and line feeds for another string of the
    // same kind, so the next character is ';' or 'x' and not the blank. A doubled quote is
    // therefore no escape: 'it''s' is two strings joined to "its". Comment marks inside a string
    // are plain text.
    const Case cases[] = {
        {"\"a\\\"b\"", "a\"b", 0},
        {"'x'\"y\"", "x", '"'},
        {"  \"ab\" \"cd\";", "abcd", ';'},
        {"\"ab\"\n   \"cd\" x", "abcd", 'x'},
        {"'it''s' x", "its", 'x'},
        {"\"a // b /* c\"", "a // b /* c", 0},
        {"\"l1\\nl2\\tx\"", "l1\nl2\tx", 0},
        {"\"ab\\\n    cd\"", "abcd", 0},
        {"\"\" \"\"", "", 0},
    };
    for (const Case& test : cases)
    {
        open(test.text);
        CString text;
        CError* error = reader.parseStr(text, nullptr, false);
        ASSERT_EQ(error, nullptr) << message(error);
        EXPECT_EQ(text8(text), test.expected) << test.text;
        EXPECT_EQ(reader.getChar(), test.next) << test.text;
    }

    // The other quote kind ends the first string, and that quote is put back with its position, so
    // the second call starts at column 6.
    open("  'x'\"y\"");
    CString text;
    CTextReader::Position pos;
    ASSERT_EQ(reader.parseStr(text, &pos, false), nullptr);
    EXPECT_EQ(pos.column, 3u);
    ASSERT_EQ(reader.parseStr(text, &pos, false), nullptr);
    EXPECT_EQ(text8(text), "y");
    EXPECT_EQ(pos.column, 6u);
}

TEST_F(TextReaderTest, ParseStrRestoresCommentsAfterTheString)
{
    open("\"a/*\" /* c */ x");
    CString text;
    ASSERT_EQ(reader.parseStr(text, nullptr, false), nullptr);
    EXPECT_EQ(text8(text), "a/*");
    EXPECT_EQ(readAll(), "x");
}

// The third argument decides whether a bare word may stand in for a quoted string. With true it
// ends at the blank and leaves it unread; with false the error points at the word's first
// character.
TEST_F(TextReaderTest, ParseStrUnquoted)
{
    open("  word-1 rest");
    CString text;
    ASSERT_EQ(reader.parseStr(text, nullptr, true), nullptr);
    EXPECT_EQ(text8(text), "word-1");
    EXPECT_EQ(reader.getChar(), uint32_t(' '));

    open("  word");
    EXPECT_EQ(message(reader.parseStr(text, nullptr, false)),
              "String's starting quote expected (file 't.txt', line 1, pos 3).");
}

// Each failure has its own position: the last character read at the end of input, the line feed
// itself in column 8 for a broken line, and the backslash for an escape cut off by the end.
TEST_F(TextReaderTest, ParseStrFailures)
{
    CString text;
    open("\"abc");
    EXPECT_EQ(message(reader.parseStr(text, nullptr, false)),
              "Premature end of file when reading string (file 't.txt', line 1, pos 4).");
    open("x = \"ab\ncd\"");
    ASSERT_EQ(reader.getChar(), uint32_t('x'));
    ASSERT_EQ(reader.getChar(), uint32_t(' '));
    ASSERT_EQ(reader.getChar(), uint32_t('='));
    EXPECT_EQ(message(reader.parseStr(text, nullptr, false)),
              "Unfinished line when reading string (file 't.txt', line 1, pos 8).");
    open("\"ab\\");
    EXPECT_EQ(message(reader.parseStr(text, nullptr, false)), "Premature end of file (file 't.txt', line 1, pos 4).");
}

// The break after the backslash belongs to the string's continuation and vanishes. The one after
// the closing quote is an ordinary line feed, and with the flag off it must arrive.
TEST_F(TextReaderTest, EscapedLineBreakDoesNotSwallowTheNextLineFeed)
{
    open("\"a\\\nb\"\n'x'");
    reader.setDropLineFeeds(false);
    CString text;
    ASSERT_EQ(reader.parseStr(text, nullptr, false), nullptr);
    EXPECT_EQ(text8(text), "ab");
    EXPECT_EQ(reader.getChar(), uint32_t('\n'));
}

// Four rounds take in 'a', 'b', the line feed and 'c', so pushing back is also tested across the
// change of line. Line and column must be those of the first delivery, and 'd' must then follow as
// if nothing had been put back.
TEST_F(TextReaderTest, PushedBackCharactersComeBackWithTheirPositions)
{
    open("ab\ncd");
    reader.setDropLineFeeds(false);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t c = reader.getChar();
        seen.emplace_back(reader.line(), reader.column());
        reader.pushBackCurrent(c);
        EXPECT_EQ(reader.getChar(), c);
        EXPECT_EQ(reader.line(), seen.back().first);
        EXPECT_EQ(reader.column(), seen.back().second);
    }
    EXPECT_EQ(reader.getChar(), uint32_t('d'));
    EXPECT_EQ(reader.line(), 2u);
    EXPECT_EQ(reader.column(), 2u);
}

// A reader whose directives record their line.
class DirectiveReader : public CTextReader
{
public:
    std::string seen;
    bool fail = false;

protected:
    // Runs when the reader meets "//$" and reads the rest of the line itself. The line feed
    // reaches this loop although line feeds are dropped elsewhere by default; otherwise the loop
    // would run on into the next line.
    CError* processDirective() override
    {
        if (fail)
            return ULM_ERROR(nullptr, "test", ulm::emptyString(), "directive failed");
        for (uint32_t c = getChar(); c != 0 && c != '\n'; c = getChar())
            seen += char(c);
        return nullptr;
    }
};

TEST(TextReaderDirective, DirectiveHandlerSeesTheRestOfItsLine)
{
    DirectiveReader reader;
    const std::string text = "a //$include x/y\nb";
    reader.openBuffer("d.txt", text.data(), uint32_t(text.size()), false, CTextReader::kUtf8);
    std::string got;
    uint32_t c = 0;
    do
    {
        ASSERT_EQ(reader.readChar(c), nullptr);
        if (c)
            got += char(c);
    } while (c);
    // The directive leaves no trace in the text: the blank before it and the 'b' of the next line
    // come out next to each other. The slash in x/y arrives as it is, because getChar does not
    // look for comments.
    EXPECT_EQ(got, "a b");
    EXPECT_EQ(reader.seen, "include x/y");

    reader.fail = true;
    reader.openBuffer("d.txt", text.data(), uint32_t(text.size()), false, CTextReader::kUtf8);
    // The first two calls deliver 'a' and the blank; the third runs into the directive and passes
    // on the handler's error.
    ASSERT_EQ(reader.readChar(c), nullptr);
    ASSERT_EQ(reader.readChar(c), nullptr);
    CError* error = reader.readChar(c);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(text8(error->line(0)), "directive failed");
    EXPECT_EQ(error->lineCount(), 3);
    // The error was not handed to message here, so the test has to release it itself.
    CError::release(error);
}

} // namespace
