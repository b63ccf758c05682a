// The text engine's rows: wrapping, advances, alignment, stacking, vertical centring, the row lookup and the
// layout dump.
#include <algorithm>
#include <string>
#include <vector>

#include "ui/text_test_support.h"

using namespace texttest;
using ulm::CTextWrapper;
using ulm::TextRow;

namespace {

class TextLayout : public TextWrapperTest
{
public:
    const TextRow& row(int32_t paragraph, int32_t r) { return *wrapper.getParagraph(paragraph).rows[r]; }
    int32_t rows(int32_t paragraph) { return wrapper.getParagraph(paragraph).rows.count(); }
    std::string glyphText(int32_t paragraph, int32_t r)
    {
        std::string out;
        const CString text = wrapper.getLaidOutText(paragraph);
        for (const ulm::TextGlyph& g : row(paragraph, r).glyphs)
            out += char(text.at(g.charIndex));
        return out;
    }
    // The one paragraph of the text laid out in these rows: their glyphs, start indices and widths.
    void expectRows(const char* text, const std::vector<std::string>& texts, const std::vector<int32_t>& starts,
                    const std::vector<double>& widths)
    {
        setTexts({text});
        ASSERT_EQ(rows(0), int32_t(texts.size())) << text;
        for (size_t r = 0; r < texts.size(); ++r)
        {
            EXPECT_EQ(glyphText(0, int32_t(r)), texts[r]) << text;
            EXPECT_EQ(row(0, int32_t(r)).startIndex, starts[r]) << text;
            EXPECT_EQ(row(0, int32_t(r)).width, widths[r]) << text;
        }
    }
};

TEST_F(TextLayout, WrappingAtSpaces)
{
    struct Case
    {
        const char* text;
        double width;
        uint32_t alignment;
        std::vector<std::string> rows;
        std::vector<int32_t> starts;
        std::vector<double> widths;
    };
    // Regular advances are 6 (floored 6.5), 7 at the end of the text.
    const std::vector<Case> cases = {
        // "abc", the space and "d" do not fit in 28: the space item is dropped; the width is the pen at the
        // space plus 1.
        {"abc def", 28, CTextWrapper::kAlignLeft, {"abc", "def"}, {0, 4}, {19, 19}},
        {"abc def", 28, CTextWrapper::kAlignJustify, {"abc", "def"}, {0, 4}, {19, 19}},
        // A first word wider than the row overflows it and the row breaks at the next space.
        {"abcdefgh ij", 28, CTextWrapper::kAlignLeft, {"abcdefgh", "ij"}, {0, 9}, {49, 13}},
        {"ab cd ef", 40, CTextWrapper::kAlignJustify, {"ab cd", "ef"}, {0, 6}, {31, 13}},
        // Breaks inside a tag's reach keep the style that stood at the space.
        {"ab [B]cd[/B]ef", 30, CTextWrapper::kAlignLeft, {"ab", "cdef"}, {0, 3}, {13, 27}},
    };
    wrapper.setWrapped(true);
    for (const Case& c : cases)
    {
        wrapper.setWrapWidth(c.width);
        wrapper.setTextAlignment(c.alignment);
        expectRows(c.text, c.rows, c.starts, c.widths);
        if (HasFatalFailure())
            return;
        // Only the last space of a wrapped row counts as its break.
        EXPECT_EQ(row(0, 0).justifySpace, c.alignment == CTextWrapper::kAlignJustify && c.rows[0] == "ab cd"
                                              ? (40.0 - 31.0) / 1
                                              : 0.0)
            << c.text;
    }
    // The bold letters after the wrap are still bold.
    setTexts({"ab [B]cd[/B]ef"});
    EXPECT_EQ(row(0, 1).glyphs[0].image, glyph(ulm::CFontObject::kBold, 'c'));
    EXPECT_EQ(row(0, 1).glyphs[2].image, glyph(ulm::CFontObject::kRegular, 'e'));

    // Narrower than a pixel after the margins: no rows, and the text is one line high.
    wrapper.setWrapWidth(10.0);
    wrapper.setInnerBorder(5.0, 4.5, 0.0, 0.0);
    setTexts({"abc"});
    EXPECT_EQ(rows(0), 0);
    double w = 0, h = 0;
    wrapper.getTextSize(w, h);
    EXPECT_DOUBLE_EQ(h, 10 * 0.9998 + 3);
    EXPECT_EQ(wrapper.rowAt(true, 0.0), nullptr);
}

// Where asked, a word too long for a row is broken so that all of it shows: after its last '/' that fits, else
// before the character that does not fit, a whole character (code point) on either side. Unasked, it overflows.
TEST_F(TextLayout, LongWordsBrokenWhereAsked)
{
    struct Case
    {
        const char* text;
        bool broken;
        std::vector<std::string> rows;
        std::vector<int32_t> starts;
        std::vector<double> widths;
    };
    // Four regular advances of 6 fit in 28, five do not.
    const std::vector<Case> cases = {
        {"abcdefgh ij", false, {"abcdefgh", "ij"}, {0, 9}, {49, 13}},
        {"abcdefgh ij", true, {"abcd", "efgh", "ij"}, {0, 4, 9}, {24, 25, 13}},
        {"ab/cdefgh", true, {"ab/", "cdef", "gh"}, {0, 3, 7}, {18, 24, 13}},
        // Each row breaks after the last '/' it holds.
        {"a/bcd/ef", true, {"a/", "bcd/", "ef"}, {0, 2, 6}, {12, 24, 13}},
        // A word that fits a row of its own still moves to the next row whole.
        {"ab cdef", true, {"ab", "cdef"}, {0, 3}, {13, 25}},
        {"abc\xC3\xBC\xC3\xBC", true, {"abc\xFC", "\xFC"}, {0, 4}, {24, 7}},
    };
    wrapper.setWrapped(true);
    wrapper.setWrapWidth(28.0);
    wrapper.setTextAlignment(CTextWrapper::kAlignLeft);
    for (const Case& c : cases)
    {
        wrapper.setLongWordsBroken(c.broken);
        expectRows(c.text, c.rows, c.starts, c.widths);
    }
    // The characters after the '/' start again with the style that stood there, not the one a later tag set.
    wrapper.setLongWordsBroken(true);
    setTexts({"ab/c[B]de"});
    ASSERT_EQ(rows(0), 2);
    EXPECT_EQ(glyphText(0, 1), "cde");
    EXPECT_EQ(row(0, 1).glyphs[0].image, glyph(ulm::CFontObject::kRegular, 'c'));
    EXPECT_EQ(row(0, 1).glyphs[1].image, glyph(ulm::CFontObject::kBold, 'd'));
}

TEST_F(TextLayout, LineBreaksAndRoundedAdvances)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> rows;
        std::vector<double> widths;
    };
    const std::vector<Case> cases = {
        // The last advance of the text is rounded, every other floored.
        {"ab", {"ab"}, {13}},
        {"a\nb", {"a", "b"}, {7, 7}},
        // A following "[BR]" does not round.
        {"a[BR]b", {"a", "b"}, {6, 7}},
        {"ab[BR]", {"ab", ""}, {12, 0}},
        {"a[BR][BR]b", {"a", "", "b"}, {6, 0, 7}},
    };
    for (const Case& c : cases)
    {
        setTexts({c.text});
        ASSERT_EQ(rows(0), int32_t(c.rows.size())) << c.text;
        for (size_t r = 0; r < c.rows.size(); ++r)
        {
            EXPECT_EQ(glyphText(0, int32_t(r)), c.rows[r]) << c.text;
            EXPECT_EQ(row(0, int32_t(r)).width, c.widths[r]) << c.text << " row " << r;
        }
    }
    setTexts({"ab[BR]"});
    EXPECT_EQ(row(0, 1).startIndex, 6);
}

