// The AVX build's codelets: 44 straight-line transforms of 1 to 64 points and their eight tables.
#pragma once

#include <ostream>

namespace fftgen {

void writeAvxCodelets(std::ostream& os);

} // namespace fftgen
