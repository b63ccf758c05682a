/*
 * Turns bytes held in memory into characters and then into tokens, in layers: decode makes one
 * character from the bytes, getChar adds position, push-back and the dropping of blanks and line
 * feeds, readChar resolves comments and escapes, and the parse methods build names, words and
 * strings on top. At each layer a character of 0 stands for the end. The layers share the
 * line-feed drop flags: a method that must see line ends turns dropping off, and puts the caller's
 * setting back before it returns. The parse methods read one character too far to find a token's
 * end and in general push it back with its position for the next call.
 */
#include "Core/CTextReader.h"
#include "Core/LittleEndian.h"

#include "Core/CError.h"
#include "Core/CFile.h"

#define TR_UNIT "Core/CTextReader"

namespace ulm {

namespace {

// ASCII letters only, so an accented letter ends an identifier or an unquoted word.
bool isLetter(uint32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// The -1 also covers the 0 that getChar gives at the end, so readHex needs no end test of its own
// before it looks at the digit.
int32_t hexDigit(uint32_t c)
{
    if (isDigit(c))
        return int32_t(c - '0');
    if (c >= 'A' && c <= 'F')
        return int32_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return int32_t(c - 'a' + 10);
    return -1;
}

// Goes through a 64-bit integer, which holds the full uint32_t range: 4294967295 is not turned
// into a negative number.
CString decimal(uint32_t value)
{
    CString text;
    text.setInt64(value);
    return text;
}

} // namespace

CError* CTextReader::open(CFileReader& file, bool commentsOff, int32_t encoding)
{
    m_fileName = file.getFileName();
    m_contents.clear();
    // With the contents just cleared this leaves m_bytesLeft at 0, so a reader whose open fails
    // below delivers only the end and nothing of a previous file.
    reset(commentsOff, encoding);
    uint32_t size = 0;
    if (CError* error = file.getSizeInt(size))
        return ULM_ERROR_PASS(error, TR_UNIT, emptyString());
    m_contents.setSize(size);
    if (CError* error = file.read(m_contents.data(), size))
    {
        m_contents.clear();
        return ULM_ERROR_PASS(error, TR_UNIT, emptyString());
    }
    // Needed a second time because m_bytesLeft is taken from the size of the contents, which are
    // only now complete.
    reset(commentsOff, encoding);
    return nullptr;
}

void CTextReader::openBuffer(const CString& name, const void* bytes, uint32_t size, bool commentsOff,
                             int32_t encoding)
{
    m_fileName = name;
    m_contents.assign(bytes, size);
    // Must follow the assign, since reset takes the number of readable bytes from m_contents.
    reset(commentsOff, encoding);
}

void CTextReader::reset(bool commentsOff, int32_t encoding)
{
    m_encoding = encoding;
    m_readPos = 0;
    m_bytesLeft = m_contents.size();
    m_atLineStart = true;
    m_line = 1;
    // The column is raised before a character is delivered, so the first one gets column 1.
    m_column = 0;
    m_newlinePending = false;
    m_afterNewline = true;
    m_currentFirstOnLine = false;
    m_inDirective = false;
    m_dropNextLineFeed = true;
    m_dropLineFeeds = true;
    m_escaped = false;
    m_commentsOff = commentsOff;
    m_pushBack.clear();
}

// One character from the contents; 0 when they are exhausted, too short for one more unit or at a NUL, in which
// case nothing is consumed, so the end stays the end.
uint32_t CTextReader::decode()
{
    const uint8_t* p = m_contents.data() + m_readPos;
    uint32_t c;
    uint32_t n;
    switch (m_encoding)
    {
    case kUtf8:
        for (;;)
        {
            if (m_bytesLeft == 0)
                return 0;
            const uint8_t lead = *p;
            if (lead < 0x80)
            {
                c = lead;
                n = 1;
            }
            else if ((lead & 0xE0) == 0xC0)
            {
                c = lead & 0x1F;
                n = 2;
            }
            else if ((lead & 0xF0) == 0xE0)
            {
                c = lead & 0x0F;
                n = 3;
            }
            else if ((lead & 0xF8) == 0xF0)
            {
                c = lead & 0x07;
                n = 4;
            }
            else
            {
                // A stray continuation byte or 11111xxx.
                ++p;
                // Skipped bytes are consumed for good and do not count as a column, because
                // getChar counts only what decode returns.
                ++m_readPos;
                --m_bytesLeft;
                continue;
            }
            if (m_bytesLeft < n)
                return 0;
            // Each further byte adds its low six bits. E2 82 AC starts with 2, becomes 2 * 64 + 2
            // = 0x82 and then 0x82 * 64 + 0x2C = 0x20AC.
            for (uint32_t k = 1; k < n; ++k)
                c = (c << 6) | (p[k] & 0x3F);
            break;
        }
        break;
    case kBytes:
        if (m_bytesLeft < 1)
            return 0;
        c = p[0];
        n = 1;
        break;
    case kUtf32LE:
        if (m_bytesLeft < 4)
            return 0;
        c = loadLE32(p);
        n = 4;
        break;
    default:
        if (m_bytesLeft < 2)
            return 0;
        c = loadLE16(p);
        n = 2;
        break;
    }
    if (c == 0)
        return 0;
    m_readPos += n;
    m_bytesLeft -= n;
    return c;
}

// Loops until a character is left that is not dropped. Pushed-back characters come first, the last
// one pushed leading, and pass through the same filters as fresh ones, so a pushed-back blank or
// line feed can still be dropped if the flags have changed in between.
uint32_t CTextReader::getChar()
{
    for (;;)
    {
        uint32_t c;
        if (!m_pushBack.isEmpty())
        {
            const PushedChar pushed = m_pushBack.last();
            m_pushBack.removeLast();
            c = pushed.c;
            // The stored position replaces the current one instead of being counted again;
            // m_afterNewline is put back as well, so that the character gets the same
            // first-on-line mark as before.
            m_line = pushed.line;
            m_column = pushed.column;
            m_afterNewline = pushed.firstOnLine != 0;
        }
        else
        {
            c = decode();
            if (c == 0)
                return 0;
            // The line number rises with the first character after a line feed, not with the line
            // feed itself, so an error at a line feed still names the line it ends.
            if (m_newlinePending)
            {
                ++m_line;
                m_column = 1;
                m_newlinePending = false;
            }
            else
                ++m_column;
        }

        // A carriage return has already taken a column here, but it does not start a new line;
        // only a line feed does.
        if (c == '\r')
            continue;
        m_currentFirstOnLine = m_afterNewline;
        if (c == '\t')
        {
            // Moves the column to the next multiple of 4: a tab in column 1 or 3 ends at 4, one in
            // column 5 ends at 8. A column that is already a multiple stays, so a pushed-back tab
            // keeps its position.
            m_column = (m_column + 3) / 4 * 4;
            if (m_atLineStart)
                continue;
        }
        else if (c == '\n')
        {
            m_newlinePending = true;
            m_afterNewline = true;
            m_atLineStart = true;
            // m_dropNextLineFeed applies to one line feed and then falls back to the lasting
            // setting. That lets readChar swallow a single line end after a backslash while other
            // line feeds are still delivered.
            const bool drop = m_dropNextLineFeed;
            m_dropNextLineFeed = m_dropLineFeeds;
            if (drop)
                continue;
            return c;
        }
        else if (m_atLineStart)
        {
            // Blanks skipped here leave m_afterNewline set, so the first character after the
            // indentation still counts as first on its line. The two flags are separate because
            // the parsers set m_atLineStart in the middle of a line just to skip blanks.
            if (c == ' ')
                continue;
            m_atLineStart = false;
        }
        m_afterNewline = false;
        return c;
    }
}

void CTextReader::pushBack(uint32_t c, uint32_t line, uint32_t column, bool firstOnLine)
{
    m_pushBack.add(PushedChar{c, line, column, uint8_t(firstOnLine ? 1 : 0)});
}

// The callers pass their own __LINE__, as the macro used in here would give the same line for all
// of them. The message's %1, %2 and %3 become file, line and column.
CError* CTextReader::positionError(int32_t line, const char* message, const Position& pos)
{
    return CError::create(nullptr, CString(TR_UNIT), line, emptyString(), CString(message), pos.file,
                          decimal(pos.line), decimal(pos.column));
}

// Line feeds must be delivered when this is called. With dropping on, getChar would never return
// one and the loop would run to the end of the contents. The line feed itself is consumed.
void CTextReader::skipLine()
{
    for (uint32_t c = getChar(); c != 0 && c != '\n'; c = getChar())
    {
    }
}

// Called by readChar after "//$" has been consumed, with line feeds delivered and m_inDirective
// set. An override may therefore use readChar itself without a '/' starting a comment.
CError* CTextReader::processDirective()
{
    skipLine();
    return nullptr;
}

CError* CTextReader::readChar(uint32_t& out)
{
    for (;;)
    {
        const uint32_t c = getChar();
        if (c == '/' && !m_commentsOff && !m_inDirective)
        {
            // Looking at the next character moves the position, so the slash's own is kept, both
            // for the error of an unfinished comment and for a slash that turns out to be an
            // ordinary character.
            const uint32_t slashLine = m_line;
            const uint32_t slashColumn = m_column;
            const bool slashFirst = m_currentFirstOnLine;
            const bool dropDefault = m_dropLineFeeds;
            // With line feeds dropped, a slash at the end of one line and a '*' at the start of
            // the next would be taken for a comment start, and a line comment would have no
            // visible end.
            setDropLineFeeds(false);
            const uint32_t c2 = getChar();
            if (c2 == '/')
            {
                const uint32_t c3 = getChar();
                if (c3 == '$')
                {
                    m_inDirective = true;
                    CError* error = processDirective();
                    m_inDirective = false;
                    if (error)
                    {
                        setDropLineFeeds(dropDefault);
                        return ULM_ERROR_PASS(error, TR_UNIT, emptyString());
                    }
                }
                else if (c3 != '\n' && c3 != 0)
                    skipLine();
                setDropLineFeeds(dropDefault);
                continue;
            }
            if (c2 == '*')
            {
                CError* error = skipCommentBlock({slashLine, slashColumn, m_fileName});
                setDropLineFeeds(dropDefault);
                if (error)
                    return ULM_ERROR_PASS(error, TR_UNIT, emptyString());
                continue;
            }
            setDropLineFeeds(dropDefault);
            if (c2 != 0)
                pushBackCurrent(c2);
            // Puts the position back on the slash. A parser that now pushes the slash back stores
            // the right place, and since the last one pushed is read first, '/' comes out again
            // before c2.
            m_line = slashLine;
            m_column = slashColumn;
            m_currentFirstOnLine = slashFirst;
            m_escaped = false;
            out = c;
            return nullptr;
        }

        if (c == '\\')
        {
            const Position escapePos = position();
            const bool dropDefault = m_dropLineFeeds;
            // The line feed after a backslash has to arrive as e to be recognised as a
            // continuation.
            setDropLineFeeds(false);
            const uint32_t e = getChar();
            setDropLineFeeds(dropDefault);
            // Lets parseStr tell an escaped quote or line feed, which is content, from a bare one,
            // which ends the string or is an error. Where the loop continues instead of returning,
            // the next character sets the flag anew.
            m_escaped = true;
            switch (e)
            {
            case 'b':
                out = 8;
                return nullptr;
            case 'n':
                out = 10;
                return nullptr;
            case 'r':
                out = 13;
                return nullptr;
            case 't':
                out = 9;
                return nullptr;
            case 'u':
            case 'U':
            case 'x':
                if (CError* error = readHex(e == 'u' ? 4 : e == 'U' ? 8 : 0, out, escapePos))
                    return ULM_ERROR_PASS(error, TR_UNIT, emptyString());
                return nullptr;
            case '\t':
            case ' ':
                // Line continuation: the line feed that ends this line is consumed.
                m_dropNextLineFeed = true;
                continue;
            case '\n':
                // The escaped line feed was the end of the line.
                continue;
            case 0:
                return positionError(__LINE__,
                                     "@ulmstr_CTextReader_readChar_PrematureEOF Premature end of file (file '%1', "
                                     "line %2, pos %3).",
                                     escapePos);
            default:
                // Any other character stands for itself, such as a quote or a second backslash. It
                // came from getChar, so an escaped '/' cannot start a comment.
                out = e;
                return nullptr;
            }
        }

        m_escaped = false;
        out = c;
        return nullptr;
    }
}

CError* CTextReader::skipCommentBlock(const Position& start)
{
    uint32_t previous = 0;
    for (;;)
    {
        const uint32_t c = getChar();
        if (c == 0)
            return positionError(__LINE__,
                                 "@ulmstr_CTextReader_skipCommentBlock_UnfinishedComment Unfinished comment (file "
                                 "'%1', line %2, pos %3).",
                                 start);
        if (c == '/' && previous == '*')
        {
            // Blanks right after the comment are skipped as if they were indentation.
            m_atLineStart = true;
            return nullptr;
        }
        previous = c;
    }
}

CError* CTextReader::readHex(int32_t count, uint32_t& value, const Position& errorPos)
{
    value = 0;
    // A value never runs on across a line break.
    const bool dropDefault = m_dropLineFeeds;
    setDropLineFeeds(false);
    int32_t digits = 0;
    while (count <= 0 || digits < count)
    {
        const uint32_t c = getChar();
        const int32_t d = hexDigit(c);
        if (d < 0)
        {
            // With a fixed count, a character that is no digit is an error; with count 0 it is the
            // normal end of the value and goes back for the next read. "\x41g" gives 0x41 and then
            // 'g'.
            if (count > 0)
            {
                setDropLineFeeds(dropDefault);
                return positionError(__LINE__,
                                     "@ulmstr_CTextReader_readHex_InvalidHexValue Invalid hexadecimal value (file "
                                     "'%1', line %2, pos %3).",
                                     errorPos);
            }
            if (c != 0)
                pushBackCurrent(c);
            break;
        }
        // The digits 0041 give 0, 0, 4 and then 4 * 16 + 1 = 65.
        value = value * 16 + uint32_t(d);
        ++digits;
    }
    setDropLineFeeds(dropDefault);
    if (digits == 0)
        return positionError(__LINE__,
                             "@ulmstr_CTextReader_readHex_EmptyHexValue Empty hexadecimal value (file '%1', line "
                             "%2, pos %3).",
                             errorPos);
    return nullptr;
}

CError* CTextReader::parseId(CString& name, Position* pos, uint32_t extra1, uint32_t extra2)
{
    name.clear();
    const bool dropDefault = m_dropLineFeeds;
    setDropLineFeeds(false);
    // Makes getChar skip the blanks before the name. Blanks after the first character are
    // delivered and end it.
    m_atLineStart = true;
    for (;;)
    {
        uint32_t c;
        if (CError* error = readChar(c))
        {
            setDropLineFeeds(dropDefault);
            return ULM_ERROR_PASS(error, TR_UNIT, emptyString());
        }
        // The position is taken while the name is still empty, so pos ends up at the first
        // character, or at the offending one when there is no name.
        const bool first = name.isEmpty();
        if (first && pos)
            *pos = position();
        // The test for 0 is needed because unused extras are 0 and would otherwise match the end
        // of the contents.
        if (isLetter(c) || c == '_' || (c != 0 && (c == extra1 || c == extra2)) || (!first && isDigit(c)))
        {
            name.appendCodePoint(c);
            continue;
        }
        setDropLineFeeds(dropDefault);
        if (first)
        {
            if (isDigit(c))
                return ULM_ERROR(nullptr, TR_UNIT, emptyString(),
                                 "@ulmstr_CTextReader_parseId_InvalidChar Invalid character '%1' encountered (file "
                                 "'%2', line %3, pos %4).",
                                 decimal(c), m_fileName, decimal(m_line), decimal(m_column));
            return positionError(__LINE__,
                                 "@ulmstr_CTextReader_parseId_prematureEOF Premature end of file (file '%1', line "
                                 "%2, pos %3).",
                                 position());
        }
        // A line feed is handed back only to a caller that wants line feeds; for the others it
        // would be dropped anyway.
        if (c != 0 && !(c == '\n' && dropDefault))
            pushBackCurrent(c);
        return nullptr;
    }
}

CError* CTextReader::parseWord(CString& text, Position* pos)
{
    text.clear();
    const bool dropDefault = m_dropLineFeeds;
    setDropLineFeeds(false);
    // Taken before reading. parseStr has just read and pushed back the word's first character,
    // which leaves the current position on it.
    if (pos)
        *pos = position();
    for (;;)
    {
        uint32_t c;
        if (CError* error = readChar(c))
        {
            setDropLineFeeds(dropDefault);
            return ULM_ERROR_PASS(error, TR_UNIT, emptyString());
        }
        if (isLetter(c) || isDigit(c) || c == '-' || c == '_')
        {
            text.appendCodePoint(c);
            continue;
        }
        // The line feed that ends a word is consumed under either setting, unlike in parseId.
        if (c != 0 && c != '\n')
            pushBackCurrent(c);
        setDropLineFeeds(dropDefault);
        return nullptr;
    }
}

CError* CTextReader::parseStr(CString& text, Position* pos, bool allowUnquoted)
{
    text.clear();
    const bool commentsOff = m_commentsOff;
    const bool dropDefault = m_dropLineFeeds;
    setDropLineFeeds(false);
    // Each return after this point goes through finish, so that neither the comment setting nor
    // the line-feed setting of the caller stays changed, even after an error inside a string.
    auto finish = [&](CError* error) {
        m_commentsOff = commentsOff;
        setDropLineFeeds(dropDefault);
        return error;
    };

    uint32_t quote = '"';
    int32_t strings = 0;
    for (;;)
    {
        // Set before each read outside the quotes, so blanks before and between strings are
        // skipped. The opening quote clears it again, which keeps blanks at the start of the
        // string's text.
        m_atLineStart = true;
        uint32_t c;
        if (CError* error = readChar(c))
            return finish(ULM_ERROR_PASS(error, TR_UNIT, emptyString()));

        // The first string fixes the quote kind, and only that kind continues it: "ab" "cd" gives
        // abcd, while in "ab" 'cd' the single quote ends the value and is pushed back.
        if ((c == '"' || c == '\'') && (strings == 0 || c == quote))
        {
            quote = c;
            if (strings == 0 && pos)
                *pos = position();
            m_commentsOff = true;
            ++strings;
            for (;;)
            {
                if (CError* error = readChar(c))
                    return finish(ULM_ERROR_PASS(error, TR_UNIT, emptyString()));
                if (c == 0)
                    return finish(positionError(__LINE__,
                                                "@ulmstr_CTextReader_parseStr_PrematureEOF Premature end of file "
                                                "when reading string (file '%1', line %2, pos %3).",
                                                position()));
                if (!m_escaped)
                {
                    if (c == quote)
                        break;
                    if (c == '\n')
                        return finish(positionError(__LINE__,
                                                    "@ulmstr_CTextReader_parseStr_UnfinishedLine Unfinished line "
                                                    "when reading string (file '%1', line %2, pos %3).",
                                                    position()));
                }
                text.appendCodePoint(c);
            }
            m_commentsOff = commentsOff;
            continue;
        }

        if (strings > 0)
        {
            // Line breaks may separate adjacent strings.
            if (c == '\n' && dropDefault)
                continue;
            // Without dropping, a line feed after the string arrives here too; it ends the value
            // and stays readable for the caller.
            if (c != 0)
                pushBackCurrent(c);
            return finish(nullptr);
        }
        if (allowUnquoted)
        {
            // The character belongs to the word, so parseWord has to read it again. At the end of
            // the contents there is nothing to push back and the word is empty.
            if (c != 0)
                pushBackCurrent(c);
            CError* error = parseWord(text, pos);
            return finish(error ? ULM_ERROR_PASS(error, TR_UNIT, emptyString()) : nullptr);
        }
        return finish(positionError(__LINE__,
                                    "@ulmstr_CTextReader_parseStr_StringStartExpected String's starting quote "
                                    "expected (file '%1', line %2, pos %3).",
                                    position()));
    }
}

} // namespace ulm
