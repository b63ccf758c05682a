/*
 * Builds error chains as a growing list of text lines and turns them into log output, console
 * output or a string. Each layer that passes a failure up calls create again on the same chain,
 * which appends a location line. Whoever stops passing it on reads the lines, then releases the
 * chain.
 */
#include "Core/CError.h"

#include "Core/CByteBuffer.h"
#include "Core/CConsole.h"
#include "Core/CSystem.h"

#include <cstdio>
#include <new>

namespace ulm {

CError* CError::create(CError* chain, const CString& file, int32_t line, const CString& context,
                       const CString& message, const CString& a1, const CString& a2, const CString& a3,
                       const CString& a4, const CString& a5)
{
    if (!chain)
    {
        chain = new CError;
        if (!chain)
            throw std::bad_alloc();
    }
    if (!message.isEmpty())
    {
        // For "@id Disk full" the blank is at 3 and the text kept starts at 4; with no blank the
        // whole message stays.
        const int32_t blank = message.at(0) == '@' ? message.findChar(' ') : -1;
        const CString* args[5] = {&a1, &a2, &a3, &a4, &a5};
        if (blank >= 0)
            chain->m_lines.add(CSystem::formatString(message.mid(blank + 1), args, 5));
        else
            chain->m_lines.add(CSystem::formatString(message, args, 5));
    }
    else if (chain->m_lines.isEmpty())
        chain->m_lines.addNew();

    CString number;
    number.setInt(line, 0, 10);
    CString* where = chain->m_lines.add(file);
    where->append("( ");
    where->append(number);
    if (context.isEmpty())
        where->append(" )");
    else
    {
        where->append(" ) // ");
        where->append(context);
    }
    return chain;
}

// The pointer comes by value, so only the local copy is nulled: the caller's must not be used
// afterwards.
void CError::logAndRelease(CError* chain, const CString& file, int32_t line, const CString& context)
{
    if (!chain)
        return;
    chain = create(chain, file, line, context, emptyString());
    log(chain);
    release(chain);
}

void CError::log(const CError* chain)
{
    if (!chain)
        return;
    for (const CString* line : chain->m_lines)
    {
        CString narrow;
        narrow.assignNarrow(*line);
        if (narrow.length() > kMaxLogLine)
            narrow.setLength(kMaxLogLine, true);
        CConsole::printLog(reinterpret_cast<const char*>(narrow.narrowData()), true);
    }
}

void CError::print(const CError* chain)
{
    if (!chain)
        return;
    std::fputc('\n', stdout);
    for (const CString* line : chain->m_lines)
    {
        CByteBuffer utf8;
        line->toUtf8(utf8);
        // The size counts the terminating NUL, which is not written.
        std::fwrite(utf8.data(), 1, utf8.size() - 1, stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

CString CError::getText(const CError* chain)
{
    CString text;
    if (chain)
        for (const CString* line : chain->m_lines)
        {
            text.append(*line);
            text.appendChar('\n');
        }
    return text;
}

bool CError::takeText(CError*& chain, CString& text, bool allLines)
{
    if (!chain)
    {
        text = emptyString();
        return false;
    }
    if (allLines)
        text = getText(chain);
    else
    {
        text = chain->lineCount() > 0 ? chain->line(0) : emptyString();
        text.appendChar('\n');
    }
    // Released last, as the text is read from the chain's lines.
    release(chain);
    return true;
}

void CError::release(CError*& chain) noexcept
{
    // Deleting null does nothing, so an empty chain may be released too.
    delete chain;
    chain = nullptr;
}

} // namespace ulm
