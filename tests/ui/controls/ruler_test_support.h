// Helpers of the ruler suites: stepping records written as the description writes them, and readable views of
// a scale's marks and labels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "UI/Controls/CRulerScale.h"
#include "core/test_support.h"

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

} // namespace rulertest
