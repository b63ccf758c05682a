// The conformance suite on the product's bundle, loaded from disk the way a Linux host loads it.
#include "vst3_conformance.h"

namespace ulm::test {
namespace {

std::vector<Vst3Subject> productSubjects()
{
    Vst3Subject bundle{"Bundle", [](std::string& error) { return vst3host::Module::load(ULM_PRODUCT_BUNDLE, error); }};
    // The first program ("Default") differs from the declared defaults; the oversampling factor rebuilds the
    // resamplers; program names are for display only.
    bundle.startsOnFirstProgram = true;
    bundle.structuralParameters = {"Oversmp"};
    bundle.programTextIsShownOnly = true;
    return {bundle};
}

INSTANTIATE_TEST_SUITE_P(Product, Vst3Conformance, ::testing::ValuesIn(productSubjects()), subjectName);

} // namespace
} // namespace ulm::test
