// The conformance suite runs on any effect whose factory a subject opens: a bundle loaded from disk or a
// factory of this process. Another test executable instantiates Vst3Conformance with its own subjects.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Vst3Host.h"

namespace ulm::test {

struct Vst3Subject
{
    std::string name;
    std::function<std::unique_ptr<vst3host::Module>(std::string& error)> open;
    // A new instance holds the values of its first program (from the program-change parameter) rather than
    // the declared defaults.
    bool startsOnFirstProgram = false;
    // Titles of parameters whose change rebuilds modules (heap calls by design): left alone where the suite
    // automates for steady-state processing.
    std::vector<std::string> structuralParameters{};
    // The program-change parameter shows program names but takes no text back.
    bool programTextIsShownOnly = false;
};

inline void PrintTo(const Vst3Subject& subject, std::ostream* os)
{
    *os << subject.name;
}

inline std::string subjectName(const ::testing::TestParamInfo<Vst3Subject>& info)
{
    return info.param.name;
}

using Channels = std::vector<std::vector<double>>;

// Deterministic noise in -0.5..0.5.
Channels makeNoise(int channels, int frames, uint32_t seed);
Channels makeSilence(int channels, int frames);

// A block plan: sizes repeated until the input ends.
struct RenderOptions
{
    vst3host::Renderer::Setup setup;
    std::vector<int> blocks{512};
    // Parameter points given with the first block (id, offset, value).
    struct Point
    {
        Steinberg::Vst::ParamID id;
        int offset;
        double value;
    };
    std::vector<Point> points;
};

// Renders the input through the instance (started and stopped inside); fails the test on an error.
Channels render(vst3host::Instance& instance, const Channels& input, const RenderOptions& options,
                bool* inputsIntact = nullptr);

class Vst3Conformance : public ::testing::TestWithParam<Vst3Subject>
{
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<vst3host::Instance> newInstance();
    // A renderer started on the instance for stereo blocks of up to maxBlock; null (and a failure) if it cannot.
    std::unique_ptr<vst3host::Renderer> startRenderer(vst3host::Instance& instance, int maxBlock);

    std::unique_ptr<vst3host::Module> m_module;
    Steinberg::int32 m_class = -1;
};

} // namespace ulm::test
