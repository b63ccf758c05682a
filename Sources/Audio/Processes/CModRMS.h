// "audio:modRMS": the running root-mean-square of a level signal: the squares are smoothed by one or two
// one-pole stages at "freq" and the output is the square root of the smoothed power, never below 1e-15.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"

namespace ulm {

class CModRMSModule : public CAudioModule
{
public:
    void bindParams() override { bindLinkedValues(m_slots, 2); }
    // Every read restarts the running power from silence, except the first read after a structure change of a
    // module that has run since its creation or reset: the power it holds is the level's, whatever the rate.
    void readParams() override;
    void process() override;
    void reset() override;

    // The values as read: frequency in Hz, type (0 one stage, otherwise two).
    void applyValues(double frequency, double type) noexcept;
    // Runs the selected routine over n samples.
    void run(const double* in, double* out, uint32_t n) noexcept { (this->*m_routine)(in, out, n); }

    double coefficient() const noexcept { return m_c; }
    bool twoStages() const noexcept { return m_type != 0; }

private:
    void runOneStage(const double* in, double* out, uint32_t n) noexcept;
    void runTwoStages(const double* in, double* out, uint32_t n) noexcept;

    SLinkedValue m_slots[2];
    double m_frequency = 100.0;
    int32_t m_type = 0;
    void (CModRMSModule::*m_routine)(const double*, double*, uint32_t) noexcept = &CModRMSModule::runOneStage;
    double m_c = 0.0;
    double m_y1 = 0.0;
    double m_y2 = 0.0;
    bool m_running = false; // processed a block since creation or reset
};

class CModRMS : public CAudioProcessTerminal<CModRMSModule>
{
};

class CModRMSDef : public CAudioModuleFamilyDef<CModRMSDef, CModRMS>
{
};

} // namespace ulm
