// The text engine's paragraphs and markup: how a paragraph's text becomes glyph items and style changes, the
// stored forms of a text, and the settings that decide what is laid out again.
#include <string>
#include <vector>

#include "ui/text_test_support.h"

using namespace texttest;
using ulm::CFontObject;
using ulm::CImage;
using ulm::TextGlyph;

namespace {

enum : int32_t
{
    B = CFontObject::kBold,
    R = CFontObject::kRegular,
    S = CFontObject::kSuperscript
};

class TextMarkup : public TextWrapperTest
{
public:
    // The glyph items of paragraph 0 over all its rows.
    std::vector<TextGlyph> glyphsOf(const char* text)
    {
        setTexts({text});
        std::vector<TextGlyph> out;
        for (const ulm::TextRow* row : wrapper.getParagraph(0).rows)
            for (const TextGlyph& g : row->glyphs)
                out.push_back(g);
        return out;
    }
};

TEST_F(TextMarkup, TagsSwitchStylesAndUnknownTagsAreDrawnAsTyped)
{
    struct Glyph
    {
        int32_t style;
        char c;
    };
    struct Case
    {
        const char* text;
        std::vector<Glyph> glyphs;
    };
    const std::vector<Case> cases = {
        {"a[B]b[/B]c", {{R, 'a'}, {B, 'b'}, {R, 'c'}}},
        // Flags, not counters.
        {"[B][B]a[/B]b", {{B, 'a'}, {R, 'b'}}},
        {"[b]x", {{R, '['}, {R, 'b'}, {R, ']'}, {R, 'x'}}},
        {"[ B]x", {{R, '['}, {R, ' '}, {R, 'B'}, {R, ']'}, {R, 'x'}}},
        {"a[b", {{R, 'a'}, {R, '['}, {R, 'b'}}},
        {"[Q]a[B]b", {{R, '['}, {R, 'Q'}, {R, ']'}, {R, 'a'}, {B, 'b'}}},
        // Its tag text would be "[B": drawn, then bold starts.
        {"[[B]a", {{R, '['}, {B, 'a'}}},
        {"[I][B]a[/I]b", {{CFontObject::kBoldItalic, 'a'}, {B, 'b'}}},
        {"[B][SUP]a[/SUP]b", {{S, 'a'}, {B, 'b'}}},
        // Control characters take no room; the line feed ends a row.
        {"a\tb", {{R, 'a'}, {R, 'b'}}},
        // No font has é; regular falls back to its glyph 164, bold has none.
        {"\xc3\xa9[B]\xc3\xa9", {{R, char(164)}}},
        // A set that does not exist: the tag is text.
        {"[IMG=is.none#HR]", {{R, '['}, {R, 'I'}, {R, 'M'}, {R, 'G'}, {R, '='}, {R, 'i'}, {R, 's'}, {R, '.'},
                              {R, 'n'}, {R, 'o'}, {R, 'n'}, {R, 'e'}, {R, '#'}, {R, 'H'}, {R, 'R'}, {R, ']'}}},
        // An image without layers takes no room.
        {"a[IMG=is.hollow#x]b", {{R, 'a'}, {R, 'b'}}},
    };
    for (const Case& c : cases)
    {
        const std::vector<TextGlyph> got = glyphsOf(c.text);
        ASSERT_EQ(got.size(), c.glyphs.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i)
        {
            const uint32_t code = uint8_t(c.glyphs[i].c);
            EXPECT_EQ(got[i].image, glyph(c.glyphs[i].style, code)) << c.text << " glyph " << i;
            EXPECT_TRUE(got[i].isCharacter);
        }
    }
}

TEST_F(TextMarkup, ColoursAndCharacterIndices)
{
    const std::vector<TextGlyph> got = glyphsOf("a[C1]b[C2]c[/C2]d[/C1]e");
    ASSERT_EQ(got.size(), 5u);
    const uint32_t colours[] = {0, 1, 2, 1, 0};
    const int32_t indices[] = {0, 5, 10, 16, 22};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(got[i].colorIndex, colours[i]) << i;
        EXPECT_EQ(got[i].charIndex, indices[i]) << i;
    }
}

