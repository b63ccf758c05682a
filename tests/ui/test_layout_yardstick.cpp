// The layout benchmark's window: the network's rectangles equal those of a plain recomputation, at both scales
// and after a width change.
#include <gtest/gtest.h>

#include "layout_yardstick.h"

using ulm::CViewArea;
using uitest::layoutBenchTree;
using uitest::networkRects;
using uitest::PlainAreas;
using uitest::PlainLayout;
using uitest::SPlainNode;
using uitest::SPlainRect;

namespace {

TEST(LayoutYardstick, NetworkAndPlainRecursionAgree)
{
    SPlainNode tree = layoutBenchTree();
    PlainAreas areas(tree);
    ASSERT_EQ(areas.areas.size(), 284u);
    ASSERT_EQ(areas.root().runLayout(), nullptr);
    std::vector<SPlainRect> network, plain;
    networkRects(areas, network);
    PlainLayout(1.0).run(tree, plain);
    ASSERT_EQ(network.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(network[i], plain[i]) << "area " << i;

    // One width in the deepest row, then the scale.
    CViewArea& last = *areas.areas[areas.areas.size() - 4];
    last.setWidth(55);
    tree.kids[3].kids[118].width = uitest::sizeNumber(55); // the second last of the last row
    ASSERT_EQ(areas.root().runLayout(), nullptr);
    networkRects(areas, network);
    PlainLayout(1.0).run(tree, plain);
    EXPECT_TRUE(network == plain);

    areas.root().setScale(2, 2);
    ASSERT_EQ(areas.root().runLayout(), nullptr);
    networkRects(areas, network);
    PlainLayout(2.0).run(tree, plain);
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(network[i], plain[i]) << "area " << i;
}

} // namespace
