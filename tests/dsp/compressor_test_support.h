// The graph tree of the DSP suites: the graph harness's tree with the compressor chain's description
// ("CompressorShared.xml", definitions under "graphtest.") loaded in place of the graph suites' one.
#pragma once

#include "audio/graph_test_support.h"

extern const ulm::CResourceDirEntry ulm_testCompressorResources[];

namespace dsptest {

struct CompressorTree : graphtest::GraphTree
{
    static void SetUpTestSuite()
    {
        graphtest::GraphTree::SetUpTestSuite();
        ulm::CApplication::destroySharedObject();
        resources().addDirectory(ulm_testCompressorResources);
        s_previous = ulm::CResourceMap::install(&resources());
        ulm::CError* e = ulm::CApplication::initSharedObject(ulm::CString("CompressorShared.xml"));
        ASSERT_EQ(e, nullptr) << cvttest::errorText(e);
    }
    static void TearDownTestSuite()
    {
        ulm::CApplication::destroySharedObject();
        ulm::CResourceMap::install(s_previous);
        graphtest::GraphTree::TearDownTestSuite();
    }

private:
    static ulm::CEmbeddedResourceMap& resources()
    {
        static ulm::CEmbeddedResourceMap map;
        return map;
    }
    static inline const ulm::CResourceMap* s_previous = nullptr;
};

} // namespace dsptest