TEST_F(TextLayout, Alignment)
{
    owner.scale = 2.0;
    wrapper.setInnerBorder(3.0, 10.0, 0.0, 0.0);
    struct Case
    {
        uint32_t alignment;
        double x;
        double emptyX;
    };
    // "ab" at scale 2: 13 + 13.
    const std::vector<Case> cases = {
        {CTextWrapper::kAlignCenter, (200.0 - 26.0) * 0.5, 100.0},
        {CTextWrapper::kAlignLeft, 3.0, 3.0},
        // Right: 2 x scale inside the right margin.
        {CTextWrapper::kAlignRight, 200.0 - 26.0 - 4.0 - 10.0, 200.0 - 4.0 - 10.0},
        {CTextWrapper::kAlignJustify, 3.0, 3.0},
    };
    for (const Case& c : cases)
    {
        wrapper.setTextAlignment(c.alignment);
        setTexts({"ab", ""});
        EXPECT_EQ(row(0, 0).width, 26.0);
        EXPECT_EQ(row(0, 0).x, c.x) << c.alignment;
        EXPECT_EQ(row(1, 0).x, c.emptyX) << c.alignment;
    }
}

// An unwrapped row wider than the layout area ends in three dots where whole glyphs were cut, never in part of a
// glyph; the spaces before the cut go too, and the dots take the colour of the first glyph cut.
TEST_F(TextLayout, EllipsizedRowsEndInDots)
{
    struct Case
    {
        const char* text;
        double width;
        double leftBorder;
        std::string shown;
        double rowWidth;
    };
    // Advances 6, the last of a row 7: the dots take 6 + 6 + 7.
    const std::vector<Case> cases = {
        {"abcdefghij", 40, 0, "abc...", 37},
        {"abcdef", 40, 0, "abcdef", 37},
        {"ab cdefgh", 40, 0, "ab...", 31},
        {"ab[C1]cdefgh", 40, 0, "abc...", 37},
        {"abcdefghij", 40, 6, "ab...", 31},
        // Not even the dots fit: they stand alone and the clip cuts them.
        {"abcdefghij", 10, 0, "...", 19},
    };
    wrapper.setEllipsized(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        wrapper.setWrapWidth(c.width);
        wrapper.setInnerBorder(c.leftBorder, 0.0, 0.0, 0.0);
        setTexts({c.text});
        ASSERT_EQ(rows(0), 1);
        std::string shown;
        const CString text = wrapper.getLaidOutText(0);
        for (const ulm::TextGlyph& g : row(0, 0).glyphs)
            shown += g.image == glyph(ulm::CFontObject::kRegular, '.') && text.at(g.charIndex) != '.'
                         ? '.'
                         : char(text.at(g.charIndex));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(row(0, 0).width, c.rowWidth);
        EXPECT_LE(row(0, 0).width, std::max(c.width - c.leftBorder, 19.0));
    }
    wrapper.setWrapWidth(40.0);
    wrapper.setInnerBorder(0.0, 0.0, 0.0, 0.0);
    setTexts({"ab[C1]cdefgh"});
    ASSERT_EQ(row(0, 0).glyphs.count(), 6);
    EXPECT_EQ(row(0, 0).glyphs[3].colorIndex, 1u);
    EXPECT_EQ(row(0, 0).glyphs[3].charIndex, 7);
    EXPECT_EQ(row(0, 0).glyphs[3].offsetY, row(0, 0).glyphs[0].offsetY);

    // A wrapped text breaks instead; without the setting the row runs on.
    wrapper.setWrapped(true);
    setTexts({"ab cdefgh"});
    EXPECT_EQ(rows(0), 2);
    wrapper.setWrapped(false);
    wrapper.setEllipsized(false);
    setTexts({"abcdefghij"});
    EXPECT_EQ(row(0, 0).glyphs.count(), 10);
    EXPECT_EQ(row(0, 0).width, 61.0);
}

