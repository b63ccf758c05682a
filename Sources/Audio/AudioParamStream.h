// Reading and writing the value arrays of the parameter formats (value sets, change records). Counts from a
// stream are checked before anything is sized for them: never negative as i32, and against what the stream
// has left when it can tell; when it cannot, arrays grow only as the bytes arrive.
#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace ulm {

class CError;
class CInputStream;
class COutputStream;

namespace paramio {

// Reads a u32 count of records, each at least bytesEach bytes long in the stream.
CError* readCount(CInputStream& in, uint32_t bytesEach, int32_t& out);
// Checks that count records of bytesEach bytes can follow: count × bytesEach below 2^31 and within what the
// stream has left.
CError* checkCount(CInputStream& in, uint64_t count, uint32_t bytesEach);
// Replaces out by n doubles read from the stream; a value that is not finite is an error.
CError* readValues(CInputStream& in, int32_t n, CSmallArray<double>& out);
// Replaces out by n u32 keys read from the stream, each stored as the double of its i32 value.
CError* readKeys(CInputStream& in, int32_t n, CSmallArray<double>& out);
// Writes n doubles (null allowed when n is 0).
CError* writeValues(COutputStream& out, const double* values, uint64_t n);

} // namespace paramio

} // namespace ulm
