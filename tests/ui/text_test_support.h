// Helpers of the text suites: the shared tree with the test typefaces and image sets (ui/text_font_support.h) per
// test, and a wrapper over them with a recording owner.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/CFont.h"
#include "Other/CGfxCreators.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "core/object_test_support.h"
#include "ui/text_font_support.h"

namespace texttest {

using ulm::CError;

// Per suite: the graphics classes registered. Per test: the shared tree with the typefaces and image sets.
class TextFonts : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        CError* e = ulm::addGfxCreators();
        ASSERT_EQ(e, nullptr) << objtest::errorText(e);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
    }

    static void TearDownTestSuite()
    {
        ulm::CClassRegistry::removeArea(ulm::getGfxCreatorArea());
        ulm::CClassRegistry::instance().reset();
    }

    TextFonts()
    {
        addTextResources(resources);
        CError* e = ulm::CApplication::initSharedObject(CString("TextShared.xml"));
        EXPECT_EQ(e, nullptr) << objtest::errorText(e);
        CError::release(e);
    }

    ~TextFonts() override { ulm::CApplication::destroySharedObject(); }

    static const ulm::CFontObject* fontObject(const char* name = "test") { return sharedFontObject(name); }

    // The glyph image of c in a style of "font.test".
    static const ulm::CImage* glyph(int32_t style, uint32_t c)
    {
        return fontObject()->getFont(style)->getImage(int32_t(c));
    }

    // An image of "is.button" by slot (0 HR, 1 IconLMB, 2 ArrowSm, 3 DynListArrow).
    static const ulm::CImage* button(int32_t slot)
    {
        const auto* set = dynamic_cast<const ulm::CImageSetObject*>(
            ulm::CObject::getSharedRoot()->findObject(CString("is.button")));
        return set && set->getImageSet() ? set->getImageSet()->getImage(slot) : nullptr;
    }

    xmltest::TestResources resources;
};

// A wrapper over the test typeface at scale 1, left aligned, 200 pixels wide, with a recording owner.
class TextWrapperTest : public TextFonts
{
public:
    TextWrapperTest()
    {
        CError* e = wrapper.setFontObject(fontObject());
        EXPECT_EQ(e, nullptr);
        CError::release(e);
        wrapper.setTextAlignment(ulm::CTextWrapper::kAlignLeft);
        wrapper.setWrapWidth(200.0);
    }

    // The paragraphs' texts joined by "|".
    std::string texts()
    {
        std::string out;
        for (int32_t i = 0; i < wrapper.getParagraphCount(); ++i)
            out += (i ? "|" : "") + objtest::str(wrapper.getParagraph(i).text);
        return out;
    }

    // Replaces the text with the given paragraphs and lays it out.
    void setTexts(const std::vector<const char*>& paragraphs)
    {
        wrapper.clearParagraphs();
        for (const char* p : paragraphs)
            wrapper.addParagraph(CString::fromUtf8(p));
        wrapper.update();
    }

    FakeOwner owner;
    ulm::CTextWrapper wrapper{&owner};
};

} // namespace texttest
