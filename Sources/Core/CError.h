// Error chains. A fallible operation returns null on success or a chain of text lines: the message of the
// layer that found the failure, then the place where each layer passed it on. The code that stops passing a
// chain up logs, shows or converts it and releases it.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CError : public CPoolObject
{
public:
    // Adds a layer to chain (a new chain when null) and returns it. A message starting with an identifier
    // ("@ulmstr_Class_method_Name Text...") loses the identifier and its blank; placeholders %1..%5 take a1..a5.
    // The location line is "file( line )", or "file( line ) // context" when a context is given.
    [[nodiscard]] static CError* create(CError* chain, const CString& file, int32_t line, const CString& context,
                                        const CString& message, const CString& a1 = emptyString(),
                                        const CString& a2 = emptyString(), const CString& a3 = emptyString(),
                                        const CString& a4 = emptyString(), const CString& a5 = emptyString());

    // Every line to the log, cut to kMaxLogLine characters of 8 bits.
    static void log(const CError* chain);
    // An empty line, then every line in UTF-8, to the standard output.
    static void print(const CError* chain);
    // All lines, each followed by "\n"; empty without a chain.
    static CString getText(const CError* chain);
    // text = the first line (or all lines) each followed by "\n"; releases the chain. False, with text empty,
    // when there is no chain.
    static bool takeText(CError*& chain, CString& text, bool allLines);
    // Destroys the chain and nulls the pointer.
    static void release(CError*& chain) noexcept;
    // For errors a handler cannot return: adds the location layer, logs the chain and destroys it; nothing
    // without a chain.
    static void logAndRelease(CError* chain, const CString& file, int32_t line, const CString& context);

    static constexpr int32_t kMaxLogLine = 1023;

    int32_t lineCount() const noexcept { return m_lines.count(); }
    const CString& line(int32_t i) const noexcept { return *m_lines[i]; }

private:
    CError() = default;

    CPtrArray<CString> m_lines;
};

} // namespace ulm

// Creates or extends a chain at the caller's source line. unit names the source unit ("Core/CObject"); context is
// the object's full name or ulm::emptyString(); the message arguments are optional.
#define ULM_ERROR(chain, unit, context, message, ...)                                                           \
    ::ulm::CError::create((chain), ::ulm::CString(unit), __LINE__, (context),                                   \
                          ::ulm::CString(message) __VA_OPT__(, ) __VA_ARGS__)

// Adds only the caller's location to a chain that is being passed on.
#define ULM_ERROR_LOG_DROP(chain, unit, context)                                                                \
    ::ulm::CError::logAndRelease((chain), ::ulm::CString(unit), __LINE__, (context))
#define ULM_ERROR_PASS(chain, unit, context)                                                                    \
    ::ulm::CError::create((chain), ::ulm::CString(unit), __LINE__, (context), ::ulm::emptyString())
