#include "Core/CDataSet.h"

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CDataSet";

CError* pass(CError* error)
{
    return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
}

} // namespace

CError* CDataSet::load(const CString& name)
{
    CResourceReader reader;
    if (CError* error = reader.open(name)) return pass(error);
    return pass(read(reader));
}

CError* CDataSet::loadFromMemory(const CByteBuffer& block)
{
    CMemoryReader reader(block);
    return pass(read(reader));
}

CError* CDataSet::save(const CString& fileName)
{
    CFileWriter writer;
    if (CError* error = writer.open(fileName, false)) return pass(error);
    CError* error = nullptr;
    {
        COutputBufStream buffered;
        error = buffered.open(&writer);
        if (!error) error = write(buffered);
        if (!error) error = buffered.flush();
    }
    if (error)
    {
        // The old file stays; an error of dropping the new one adds nothing to the first.
        CError* discardError = writer.discard();
        CError::release(discardError);
        return pass(error);
    }
    // Closing puts the new file in place of the old one.
    return pass(writer.close());
}

CError* CDataSet::saveToMemory(CByteBuffer& out)
{
    CWriteSeqBuffer buffer;
    if (CError* error = write(buffer)) return pass(error);
    buffer.getContents(out);
    return nullptr;
}

} // namespace ulm