TEST_F(TextLayout, StackingPadsAndCentres)
{
    // Modifier 3 at scale 1: pad round(1.5) = 2, natural 12.998 + 4 = 16.998 -> 17, half the slack below the top.
    wrapper.setLineHeightModifier(3.0);
    wrapper.setParagraphSpacing(5.0);
    setTexts({"ab", "c[BR]d"});
    EXPECT_EQ(row(0, 0).height, 17.0);
    EXPECT_NEAR(row(0, 0).y, 0.001, 1e-9);
    EXPECT_EQ(wrapper.getParagraph(1).top, 17.0);
    EXPECT_NEAR(row(1, 0).y, 22.001, 1e-9);
    EXPECT_NEAR(row(1, 1).y, 39.001, 1e-9);
    EXPECT_EQ(wrapper.getParagraph(1).height, 34.0);
    // Glyphs sit on the baseline, moved down by the pad.
    EXPECT_EQ(row(0, 0).glyphs[0].offsetY, 2.0 + 13.0 - 3.0);
    // Rows are linked across paragraphs.
    EXPECT_EQ(row(0, 0).next, &row(1, 0));
    EXPECT_EQ(row(1, 1).prev, &row(1, 0));
    EXPECT_EQ(row(1, 1).next, nullptr);

    // Centred in 100: three rows of 13 are moved by 30.5; the lookup keys are not.
    wrapper.setLineHeightModifier(0.0);
    wrapper.setParagraphSpacing(0.0);
    wrapper.setTopAligned(0);
    wrapper.setAvailableHeight(100.0);
    setTexts({"a", "b", "c"});
    double w = 0, h = 0;
    wrapper.getTextSize(w, h);
    EXPECT_EQ(h, 39.0);
    EXPECT_EQ(w, 7.0);
    for (int32_t p = 0; p < 3; ++p)
    {
        EXPECT_DOUBLE_EQ(wrapper.getParagraph(p).top, 30.5 + 13 * p);
        EXPECT_NEAR(row(p, 0).y, 30.5 + 13 * p + 0.001, 1e-9);
        EXPECT_EQ(wrapper.getRowIndex()[p].top, 13.0 * p);
    }
    // Positions in the centred block still find their rows.
    EXPECT_EQ(wrapper.rowAt(false, 45.0), &row(1, 0));
    EXPECT_EQ(wrapper.rowAt(false, 20.0), nullptr);
}

