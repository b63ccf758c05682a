// A view fixture (or one built on it) with one more area of test rows registered for the suite, for suites whose
// recording classes are their own.
#pragma once

#include "Core/CClassRecord.h"
#include "view_test_support.h"

namespace uitest {

template <const ulm::CCreatorArea& Area, class Base = ViewFixture>
class ViewFixtureWithRows : public Base
{
public:
    static void SetUpTestSuite()
    {
        ulm::CError* e = ulm::CClassRegistry::addArea(Area);
        ASSERT_EQ(e, nullptr) << errorText(e);
        ViewFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ulm::CClassRegistry::removeArea(Area);
        ViewFixture::TearDownTestSuite();
    }
};

} // namespace uitest
