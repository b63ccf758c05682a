// A bar level meter in a window for the drawing suites: the meter "ui.root.meter" (20 x 66 at the window's
// top-left unless the attributes say otherwise, lamp size 4, laying out its value ruler) over the range
// "ui.range" (-60 ... 6), with the stand-in value ruler "ui.root.ruler" (scale -60 ... 6).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "Other/CColor.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "level_meter_test_support.h"

namespace meterdraw {

// A channel level in decibels as a packet carries it (linear).
inline double levelOfDb(double db)
{
    // Twenty decibels are a factor of ten in amplitude: 0 dB gives 1.0, -20 dB gives 0.1 and 6 dB
    // about 1.995.
    return std::pow(10.0, db / 20.0);
}

using bindtest::Node;
using metertest::MeterFixture;
using ulm::CError;
using ulm::CLevelMeter;
using ulm::CLevelMeterListener;
using ulm::CObject;
using ulm::CString;

// "test:draw-meter": a meter whose thresholds and drawn masks a test may set.
class DrawMeter : public CLevelMeter
{
public:
    static CObject* create() { return new DrawMeter; }
    void setThreshold(int32_t index, double value)
    {
        // The flag is raised by hand together with the value, so no bridge has to be bound for the
        // threshold to be present. The index is not checked here.
        m_thresholds[index] = value;
        m_hasThresholdBridge = true;
    }
    void setHistogram(int32_t channel, const std::vector<double>& values)
    {
        // Lists are added until the channel's index exists: channel 2 on an empty meter adds lists
        // 0, 1 and 2, and the first two stay as addNew made them.
        while (m_histograms.count() <= channel)
            m_histograms.addNew();
        CLevelList& h = *m_histograms[channel];
        // The list takes exactly the length of values, so a shorter set leaves no tail from an
        // earlier call.
        h.setSize(int32_t(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            h[int32_t(i)] = values[i];
    }
    // Masks are built again even at the same size.
    void resetMasks() { m_lampMaskWidth = m_lampMaskHeight = 0; }
};

// "test:draw-ruler": a ruler that only carries a scale; it lays nothing out.
class ScaleRuler : public ulm::CRuler
{
public:
    static CObject* create() { return new ScaleRuler; }
    // This and the two overrides below call CView's versions directly and so bypass CRuler's own
    // set-up and layout. The scale therefore holds what the fixture writes into it.
    CError* init() override { return CView::init(); }
    CError* initChilds() override { return CView::initChilds(); }
    CError* handleViewAreaUpdate(const double* total, const double* clip) override
    {
        return CView::handleViewAreaUpdate(total, clip);
    }
};

// Fixture that loads a window with one meter, its listener and a ruler. openMeter comes first,
// since it fills the pointers that the other helpers use without a null check; after that a test
// sends packets, changes attributes or colours, and calls layout when areas must be worked out
// again.
struct MeterDraw : MeterFixture
{
    // This static function hides the base's, so the base set-up has to be called explicitly before
    // the two drawing classes are registered.
    static void SetUpTestSuite()
    {
        MeterFixture::SetUpTestSuite();
        // The ruler is paired with CView's setupClass rather than CRuler's, in line with its
        // overrides. The row with an empty name and null functions closes the table.
        static const ulm::CCreatorRow kRows[] = {
            {"test:draw-meter", &DrawMeter::create, &CLevelMeter::setupClass},
            {"test:draw-ruler", &ScaleRuler::create, &ulm::CView::setupClass},
            {"", nullptr, nullptr},
        };
        CError* e = ulm::CClassRegistry::instance().registerCreators(kRows);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    }

    // Returns null if the meter, the listener or the ruler is not found after loading; lastError
    // then has the load's error text, if there was one. The given attributes are merged over the
    // defaults, and kids become further children of the meter.
    DrawMeter* openMeter(Node::Attrs attrs = {}, double scale = 1.0, std::vector<Node> kids = {})
    {
        const Node::Attrs all = merged({{"combo-mode", "rms"},
                                        {"combo-mode-peak", "max"},
                                        {"is-vertical", "true"},
                                        {"is-update-ruler-scale", "true"},
                                        {"lamp-size", "4"},
                                        {"min-max", "ui.range"},
                                        {"ruler-scale", "ui.root.ruler"},
                                        {"placement", "top"},
                                        {"alignment-h", "left"},
                                        {"width", "20"},
                                        {"height", "66"}},
                                       attrs);
        // The listener goes in as the meter's child "l", the path by which it is looked up after
        // the load.
        kids.insert(kids.begin(), listenerNode("l", {}, {groupListNode()}));
        const std::vector<Node> views = {
            Node{"test:draw-meter", "meter", all, kids},
            Node{"test:draw-ruler", "ruler", {{"placement", "top"}, {"width", "20"}, {"height", "66"}}},
            Node{"test:window-renderer-rec", "window-renderer"}};
        // The objects that the views name by path, such as "ui.range" and "ui.root.ruler"'s
        // neighbours in the "ui" node, are put in front of the window.
        Node tree = inFront({Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"},
                             Node{"ui:viz-exchange",
                                  "viz-exchange",
                                  {{"timer-tag", "core:object"}, {"fps", "40"}, {"interface-client", "^interface-client"}}},
                             Node{"ui:param-group-selector", "groupsel", {{"group-index", "0"}}},
                             Node{"ui:value-list-manual", "channels"},
                             Node{"ui:value-list-manual", "in-labels"},
                             Node{"ui:min-max", "range", {{"min", "-60"}, {"max", "6"}}}},
                            views);
        // The window is the last child of the tree's first node, so its size and renderer can be
        // merged in here, before the tree is moved into loadTree.
        Node& root = tree.kids.at(0).kids.back();
        root.attrs = merged(root.attrs, {{"window", "ui.root.window-renderer"}, {"width", "300"}, {"height", "200"}});
        CError* e = loadTree(std::move(tree));
        lastError = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        meter = find<DrawMeter>("ui.root.meter");
        listener = find<CLevelMeterListener>("ui.root.meter.l");
        ruler = find<ScaleRuler>("ui.root.ruler");
        // Returning here keeps the code below from using a null pointer after a failed load.
        if (!meter || !listener || !ruler)
            return nullptr;
        ulm::CRulerScale& s = ruler->scale();
        s.min = -60.0;
        s.max = 6.0;
        // The scale record holds both the factor and its reciprocal, and they must agree: a scale
        // of 2 goes with 0.5. The area's own scale is set as well, and the layout afterwards
        // applies the change.
        if (scale != 1.0)
        {
            ulm::CViewArea& area = *find<ulm::CView>("ui.root")->getArea();
            area.scaleRecord()->visualScale = scale;
            area.scaleRecord()->invVisualScale = 1.0 / scale;
            area.setScale(scale, 1.0);
        }
        layout();
        return meter;
    }

    void layout()
    {
        // The update is requested at the root, so the meter and the ruler are laid out in the same
        // pass.
        CError* e = find<ulm::CView>("ui.root")->requestViewAreaUpdate();
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }

    // Returns the error's text, or an empty string on success. The text is copied before the error
    // is released, so the caller has nothing to free.
    std::string setAttr(CObject* object, const char* name, const char* value)
    {
        CError* e = object->setAttr(CString(name), CString(value), true);
        const std::string text = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return text;
    }

    // Hands the packet straight to the listener under the fixture's source, without going through
    // the exchange object.
    void send(const metertest::Packet& p) { metertest::feed(*listener, p, kSource); }

    // Slot slot of the meter shows colour from now on.
    void setSlotColour(int32_t slot, ulm::CColor& colour)
    {
        // The slot's state name and its raw colour are both set before the colours are marked
        // dirty, so the next use sees the complete change.
        ulm::CViewColors* colors = meter->getColors();
        colors->setStateSlotName(slot, CString("RAW"));
        colors->setRawColor(slot, &colour);
        colors->markDirty();
    }

    // The value ruler maps levels min ... min + 64 onto pixels 0 ... 64 of the meter: a level's pixel is its
    // distance from min.
    void mapFrom(double min)
    {
        // A span of 64 levels over 64 pixels makes one level one pixel: with min = -60, max
        // becomes 4 and level -50 falls on pixel 10. Only the ruler's scale changes; "ui.range"
        // keeps its limits.
        ulm::CRulerScale& s = ruler->scale();
        s.min = min;
        s.max = min + 64.0;
        s.start = 0.0;
        s.end = 64.0;
    }

    // Error text of the last openMeter load, empty if it succeeded.
    std::string lastError;
    // The three pointers are null until openMeter looks the objects up by path. Each further call
    // looks them up again, so copies kept from an earlier load should not be used.
    DrawMeter* meter = nullptr;
    CLevelMeterListener* listener = nullptr;
    ScaleRuler* ruler = nullptr;
};

} // namespace meterdraw
