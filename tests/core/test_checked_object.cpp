#include "Core/CCheckedObject.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> g_destroyed{0};

struct Sample : ulm::CCheckedObject
{
    char payload[40] = {};
    ~Sample() override { ++g_destroyed; }
};

// A class with two checked bases, as some interface owners have.
struct OtherBase : ulm::CCheckedObject
{
    int value = 7;
};
struct Both : Sample, OtherBase
{
};

} // namespace

TEST(CheckedObject, TakesPoolMemoryAndDeletesThroughBase)
{
    g_destroyed = 0;
    ulm::CCheckedObject* obj = new Sample;
    ASSERT_NE(obj, nullptr);
    // The block lies in a chunk of the pool class of the object's size.
    EXPECT_EQ(ulm::CUlmMemAllocator::pool().owningClass(dynamic_cast<void*>(obj)),
              ulm::CUlmMemPool::classIndexFor(sizeof(Sample)));
    delete obj;
    EXPECT_EQ(g_destroyed, 1);

    // Deleting through the second base releases the whole object.
    Both* both = new Both;
    OtherBase* second = both;
    EXPECT_EQ(second->value, 7);
    delete second;
    EXPECT_EQ(g_destroyed, 2);
}
