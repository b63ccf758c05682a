// Helpers of the ruler suites: stepping records written as the description writes them, readable views of a
// scale's marks and labels, and the ruler view fixture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "UI/CValueNetwork.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CRulerScale.h"
#include "core/test_support.h"
#include "text_view_fixture.h"

namespace rulertest {

// "fine/middle/main fine/middle/main ...": absolute steps in value units.
inline void setSteppings(ulm::CRulerScale& scale, const std::string& text)
{
    scale.steppings.clear();
    std::istringstream records(text);
    std::string record;
    while (records >> record)
    {
        ulm::CRulerStepping* s = scale.steppings.addNew();
        std::replace(record.begin(), record.end(), '/', ' ');
        std::istringstream steps(record);
        steps >> s->values[0] >> s->values[1] >> s->values[2];
    }
}

// The coordinates of a level's marks, sorted; duplicates kept.
inline std::vector<double> markCoords(const ulm::CRulerScale& scale, int32_t level)
{
    std::vector<double> out;
    if (const auto* list = scale.marksAt(level))
        for (const ulm::CRulerMark& mark : *list)
            out.push_back(mark.coord);
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<double> distinct(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

inline int markCount(const ulm::CRulerScale& scale)
{
    int n = 0;
    for (int32_t level = 0; level <= 3; ++level)
        if (const auto* list = scale.marksAt(level))
            n += list->count();
    return n;
}

struct Label
{
    double coord;
    std::string text;
};

inline std::vector<Label> labels(const ulm::CRulerScale& scale)
{
    std::vector<Label> out;
    for (const ulm::CRulerLabel* label : scale.labels)
        out.push_back({label->coord, ulm_test::text8(label->text)});
    return out;
}

inline std::vector<std::string> labelTexts(const ulm::CRulerScale& scale)
{
    std::vector<std::string> out;
    for (const Label& label : labels(scale))
        out.push_back(label.text);
    return out;
}

// The label showing text; fails the test when there is not exactly one.
inline Label onlyLabel(const ulm::CRulerScale& scale, const std::string& text)
{
    std::vector<Label> found;
    for (const Label& label : labels(scale))
        if (label.text == text)
            found.push_back(label);
    EXPECT_EQ(found.size(), 1u) << "labels reading '" << text << "'";
    return found.empty() ? Label{NAN, ""} : found[0];
}

using xmltest::Node;

// "test:ruler-rec": a ruler counting the layout passes that reach it.
class RecordingRuler : public ulm::CRuler
{
public:
    static ulm::CObject* create() { return new RecordingRuler; }
    ulm::CError* handleViewAreaUpdate(const double* total, const double* clip) override
    {
        ++passes;
        return CRuler::handleViewAreaUpdate(total, clip);
    }
    int passes = 0;
};

inline const ulm::CCreatorRow kRulerRows[] = {
    {"test:ruler-rec", &RecordingRuler::create, &ulm::CRuler::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kRulerArea = {
    "ui-ruler-test", {kRulerRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// A rendered window of 300 x 200 with a ruled view "meter" (100 x 150, right of a 40 pixel column) and a ruler
// "ruler" with the attributes the editor description gives a decibel scale, overridden by attrs; the palette
// holds "RulerLabel".
class RulerViewFixture : public texttest::TextViewFixture
{
public:
    static void SetUpTestSuite()
    {
        ulm::CError* e = ulm::CClassRegistry::addArea(kRulerArea);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        TextViewFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        TextViewFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kRulerArea);
    }

    static Node rulerNode(Node::Attrs attrs, std::vector<Node> kids = {})
    {
        const Node::Attrs defaults{{"hairline-lengths", "4 5 6 8"},
                                   {"ruler-stepping", "0.5/1/3 1/3/6 3/6/12"},
                                   {"label-format", "%.0f"},
                                   {"color", "RulerLabel"},
                                   {"font-name", "shared::font.test"},
                                   {"is-hairline-inward", "true"},
                                   {"is-show-hairlines", "true"},
                                   {"is-show-labels", "true"},
                                   {"label-area-path", ".label-area"},
                                   {"placement", "left"},
                                   {"width", "30"},
                                   {"ruler-size", "30"},
                                   {"label-size", "13"},
                                   {"label-shift", "12"},
                                   {"label-text-align", "right"},
                                   {"ruled-view", "^meter"}};
        for (const auto& [key, value] : defaults)
        {
            bool given = false;
            for (const auto& attr : attrs)
                given = given || attr.first == key;
            if (!given)
                attrs.emplace_back(key, value);
        }
        kids.insert(kids.begin(), Node{"ui:ruler-area",
                                       "label-area",
                                       {{"placement", "window-overlay"},
                                        {"is-decorative", "true"},
                                        {"is-click-through", "true"},
                                        {"text-color", "Text"}}});
        return Node{"test:ruler-rec", "ruler", std::move(attrs), std::move(kids)};
    }

    // Loads the window; the ruler, or null with the error in lastError.
    RecordingRuler* loadRuler(Node::Attrs attrs = {}, std::vector<Node> kids = {}, std::vector<Node> views = {})
    {
        views.insert(views.begin(), rulerNode(std::move(attrs), std::move(kids)));
        views.insert(views.begin(), Node{"ui:view", "meter", {{"placement", "overlay"}, {"width", "100"}, {"height", "150"}}});
        std::vector<Node> colours = textColours();
        colours.push_back(painttest::sceneColour("RulerLabel", "c02020"));
        Node tree = renderedWindow(std::move(views), {}, colours);
        // The run-time templates a timer needs to join its group.
        std::vector<Node>& ui = tree.kids.at(0).kids;
        ui.insert(ui.begin(), {Node{"template", "ui:update-timer-group", {{"interval", ""}, {"timer-tag", "core:timer"}},
                                    {}, 1, "ui:update-timer-group"},
                               Node{"template", "core:timer", {}, {}, 1, "core:timer"}});
        if (!load(tree))
            return nullptr;
        layout();
        return view<RecordingRuler>("ui.root.ruler");
    }

    // set's message line without its line break.
    std::string setLine(ulm::CObject* object, const char* name, const char* text)
    {
        std::string line = set(object, name, text);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }

    // Whether a layout of the ruler waits for the next pass.
    static bool isQueued(ulm::CView* v)
    {
        const ulm::CAreaQueue* queue = v->getArea()->network()->queue(ulm::kUpdateQueue);
        return queue && queue->contains(v->getArea());
    }
};

} // namespace rulertest