TEST_F(TextMarkup, ImageTags)
{
    // An unknown image name takes the set's first image.
    std::vector<TextGlyph> got = glyphsOf("[IMG=is.button#Nope]");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].image, button(0));
    EXPECT_FALSE(got[0].isCharacter);
    EXPECT_TRUE(got[0].usesTextColor);
    EXPECT_EQ(got[0].tintColorName, -1);

    got = glyphsOf("x[IMG=is.button#IconLMB:HIDIcon]");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].image, button(1));
    EXPECT_EQ(got[1].charIndex, 1);
    EXPECT_EQ(got[1].advance, 12.0);
    EXPECT_EQ(got[1].tintColorName, 0);
    EXPECT_FALSE(got[1].usesTextColor);
    const ulm::TextParagraph& p = wrapper.getParagraph(0);
    ASSERT_EQ(p.tintColorNames.count(), 1);
    EXPECT_EQ(*p.tintColorNames[0], "HIDIcon");
    // Laid out again, the list is rebuilt, not extended.
    wrapper.requestReparse();
    wrapper.update();
    EXPECT_EQ(wrapper.getParagraph(0).tintColorNames.count(), 1);

    // The rule: no advance, no baseline shift.
    got = glyphsOf("[IMG=is.button#HR]");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].isRule);
    EXPECT_EQ(got[0].advance, 0.0);
    EXPECT_EQ(wrapper.getParagraph(0).rows[0]->baselineShift, 0.0);
}

TEST_F(TextMarkup, StoredTextForms)
{
    wrapper.setMaxParagraphLength(4);
    wrapper.addParagraph(CString("[N/A]abc"));
    wrapper.addParagraph(CString("[n/a]abc"));
    wrapper.addParagraph(CString("abcdef"));
    const ulm::TextParagraph& disabled = wrapper.getParagraph(0);
    EXPECT_TRUE(disabled.isDisabled);
    EXPECT_EQ(disabled.text, "abc");
    EXPECT_EQ(disabled.sourceText, "[N/A]abc");
    EXPECT_FALSE(wrapper.getParagraph(1).isDisabled);
    EXPECT_EQ(wrapper.getParagraph(1).text, "[n/a");
    EXPECT_EQ(wrapper.getParagraph(2).text, "abcd");
    EXPECT_EQ(wrapper.getParagraph(2).sourceText, "abcdef");
    // Out of range: the empty paragraph.
    EXPECT_TRUE(wrapper.getParagraph(7).text.isEmpty());
    EXPECT_FALSE(wrapper.setParagraphText(7, CString("x")));
}

TEST_F(TextMarkup, PasswordHidesTagsAsCharacters)
{
    wrapper.setPassword(true);
    const std::vector<TextGlyph> got = glyphsOf("[B]x");
    ASSERT_EQ(got.size(), 4u);
    for (const TextGlyph& g : got)
        EXPECT_EQ(g.image, glyph(R, '*'));
    EXPECT_EQ(wrapper.getParagraph(0).text, "[B]x");
}

TEST_F(TextMarkup, ActiveParagraphGetsItsPrefix)
{
    setTexts({"ab", "cd"});
    wrapper.setActiveParagraphPrefix(CString(">"));
    wrapper.setActiveParagraph(1);
    EXPECT_EQ(owner.areaUpdates, 1);
    wrapper.setActiveParagraph(1);
    EXPECT_EQ(owner.areaUpdates, 1);
    wrapper.update();
    EXPECT_EQ(wrapper.getParagraph(1).rows[0]->glyphs.count(), 3);
    EXPECT_EQ(wrapper.getParagraph(1).rows[0]->glyphs[0].image, glyph(R, '>'));
    // Moving it lays both out again.
    wrapper.setActiveParagraph(0);
    wrapper.update();
    EXPECT_EQ(wrapper.getParagraph(1).rows[0]->glyphs.count(), 2);
    EXPECT_EQ(wrapper.getParagraph(0).rows[0]->glyphs.count(), 3);
    // The index stays while paragraphs move under it.
    wrapper.insertParagraph(0, CString("x"));
    wrapper.update();
    EXPECT_EQ(wrapper.getParagraph(0).rows[0]->glyphs.count(), 2);
    EXPECT_EQ(wrapper.getParagraph(1).rows[0]->glyphs.count(), 2);
    wrapper.removeParagraph(0);
    wrapper.update();
    EXPECT_EQ(wrapper.getParagraph(0).rows[0]->glyphs.count(), 3);
    // The active paragraph moved two down by a removal before it loses its prefix.
    setTexts({"a", "b", "c", "d"});
    wrapper.setActiveParagraph(3);
    wrapper.update();
    wrapper.removeParagraphs(1, 2);
    wrapper.update();
    EXPECT_EQ(texts(), "a|d");
    EXPECT_EQ(wrapper.getParagraph(1).rows[0]->glyphs.count(), 1);
}

