// The conformance suite on "Test Gain": the bundle from disk and the same effect in this process.
#include "TestGain.h"
#include "vst3_conformance.h"

namespace ulm::test {
namespace {

std::vector<Vst3Subject> subjects()
{
    return {
        {"Bundle", [](std::string& error) { return vst3host::Module::load(ULM_TEST_GAIN_BUNDLE, error); }},
        {"InProcess", [](std::string&) { return vst3host::Module::fromFactory(createTestGainFactory()); }},
    };
}

INSTANTIATE_TEST_SUITE_P(TestGain, Vst3Conformance, ::testing::ValuesIn(subjects()), subjectName);

} // namespace
} // namespace ulm::test
