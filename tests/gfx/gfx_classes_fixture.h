// A suite whose descriptions create graphics objects: the graphics rows join the class tables before its first
// test and leave them after its last.
#pragma once

#include <gtest/gtest.h>

#include "Core/CClassRecord.h"
#include "Other/CGfxCreators.h"
#include "core/object_test_support.h"

namespace ulm_test {

template <class Base = ::testing::Test>
class WithGfxClasses : public Base
{
public:
    static void SetUpTestSuite()
    {
        ulm::CError* e = ulm::addGfxCreators();
        ASSERT_EQ(e, nullptr) << objtest::errorText(e);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
    }

    static void TearDownTestSuite()
    {
        ulm::CClassRegistry::removeArea(ulm::getGfxCreatorArea());
        ulm::CClassRegistry::instance().reset();
    }
};

} // namespace ulm_test
