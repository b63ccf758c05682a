// Data sets: objects stored as one self-describing record under a four-character kind code (image sets "imgs",
// fonts "font"). A kind defines its record; the base moves records between the object and resources, files or
// memory.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace ulm
{

class CByteBuffer;
class CError;
class CInputStream;
class COutputStream;
class CString;

class CDataSet : public CCheckedObject
{
public:
    // The kind's code as the u32 whose bytes in memory order spell it.
    virtual uint32_t getDataId() const = 0;
    // Replaces the contents with the record read from in.
    virtual CError* read(CInputStream& in) = 0;
    // Writes the record to out.
    virtual CError* write(COutputStream& out) = 0;

    // The embedded resource of that name, else the file when the name is an absolute path.
    CError* load(const CString& name);
    CError* loadFromMemory(const CByteBuffer& block);
    // Replaces the file as a whole: the record goes to a temporary file beside it that is renamed over it
    // once complete, so a failed save leaves the old file as it was.
    CError* save(const CString& fileName);
    // out receives the record; it is left alone when writing fails.
    CError* saveToMemory(CByteBuffer& out);
};

} // namespace ulm
