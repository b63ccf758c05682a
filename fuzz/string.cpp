// Text from outside through the framework string: UTF-8 decoding and encoding, number parsing, wildcard
// matching, splitting and replacing must never crash or hang, and the encoder must undo the decoder.
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using ulm::CString;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool encodable(uint32_t c) { return !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    CString text;
    text.setUtf8(data, uint32_t(size));
    check(text.at(text.length()) == 0);

    // Encoding then decoding gives back every code point the encoder can write.
    ulm::CByteBuffer bytes;
    text.toUtf8(bytes);
    check(bytes.size() >= 1 && bytes[bytes.size() - 1] == 0);
    CString back;
    back.setUtf8(bytes.data(), bytes.size() - 1);
    int32_t j = 0;
    for (int32_t i = 0; i < text.length(); ++i)
        if (encodable(text.at(i)))
            check(j < back.length() && back.at(j++) == text.at(i));
    check(j == back.length());

    bool ok = false;
    (void)text.toInt(0, &ok);
    (void)text.toBool(false, &ok);
    (void)text.toDouble(0.0, &ok);

    // The first half matched against the second as a pattern, in the stored widths.
    const CString left = text.mid(0, text.length() / 2), right = text.mid(text.length() / 2, -1);
    (void)CString::matchWildcard(left, right);
    check(CString::matchWildcard(text, CString("*")));

    ulm::CPtrArray<CString> pieces;
    text.split(size > 0 ? data[0] : ';', pieces, false, true);
    CString joined;
    CString separator;
    separator.appendChar(size > 0 ? data[0] : ';');
    CString::join(joined, pieces, separator);
    check(text.isEmpty() ? joined.isEmpty() : CString::compare(joined, text) == 0);

    const int32_t at = right.isEmpty() ? -1 : text.find(right, 0);
    check(right.isEmpty() || (at >= 0 && at <= text.findLast(right, -1)));
    CString replaced(text);
    replaced.replaceAll(left, right);
    return 0;
}