TEST_F(TextLayout, ImagesRaiseTheRowAndRulesStandApart)
{
    // IconLMB is 16 high: the row grows to it and its glyphs move down.
    setTexts({"a[IMG=is.button#IconLMB]", CTextWrapper::kRuleText, "b"});
    EXPECT_EQ(row(0, 0).naturalHeight, 16.0);
    EXPECT_EQ(row(0, 0).height, 16.0);
    EXPECT_DOUBLE_EQ(row(0, 0).baselineShift, 6.5 + 8.0 - 9.998);
    EXPECT_DOUBLE_EQ(row(0, 0).glyphs[1].offsetY, 0.5 * 12.998 - 8.0);
    // The rule paragraph: its own height, x 0, no width; the lookup skips it unless asked.
    EXPECT_EQ(row(1, 0).naturalHeight, 2.0);
    EXPECT_EQ(row(1, 0).x, 0.0);
    EXPECT_EQ(row(1, 0).width, 0.0);
    EXPECT_EQ(wrapper.rowAt(false, 16.5), nullptr);
    EXPECT_EQ(wrapper.rowAt(true, 16.5), &row(1, 0));
    EXPECT_EQ(wrapper.rowAt(false, 18.5), &row(2, 0));
}

TEST_F(TextLayout, RowLookup)
{
    setTexts({"ab"});
    // A single row answers every y above its bottom, negative ones too.
    for (double y : {-50.0, 0.0, 13.0})
        EXPECT_EQ(wrapper.rowAt(false, y), &row(0, 0)) << y;
    EXPECT_EQ(wrapper.rowAt(false, 13.01), nullptr);

    setTexts({"a", "b", "c"});
    struct Case
    {
        double y;
        int32_t paragraph;
    };
    for (const Case& c : std::vector<Case>{{-0.5, -1}, {0.0, -1}, {0.5, 0}, {13.5, 1}, {38.9, 2}, {39.1, -1}})
    {
        const TextRow* found = wrapper.rowAt(false, c.y);
        EXPECT_EQ(found ? found->paragraph : -1, c.paragraph) << c.y;
    }
}

// Where a row sits, as (paragraph, row) pairs, so that two wrappers can be compared.
std::pair<int32_t, int32_t> place(CTextWrapper& w, const TextRow* row)
{
    if (!row)
        return {-1, -1};
    const auto& rows = w.getParagraph(row->paragraph).rows;
    for (int32_t r = 0; r < rows.count(); ++r)
        if (rows[r] == row)
            return {row->paragraph, r};
    return {row->paragraph, -2};
}

