// Writes text as UTF-8 lines to a file through a buffering stream.
#pragma once

#include "Core/CFile.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm {

class CError;

class CTextWriter
{
public:
    CTextWriter() : m_lineEnd("\n") {}
    // What is still buffered is flushed (an error of that is logged); a file not closed is discarded, so a
    // rewritten file keeps its old contents.
    ~CTextWriter() = default;
    CTextWriter(const CTextWriter&) = delete;
    CTextWriter& operator=(const CTextWriter&) = delete;

    // Creates or empties the named file.
    [[nodiscard]] CError* openFile(const CString& name);
    // Takes over the open, writable descriptor of file (and its lock) and writes from its start.
    [[nodiscard]] CError* openInherited(CFileBase& file);
    // The text, and the line end when addLineEnd.
    [[nodiscard]] CError* write(const CString& text, bool addLineEnd);
    // Flushes, cuts the file at the written end when truncate (so a rewritten file loses its old tail) and
    // closes it. The file is closed also when an earlier step fails.
    [[nodiscard]] CError* close(bool truncate);
    [[nodiscard]] CError* flush();

    CFileWriter& file() noexcept { return m_file; }

private:
    CString m_lineEnd;
    CFileWriter m_file;
    COutputBufStream m_stream; // declared after the file: flushed into it before it closes
};

} // namespace ulm
