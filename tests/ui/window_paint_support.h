// The window paint suites' view: "test:paint-view" fills what it is asked to paint with its "rgb" colour ("0x"
// and hex digits), with "with-layer" also a white 24 x 24 ring layer resampled at the window's scale,
// covers its area as opaquely as "cover" says, and counts every call of its paint and the window's "render".
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Platform/HeadlessWindowSystem.h"
#include "Platform/PngWriter.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CView.h"
#include "window_renderer_support.h"

namespace painttest {

// The window's framebuffer, as a PNG file, must equal the picture ULM_TEST_UI_DATA/name; ULM_UPDATE_GOLDEN writes
// the picture instead. A differing framebuffer is written to the test's temporary folder to be looked at.
inline void expectPicture(const ulm::platform::HeadlessWindow& w, const std::string& name)
{
    const std::string golden = std::string(ULM_TEST_UI_DATA) + "/" + name;
    const auto write = [&w](const std::string& path) {
        return ulm::platform::writePng(path.c_str(), w.framebuffer().data(), w.pixelWidth(), w.pixelHeight(),
                                       w.stride());
    };
    if (std::getenv("ULM_UPDATE_GOLDEN"))
    {
        ASSERT_EQ(write(golden), 0);
    }
    std::vector<uint8_t> png;
    ASSERT_TRUE(ulm::platform::encodePng(png, w.framebuffer().data(), w.pixelWidth(), w.pixelHeight(), w.stride()));
    std::ifstream in(golden, std::ios::binary);
    const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (png == expected)
        return;
    const std::string actual = ::testing::TempDir() + name;
    EXPECT_EQ(write(actual), 0);
    ADD_FAILURE() << "the window's pixels differ from " << golden << "; they are in " << actual;
}

// The window renderer fixture with a suite's own class rows registered for the suite's life.
template <const ulm::CCreatorArea& Area>
class WindowSuite : public uitest::WindowRendererFixture
{
public:
    static void SetUpTestSuite()
    {
        ulm::CError* e = ulm::CClassRegistry::addArea(Area);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        ViewFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ulm::CClassRegistry::removeArea(Area);
        ViewFixture::TearDownTestSuite();
    }
};

// For suites on the view fixture that realise a loaded renderer themselves: a headless window system on the
// fixture's loop and the three application-data scopes in a temporary folder for the host's life.
class HeadlessHost
{
public:
    explicit HeadlessHost(const std::shared_ptr<ulm::platform::ManualMainLoop>& loop)
        : system(std::make_shared<ulm::platform::HeadlessWindowSystem>(loop)), m_loop(loop)
    {
        ulm::CAppData::createScopes(ulm::CString("Maker"), ulm::CString("Audio Plug-Ins"), ulm::CString("Product"));
        for (ulm::CAppData* scope : {ulm::CAppData::getGlobal(), ulm::CAppData::getGroup(), ulm::CAppData::getLocal()})
            scope->setBundleFolder(ulm::CString((m_data.path() + "/plugins/").c_str()));
    }
    ~HeadlessHost()
    {
        // The window goes with the fixture's tree; it stores nothing in the scopes on its way.
        ulm::CAppData::destroyScopes();
        ulm::CWindowRenderer::setPaintProcessorCount(0);
    }

    // Realises the renderer's window below root on the headless system; the renderer, or null when it failed.
    ulm::CWindowRenderer* realize(ulm::CView* root, ulm::CWindowRenderer* r)
    {
        if (!root || !r)
            return nullptr;
        root->getRoot()->getAttributes().getOrAdd("WindowSystem").setPointer(
            static_cast<ulm::platform::WindowSystem*>(system.get()));
        ulm::CError* e = r->realizeWindow();
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
        return r->contentView ? r : nullptr;
    }

    // The whole window invalidated and painted by the loop.
    ulm::platform::HeadlessWindow& paintAll(ulm::CWindowRenderer* r)
    {
        auto& w = *static_cast<ulm::platform::HeadlessWindow*>(r->contentView);
        w.invalidate(ulm::platform::PixelRect{0, 0, w.pixelWidth(), w.pixelHeight()});
        m_loop->pump();
        return w;
    }

    std::shared_ptr<ulm::platform::HeadlessWindowSystem> system;

private:
    std::shared_ptr<ulm::platform::ManualMainLoop> m_loop;
    ulm_test::TempFolder m_data;
};

class PaintView : public ulm::CView
{
public:
    static ulm::CObject* create() { return new PaintView; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CView::setupClass(record);
        ULM_BIND_EVENT(record, "Test/PaintView", PaintView, "render-heard", onRenderHeard);
    }
    // Counts the window's "render" once listenWindowRender("render-heard") asked for it.
    ulm::CError* onRenderHeard()
    {
        ++renders;
        return nullptr;
    }

    ulm::CError* init() override
    {
        if (ulm::CError* e = CView::init())
            return e;
        const uint32_t rgb = uint32_t(getAttrString(ulm::CString("rgb")).toInt(0));
        m_colour.setLinear(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
        m_ink.setLinear(255, 255, 255);
        m_cover = getAttrDouble("cover");
        if (getAttrBool("with-layer"))
            m_layer = ringLayer();
        return nullptr;
    }

    double getCoverOpacity() override { return m_cover; }
    // The colour of later paints, as a meter's value changes between them.
    void setColour(uint32_t rgb) { m_colour.setLinear(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)); }

    bool preparePaint() override
    {
        ++prepares;
        m_record = m_layer ? prepareImageRecord(*m_layer, &m_ink, false, false, 1.0) : nullptr;
        return true;
    }

    void paint(ulm::CPaintContext& context) override
    {
        draws.fetch_add(1, std::memory_order_relaxed);
        ulm::CRaster::fillRect(*context.target, context.clip, m_colour, 255, 1.0);
        if (m_record)
        {
            const ulm::CIntRect& r = drawRegion(1)->ownRect;
            ulm::CRaster::drawLayer(*context.target, *m_record, r.x - context.originX, r.y - context.originY,
                                    context.clip);
        }
    }

    // A raw 24 x 24 coverage ring at scale 1.
    static std::unique_ptr<ulm::CImageLayer> ringLayer()
    {
        uint8_t raw[24 * 24];
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 24; ++x)
            {
                const double d = std::abs(std::hypot(x - 11.5, y - 11.5) - 8.0);
                raw[y * 24 + x] = uint8_t(d < 2.0 ? 255 : d < 3.0 ? int((3.0 - d) * 255.0) : 0);
            }
        auto layer = std::make_unique<ulm::CImageLayer>();
        layer->init(0, 24, 24, 0, 0, 0, 0, 0, 1, -1, raw, 8, 1.0, 0.0);
        layer->pixels.setSize(sizeof raw);
        for (uint32_t i = 0; i < sizeof raw; ++i)
            layer->pixels.data()[i] = raw[i];
        return layer;
    }

    std::atomic<int32_t> draws{0};
    int32_t prepares = 0;
    int32_t renders = 0;

private:
    ulm::CColor m_colour;
    ulm::CColor m_ink;
    double m_cover = 0.0;
    std::unique_ptr<ulm::CImageLayer> m_layer;
    ulm::SLayerDrawRecord* m_record = nullptr;
};

} // namespace painttest
