/*
 * Sends text through a buffering stream into a file: opening binds m_stream to m_file, writes go
 * to the stream, and flush or close pushes what it still holds into the file.
 */
#include "Core/CTextWriter.h"

#include "Core/CError.h"

#define TW_UNIT "Core/CTextWriter"

namespace ulm {

CError* CTextWriter::openFile(const CString& name)
{
    // Text still buffered belongs to the previous file, so it goes out before m_file changes; if
    // that fails, m_file is left untouched.
    if (CError* error = m_stream.flush())
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    if (CError* error = m_file.open(name, false))
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    if (CError* error = m_stream.open(&m_file))
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    return nullptr;
}

CError* CTextWriter::openInherited(CFileBase& file)
{
    if (CError* error = m_stream.flush())
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    if (CError* error = m_file.inherit(file))
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    if (CError* error = m_stream.open(&m_file))
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    return nullptr;
}

CError* CTextWriter::write(const CString& text, bool addLineEnd)
{
    if (CError* error = m_stream.writeUtf8(text, false))
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    if (addLineEnd)
    {
        // Text and line end are two writes: if this one fails, the stream has already accepted the
        // text.
        if (CError* error = m_stream.writeUtf8(m_lineEnd, false))
            return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    }
    return nullptr;
}

CError* CTextWriter::close(bool truncate)
{
    // Flushed before the cut, which falls at the written end: 40 new bytes over an old 100 leave
    // 40.
    CError* error = m_stream.flush();
    if (!error && truncate)
        error = m_file.truncate();
    if (error)
    {
        // The file is closed (and its lock released) all the same, keeping the old contents of a rewritten
        // file; the first failure is the one reported.
        if (CError* closeError = m_file.discard())
        {
            // Only one error can be returned, so this one is logged and released here.
            CError::log(closeError);
            CError::release(closeError);
        }
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    }
    if (CError* closeError = m_file.close())
        return ULM_ERROR_PASS(closeError, TW_UNIT, emptyString());
    return nullptr;
}

CError* CTextWriter::flush()
{
    if (CError* error = m_stream.flush())
        return ULM_ERROR_PASS(error, TW_UNIT, emptyString());
    return nullptr;
}

} // namespace ulm