TEST_F(TextMarkup, UnchangedTextsAndSettingsLayNothingOut)
{
    setTexts({"ab", "cd"});
    // A mark on each row that only a new layout of its paragraph removes.
    auto mark = [this](int32_t p) { const_cast<ulm::TextRow*>(wrapper.getParagraph(p).rows[0])->startIndex = 77; };
    auto marked = [this](int32_t p) { return wrapper.getParagraph(p).rows[0]->startIndex == 77; };
    mark(0);
    mark(1);
    EXPECT_FALSE(wrapper.setParagraphText(0, CString("ab")));
    wrapper.setWrapWidth(200.0 + 1e-14);
    wrapper.setTextAlignment(ulm::CTextWrapper::kAlignLeft);
    EXPECT_EQ(wrapper.setFontObject(fontObject()), nullptr);
    wrapper.update();
    EXPECT_TRUE(marked(0));
    EXPECT_TRUE(marked(1));
    // One changed paragraph: only it is laid out again.
    EXPECT_TRUE(wrapper.setParagraphText(1, CString("ce")));
    wrapper.update();
    EXPECT_TRUE(marked(0));
    EXPECT_FALSE(marked(1));
    EXPECT_EQ(wrapper.getParagraph(1).rows[0]->glyphs[1].image, glyph(R, 'e'));
    // A new scale lays everything out.
    owner.scale = 2.0;
    wrapper.update();
    EXPECT_FALSE(marked(0));
}

TEST_F(TextMarkup, InsertAndRemoveKeepPendingParagraphs)
{
    setTexts({"a", "b", "c"});
    // Changed, then moved by an insertion before it: the changed paragraph is the one laid out.
    wrapper.setParagraphText(2, CString("cc"));
    wrapper.insertParagraph(0, CString("z"));
    wrapper.update();
    EXPECT_EQ(texts(), "z|a|b|cc");
    EXPECT_EQ(wrapper.getParagraph(3).rows[0]->glyphs.count(), 2);
    EXPECT_EQ(wrapper.getParagraph(3).rows[0]->paragraph, 3);
    wrapper.setParagraphText(3, CString("ccc"));
    wrapper.removeParagraph(1);
    wrapper.update();
    EXPECT_EQ(texts(), "z|b|ccc");
    EXPECT_EQ(wrapper.getParagraph(2).rows[0]->glyphs.count(), 3);
    EXPECT_EQ(wrapper.getParagraph(2).rows[0]->paragraph, 2);
}

TEST_F(TextMarkup, FontObjects)
{
    CError* e = wrapper.setFontObject(nullptr);
    ASSERT_NE(e, nullptr);
    const std::string text = objtest::errorText(e);
    CError::release(e);
    EXPECT_NE(text.find("Font object is empty."), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/UI/CTextWrapper"), std::string::npos) << text;
    EXPECT_EQ(wrapper.getFont(R), fontObject()->getFont(R));

    // Without a superscript style, superscript text takes the regular style.
    ASSERT_EQ(wrapper.setFontObject(fontObject("nosup")), nullptr);
    const std::vector<TextGlyph> got = glyphsOf("[SUP]a");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].image, fontObject("nosup")->getFont(R)->getImage('a'));
    // Raised by half the font height all the same.
    EXPECT_DOUBLE_EQ(got[0].offsetY, -6.5 + 13.0 - 3.0);
}

TEST_F(TextMarkup, NoFontLaysOutChangedParagraphsWithoutGlyphs)
{
    ulm::CTextWrapper bare;
    bare.addParagraph(CString("ab"));
    bare.update();
    ASSERT_EQ(bare.getParagraph(0).rows.count(), 1);
    EXPECT_EQ(bare.getParagraph(0).rows[0]->glyphs.count(), 0);
    // Fonts arriving later lay everything out.
    ASSERT_EQ(bare.setFontObject(fontObject()), nullptr);
    bare.update();
    EXPECT_EQ(bare.getParagraph(0).rows[0]->glyphs.count(), 2);
}

} // namespace
