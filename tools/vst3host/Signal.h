// Test signals the command-line host renders in place of an input file.
#pragma once

#include <string>
#include <vector>

namespace ulm::vst3host {

// SIGNAL is KIND:SECONDS[:CHANNELS[:FREQUENCY[:DBFS]]] with KIND sine, noise, impulse or silence; channels
// default to 2, frequency to 1000 Hz, level to -6 dBFS (peak). Noise is the same for the same SIGNAL.
bool generateSignal(const std::string& signal, double sampleRate, std::vector<std::vector<double>>& out,
                    std::string& error);

} // namespace ulm::vst3host
