// Text views painted by the window renderer into a headless window: a wrapped text, a paragraph list with a
// selected paragraph and a caption with a shadow, in the test typeface, compared with a picture; and the same
// window painted with a worker thread beside the painting one.
#include <gtest/gtest.h>

#include <memory>

#include "Core/CAppData.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/HeadlessWindowSystem.h"
#include "UI/CCaptionText.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowRenderer.h"
#include "text_view_fixture.h"
#include "window_paint_support.h"

using namespace ulm;
using texttest::RecordingTextView;
using uitest::Node;

namespace {

// "test:caption-view": a caption with a shadow, prepared with the view and drawn from its records.
class CaptionView : public CView
{
public:
    static CObject* create() { return new CaptionView; }

    bool preparePaint() override
    {
        getColors()->setStateSlotName(0, CString("Text"));
        getColors()->setStateSlotName(1, CString("Select"));
        m_caption.view = this;
        m_caption.fontObject = dynamic_cast<const CFontObject*>(CObject::getSharedRoot()->findObject(CString("font.test")));
        m_caption.text = CString("Caption [IMG=is.button#ArrowSm:Action] with shadow");
        m_caption.shadowColorSlot = 1;
        m_caption.scale = getVisualScale();
        std::copy(lastTotalRect(), lastTotalRect() + 4, m_caption.area);
        m_caption.measure(m_caption.textWidth, m_caption.textHeight, false);
        return m_caption.paint();
    }

    void paint(CPaintContext& context) override { m_caption.drawImages(context); }

private:
    CCaptionText m_caption;
};

const CCreatorRow kTextRows[] = {
    {"test:caption-view", &CaptionView::create, &CView::setupClass},
    {"test:paint-view", &painttest::PaintView::create, &painttest::PaintView::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kTextArea = {"ui-window-text-test", {kTextRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class WindowText : public texttest::TextViewFixture
{
public:
    static void SetUpTestSuite()
    {
        CError* e = CClassRegistry::addArea(kTextArea);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        TextViewFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        TextViewFixture::TearDownTestSuite();
        CClassRegistry::removeArea(kTextArea);
    }

    WindowText() : host(loop) {}

    // A white window of width x height with the three texts at its top, realised on the headless system.
    CWindowRenderer* loadTextWindow(int32_t width, int32_t height)
    {
        std::vector<Node> texts{
            textView("wrapped", {{"title", "A wrapped text breaks its rows at the spaces between words, "
                                           "[C1]coloured[/C1] and [C2]coloured[/C2] words among them."},
                                 {"is-text-wrapped", "true"},
                                 {"width", "160"}}),
            textView("list", {{"is-paragraph-selectable", "true"},
                              {"is-paragraph-hoverable", "true"},
                              {"paragraph-hover-color", "Hover"},
                              {"paragraph-spacing", "2"},
                              {"paragraph-select-color", "Select"},
                              {"paragraph-select-text-color", "SelectText"},
                              {"width", "160"}}),
            Node{"test:caption-view", "caption", {{"placement", "top"}, {"width", "160"}, {"height", "20"}}}};
        const std::string w = std::to_string(width), h = std::to_string(height);
        Node background{"test:paint-view", "bg", {{"rgb", "0xffffff"}, {"width", w}, {"height", h}, {"placement", "top"}},
                        std::move(texts)};
        Node tree = uitest::WindowRendererFixture::tree(
            {uitest::WindowRendererFixture::windowView("root", {{"width", w}, {"height", h}}, {std::move(background)},
                                                       uitest::WindowRendererFixture::renderer())},
            {});
        // The text suites' palette with the text colours, in place of the plain one.
        for (Node& kid : tree.kids[0].kids)
            if (kid.tag == "ui:dynamic-palette")
                kid = palette(textColours());
        if (!load(tree))
            return nullptr;
        auto* list = view<RecordingTextView>("ui.root.bg.list");
        CTextWrapper& engine = *list->getTextWrapper();
        engine.clearParagraphs();
        for (const char* text : {"First preset", "Second preset", "[N/A]Not available", "Fourth [IMG=is.button#ArrowSm]"})
            engine.addParagraph(CString(text));
        refill(list);
        EXPECT_TRUE(engine.selectParagraph(1));

        return host.realize(rootView(), view<CWindowRenderer>("ui.root.window-renderer"));
    }

    painttest::HeadlessHost host;
};

TEST_F(WindowText, TextViewsInAHeadlessWindowMatchTheirPicture)
{
    CWindowRenderer::setPaintProcessorCount(1);
    CWindowRenderer* r = loadTextWindow(200, 150);
    ASSERT_NE(r, nullptr) << lastError;
    platform::HeadlessWindow& w = host.paintAll(r);
    painttest::expectPicture(w, "window_text.png");
}

// Large enough for one worker beside the painting thread with three processors.
TEST_F(WindowText, TextViewsPaintedWithAWorkerThreadMatchOneThread)
{
    std::vector<uint8_t> single;
    for (int32_t processors : {1, 3})
    {
        SCOPED_TRACE(processors);
        CWindowRenderer::setPaintProcessorCount(processors);
        CWindowRenderer* r = loadTextWindow(720, 420);
        ASSERT_NE(r, nullptr) << lastError;
        const std::vector<uint8_t> pixels = host.paintAll(r).framebuffer();
        // The worker went back to the idle list after the paint.
        EXPECT_GE(CWorkerThreadPool::idleThreadCount(), processors == 3 ? 1 : 0);
        if (single.empty())
        {
            single = pixels;
            continue;
        }
        EXPECT_TRUE(pixels == single);
    }
}

} // namespace
