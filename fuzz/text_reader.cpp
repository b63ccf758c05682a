// Runs the text reader's parsers over arbitrary bytes. The first byte picks the encoding, the comment mode and
// the extra identifier characters.
#include <cstddef>
#include <cstdint>

#include "Core/CError.h"
#include "Core/CTextReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t mode = data[0];
    ulm::CTextReader reader;
    reader.openBuffer("fuzz", data + 1, uint32_t(size - 1), (mode & 4) != 0, mode & 3);
    if (mode & 8)
        reader.setDropLineFeeds(false);

    ulm::CString text;
    ulm::CTextReader::Position pos;
    // Every round ends with readChar, which consumes at least one character until the end.
    for (size_t round = 0; round < 4 * size + 16; ++round)
    {
        ulm::CError* error = nullptr;
        switch ((round + (mode >> 4)) % 4)
        {
        case 0:
            error = reader.parseId(text, &pos, '.', mode & 0x80 ? ':' : 0);
            break;
        case 1:
            error = reader.parseStr(text, &pos, (mode & 0x40) != 0);
            break;
        case 2:
            error = reader.parseWord(text, &pos);
            break;
        default:
            break;
        }
        if (error)
        {
            ulm::CError::release(error);
            continue;
        }
        uint32_t c = 0;
        error = reader.readChar(c);
        if (error)
            ulm::CError::release(error);
        else if (c == 0)
            break;
    }
    return 0;
}
