// The text reader over files and the text writer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CTextReader.h"
#include "Core/CTextWriter.h"
#include "test_file_util.h"
#include "test_stream_util.h"

using streamtest::message;
using streamtest::readFileText;
using streamtest::TempDir;
using streamtest::text8;
using ulm::CFileReader;
using ulm::CString;
using ulm::CTextReader;
using ulm::CTextWriter;

namespace {

TEST(TextReaderFile, OpenReadsTheWholeFileAndNamesItInMessages)
{
    TempDir dir;
    const std::string path = dir / "in.txt";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the file is opened for reading. Binary mode keeps them as written.
    std::ofstream(path, std::ios::binary) << "id 'caf\xC3\xA9' \"unfinished";
    CFileReader file;
    ASSERT_EQ(file.open(CString(path.c_str()), false), nullptr);
    CTextReader reader;
    ASSERT_EQ(message(reader.open(file, false, CTextReader::kUtf8)), "");
    CString text;
    ASSERT_EQ(message(reader.parseId(text, nullptr)), "");
    EXPECT_EQ(text8(text), "id");
    ASSERT_EQ(message(reader.parseStr(text, nullptr, false)), "");
    EXPECT_EQ(text, CString::fromUtf8("caf\xC3\xA9"));
    // The opening quote has no partner, so parsing runs into the end of the file. The text is 21
    // characters but 22 bytes, since the accented letter takes two bytes in UTF-8; pos 21
    // therefore shows that the place is counted in characters.
    EXPECT_EQ(message(reader.parseStr(text, nullptr, false)),
              "Premature end of file when reading string (file '" + path + "', line 1, pos 21).");
}

TEST(TextReaderFile, EmptyFileGivesTheEnd)
{
    TempDir dir;
    const std::string path = dir / "empty.txt";
    std::ofstream(path).close();
    CFileReader file;
    ASSERT_EQ(file.open(CString(path.c_str()), false), nullptr);
    CTextReader reader;
    ASSERT_EQ(message(reader.open(file, false, CTextReader::kUtf8)), "");
    // With no text to read, the first character is already 0, which marks the end, and opening an
    // empty file is no error.
    EXPECT_EQ(reader.getChar(), 0u);
}

TEST(TextReaderFile, ReadErrorsComeBackWithTheReadersPlace)
{
    CFileReader file; // never opened
    CTextReader reader;
    ulm::CError* error = reader.open(file, false, CTextReader::kUtf8);
    ASSERT_NE(error, nullptr);
    // The text is copied out first, because the error is released on the next line and the checks
    // below still need it.
    const std::string text = text8(ulm::CError::getText(error));
    ulm::CError::release(error);
    EXPECT_NE(text.find("Core/CTextReader( "), std::string::npos) << text;
}

TEST(TextWriter, WritesUtf8LinesOfEitherWidth)
{
    TempDir dir;
    const std::string path = dir / "out.txt";
    CTextWriter writer;
    ASSERT_EQ(message(writer.openFile(CString(path.c_str()))), "");
    CString wide("x");
    // This code point lies above 0xFFFF, so it cannot be held in one byte per character as the
    // narrow text below can. It must come out as the four bytes F0 9F 98 80.
    wide.appendCodePoint(0x1F600);
    // The narrow byte E9 is taken as a character code and written as the two UTF-8 bytes C3 A9.
    ASSERT_EQ(message(writer.write("caf\xE9", true)), "");
    ASSERT_EQ(message(writer.write(wide, false)), "");
    // An empty text with the line end asked for finishes the line that the write before left open,
    // so three writes give two lines.
    ASSERT_EQ(message(writer.write("", true)), "");
    ASSERT_EQ(message(writer.close(false)), "");
    EXPECT_EQ(readFileText(path), "caf\xC3\xA9\nx\xF0\x9F\x98\x80\n");
}

TEST(TextWriter, InheritedFileIsRewrittenFromItsStartAndCut)
{
    TempDir dir;
    const std::string path = dir / "list.txt";
    std::ofstream(path, std::ios::binary) << "an old and longer text\n";
    CFileReader file;
    ASSERT_EQ(file.open(CString(path.c_str()), true), nullptr);
    // Moving off the start makes the check meaningful: writing on from here would keep the first
    // five bytes, "an ol", in front of the new text.
    ASSERT_EQ(file.setPosition(5), nullptr);
    CTextWriter writer;
    ASSERT_EQ(message(writer.openInherited(file)), "");
    // The writer takes the open file over, so the reader no longer holds it.
    EXPECT_FALSE(file.isOpen());
    ASSERT_EQ(message(writer.write("new", true)), "");
    ASSERT_EQ(message(writer.close(true)), "");
    // The new content is 4 bytes over an old 23. Without the cut, the last 19 old bytes would
    // still follow it.
    EXPECT_EQ(readFileText(path), "new\n");
}

TEST(TextWriter, FailuresCarryTheWritersPlace)
{
    TempDir dir;
    CTextWriter writer;
    // The folders in this path do not exist in the fresh temporary directory, so the file cannot
    // be created.
    ulm::CError* error = writer.openFile(CString((dir / "missing/folder/out.txt").c_str()));
    ASSERT_NE(error, nullptr);
    const std::string text = text8(ulm::CError::getText(error));
    ulm::CError::release(error);
    EXPECT_NE(text.find("Core/CTextWriter( "), std::string::npos) << text;

    CFileReader closed;
    EXPECT_EQ(message(writer.openInherited(closed)), "Unable to inherit file - file not open.");
}

} // namespace
