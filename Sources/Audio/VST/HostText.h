// Text between the framework and a VST3 host. The host's buffers are UTF-16 (String128: 128 units with the
// terminator); framework text is code points. Supplementary characters travel as surrogate pairs both ways.
#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace ulm::vst3 {

// Units of a String128, terminator included.
constexpr int32_t kHostTextUnits = 128;

// Writes text into out (capacity units, terminator included) as UTF-16 and terminates it. The text is cut
// before the first character that would not fit whole, so a pair is never split. Code points that UTF-16
// cannot carry (surrogates, above U+10FFFF) become U+FFFD. Returns the units written before the terminator.
int32_t toHostText(const CString& text, Steinberg::Vst::TChar* out, int32_t capacity = kHostTextUnits);

// Reads a host's UTF-16 text up to its terminator or maxUnits units, whichever comes first; a null text is
// empty. A surrogate without its partner becomes U+FFFD.
CString fromHostText(const Steinberg::Vst::TChar* text, int32_t maxUnits = kHostTextUnits);

// A value text a host typed, made ready for the converter: surrounding spaces removed, and the parameter's
// own unit after the number ("6 dB", "6dB", any case) taken off. The unit alone is left as it is.
CString withoutUnit(const CString& text, const CString& unit);

// Text for the 8-bit fields of the factory records: UTF-8 into out (size bytes, terminator included), cut
// before a character that would not fit whole.
void toHostBytes(const CString& text, char* out, int32_t size);

} // namespace ulm::vst3
