// Reads a whole text file into memory and delivers its characters with line and column, plus the pieces of a
// small free-form token syntax: // and /* */ comments, backslash escapes, identifiers, words and quoted strings.
// Every failure names the file, line and column.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace ulm {

class CError;
class CFileReader;

class CTextReader : public CCheckedObject
{
public:
    enum Encoding : int32_t
    {
        kUtf8 = 0,
        kUtf16LE = 1,    // also any value not listed here
        kUtf32LE = 2,
        kBytes = 3,
    };

    struct Position
    {
        uint32_t line = 0;
        uint32_t column = 0;
        CString file;
    };

    CTextReader() = default;
    ~CTextReader() override = default;

    // Reads the whole open file with one read; the file's name is used in messages.
    [[nodiscard]] CError* open(CFileReader& file, bool commentsOff, int32_t encoding);
    // The same over bytes already in memory (copied).
    void openBuffer(const CString& name, const void* bytes, uint32_t size, bool commentsOff, int32_t encoding);

    // The next character with line and column updated; 0 at the end. Carriage returns are dropped; with both
    // line-feed drop flags set (the state after open) line feeds and the blanks at the start of a line are too.
    uint32_t getChar();
    // The next character after comments and escapes are resolved; 0 at the end.
    [[nodiscard]] CError* readChar(uint32_t& c);
    [[nodiscard]] CError* skipCommentBlock(const Position& start);
    // count 4 or 8: exactly that many digits; 0: any number of digits, at least one.
    [[nodiscard]] CError* readHex(int32_t count, uint32_t& value, const Position& errorPos);
    // Letters, "_", extra1 and extra2 (0 for none), and digits after the first character.
    [[nodiscard]] CError* parseId(CString& name, Position* pos, uint32_t extra1 = 0, uint32_t extra2 = 0);
    // One or more adjacent quoted strings of the same quote kind, joined; with allowUnquoted a word instead.
    [[nodiscard]] CError* parseStr(CString& text, Position* pos, bool allowUnquoted);
    // Letters, digits, "-" and "_"; may be empty.
    [[nodiscard]] CError* parseWord(CString& text, Position* pos);

    // Puts a delivered character back; it is delivered again, with its position, by the next getChar.
    void pushBack(uint32_t c, uint32_t line, uint32_t column, bool firstOnLine);
    void pushBackCurrent(uint32_t c) { pushBack(c, m_line, m_column, m_currentFirstOnLine); }

    // Line feeds are delivered when false; the next line feed follows the setting too.
    void setDropLineFeeds(bool drop)
    {
        m_dropLineFeeds = drop;
        m_dropNextLineFeed = drop;
    }

    Position position() const { return {m_line, m_column, m_fileName}; }
    uint32_t line() const noexcept { return m_line; }
    uint32_t column() const noexcept { return m_column; }
    bool currentFirstOnLine() const noexcept { return m_currentFirstOnLine; }
    bool lastEscaped() const noexcept { return m_escaped; }
    const CString& fileName() const noexcept { return m_fileName; }

protected:
    // A line comment starting "//$". The default skips the rest of the line.
    [[nodiscard]] virtual CError* processDirective();

private:
    struct PushedChar
    {
        uint32_t c;
        uint32_t line;
        uint32_t column;
        uint8_t firstOnLine;
    };

    void reset(bool commentsOff, int32_t encoding);
    uint32_t decode();
    CError* positionError(int32_t line, const char* message, const Position& pos);
    void skipLine();

    bool m_atLineStart = true;
    bool m_commentsOff = false;
    bool m_currentFirstOnLine = false;
    CString m_fileName;
    int32_t m_encoding = kUtf8;
    CByteBuffer m_contents;
    uint32_t m_readPos = 0;
    uint32_t m_bytesLeft = 0;
    uint32_t m_line = 1;
    uint32_t m_column = 0;
    bool m_newlinePending = false;
    bool m_afterNewline = true;
    bool m_inDirective = false;
    bool m_dropNextLineFeed = true;
    bool m_dropLineFeeds = true;
    bool m_escaped = false;
    CArray<PushedChar, 4> m_pushBack;
};

} // namespace ulm