TEST_F(TextLayout, EditsPositionRowsAsAFullPassDoes)
{
    struct Case
    {
        std::vector<const char*> before;
        int32_t edited;
        const char* text;
    };
    const std::vector<Case> cases = {
        // The same height: positioned in place.
        {{"one", "two", "three"}, 1, "two!"},
        {{"one", "two", "three"}, 0, "uno"},
        {{"one", "two", "three"}, 2, "tres"},
        // Wider than the widest row, then narrower than it was.
        {{"one", "a very long line of text", "three"}, 0, "a very long line of text too"},
        {{"one", "a very long line of text", "three"}, 1, "short"},
        // Another height: a wrap, an image, a break.
        {{"one", "two", "three"}, 1, "two words that wrap around the row"},
        {{"one", "two", "three"}, 1, "two [IMG=is.button#IconLMB]"},
        {{"one", "two[BR]more", "three"}, 1, "two"},
        {{"one", "", "three"}, 1, CTextWrapper::kRuleText},
    };
    for (bool centred : {false, true})
        for (const Case& c : cases)
        {
            FakeOwner otherOwner;
            CTextWrapper fresh(&otherOwner);
            for (CTextWrapper* w : {&wrapper, &fresh})
            {
                ASSERT_EQ(w->setFontObject(fontObject()), nullptr);
                w->setTextAlignment(CTextWrapper::kAlignLeft);
                w->setWrapped(true);
                w->setWrapWidth(120.0);
                w->setParagraphSpacing(3.0);
                w->setLineHeightModifier(2.0);
                w->setTopAligned(centred ? 0 : 1);
                w->setAvailableHeight(200.0);
            }
            setTexts(c.before);
            wrapper.setParagraphText(c.edited, CString(c.text));
            wrapper.update();
            for (int32_t p = 0; p < int32_t(c.before.size()); ++p)
                fresh.addParagraph(CString(p == c.edited ? c.text : c.before[size_t(p)]));
            fresh.update();

            double w1, h1, w2, h2;
            wrapper.getTextSize(w1, h1);
            fresh.getTextSize(w2, h2);
            EXPECT_EQ(w1, w2) << c.text;
            EXPECT_EQ(h1, h2) << c.text;
            for (int32_t p = 0; p < fresh.getParagraphCount(); ++p)
            {
                EXPECT_EQ(wrapper.getParagraph(p).top, fresh.getParagraph(p).top) << c.text;
                ASSERT_EQ(rows(p), fresh.getParagraph(p).rows.count()) << c.text;
                for (int32_t r = 0; r < rows(p); ++r)
                {
                    const TextRow& a = row(p, r);
                    const TextRow& b = *fresh.getParagraph(p).rows[r];
                    EXPECT_EQ(a.y, b.y) << c.text;
                    EXPECT_EQ(a.height, b.height) << c.text;
                    EXPECT_EQ(place(wrapper, a.prev), place(fresh, b.prev)) << c.text;
                    EXPECT_EQ(place(wrapper, a.next), place(fresh, b.next)) << c.text;
                }
            }
            const auto& keys = wrapper.getRowIndex();
            const auto& freshKeys = fresh.getRowIndex();
            ASSERT_EQ(keys.count(), freshKeys.count()) << c.text;
            for (int32_t k = 0; k < keys.count(); ++k)
            {
                EXPECT_EQ(keys[k].top, freshKeys[k].top) << c.text;
                EXPECT_EQ(place(wrapper, keys[k].row), place(fresh, freshKeys[k].row)) << c.text;
            }
        }
}

TEST_F(TextLayout, DumpGoldenTexts)
{
    setTexts({"ab"});
    ulm::CPtrArray<CString> lines;
    wrapper.dumpLayout(lines);
    std::vector<std::string> got;
    for (const CString* line : lines)
        got.push_back(objtest::str(*line));
    const std::vector<std::string> expected = {
        "FontAscent 10.00",
        "FontDescent 3.00",
        "FontHeight 13.00",
        "LineHeightModifier 0.00 (original 0.00, winscale 1.00)",
        "TextSize 13.00 x 13.00",
        "AvailableHeight 0.00",
        "AlignOffsetY 0.00",
        "Paragraph[0].StartY 0.00",
        "Paragraph[0].Line[0].StartY 0.00",
        "Paragraph[0].Line[0].Height 13.00",
        "Paragraph[0].Line[0].Char[0].ShiftY 10.00",
        "Paragraph[0].Line[0].Char[1].ShiftY 10.00",
    };
    EXPECT_EQ(got, expected);

    owner.scale = 2.0;
    wrapper.setLineHeightModifier(3.0);
    wrapper.setTopAligned(0);
    wrapper.setAvailableHeight(40.0);
    setTexts({"[SUP]a", ""});
    lines.clear();
    wrapper.dumpLayout(lines);
    got.clear();
    for (const CString* line : lines)
        got.push_back(objtest::str(*line));
    const std::vector<std::string> scaled = {
        "FontAscent 20.00",
        "FontDescent 6.00",
        "FontHeight 26.00",
        "LineHeightModifier 6.00 (original 3.00, winscale 2.00)",
        "TextSize 9.00 x 64.00",
        "AvailableHeight 40.00",
        "AlignOffsetY -12.00",
        "Paragraph[0].StartY -12.00",
        "Paragraph[0].Line[0].StartY -12.00",
        "Paragraph[0].Line[0].Height 32.00",
        "Paragraph[0].Line[0].Char[0].ShiftY 10.00",
        "Paragraph[1].StartY 20.00",
        "Paragraph[1].Line[0].StartY 20.00",
        "Paragraph[1].Line[0].Height 32.00",
    };
    EXPECT_EQ(got, scaled);

    // Without a regular font there is nothing to dump.
    ulm::CTextWrapper bare;
    lines.clear();
    bare.dumpLayout(lines);
    EXPECT_TRUE(lines.isEmpty());
}

} // namespace
