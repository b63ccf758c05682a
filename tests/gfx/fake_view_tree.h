// A view tree for the sector map without the view framework: every property is a plain field. Shared by the
// sector map's tests and its benchmark.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UI/CViewProperties.h"

namespace ulm_test {

struct FakeView final : ulm::CViewProperties
{
    int32_t z = 0;
    bool dynamic = false;
    bool decorative = false;
    bool clickThrough = false;
    bool visible = true;
    double opacity = 1.0;
    FakeView* parent = nullptr;
    ulm::CViewRect rect;
    std::string hintText;
    // Null entries stand for child objects that are not views.
    std::vector<FakeView*> children;

    int32_t zIndex() const override { return z; }
    bool isDynamic() const override { return dynamic; }
    bool isDecorative() const override { return decorative; }
    bool isClickThrough() const override { return clickThrough; }
    double effectiveOpacity() const override { return opacity; }
    CViewProperties* parentView() const override { return parent; }
    bool isVisibleInLayout() const override { return visible; }
    ulm::CViewRect visibleRect() const override { return rect; }
    ulm::CString hint() const override { return ulm::CString(hintText.c_str()); }
    int32_t childCount() const override { return int32_t(children.size()); }
    CViewProperties* childView(int32_t i) const override { return children[size_t(i)]; }
};

class FakeViewTree
{
public:
    // The first view added is the root (parent null); later ones hang under parent.
    FakeView* add(FakeView* parent, const ulm::CViewRect& rect, int32_t z = 0)
    {
        m_views.push_back(std::make_unique<FakeView>());
        FakeView* view = m_views.back().get();
        view->parent = parent;
        view->rect = rect;
        view->z = z;
        if (parent)
            parent->children.push_back(view);
        return view;
    }

    FakeView* root() const { return m_views.empty() ? nullptr : m_views.front().get(); }
    const std::vector<std::unique_ptr<FakeView>>& views() const { return m_views; }

private:
    std::vector<std::unique_ptr<FakeView>> m_views;
};

} // namespace ulm_test
