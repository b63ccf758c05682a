// The host side of an editor: the frame a host gives the view (with its run loop, unless told not to) and the
// record of the sizes it was asked for.
#pragma once

#include <memory>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "vst3/fake_run_loop.h"

namespace vst3test {

class HostFrame final : public Steinberg::IPlugFrame
{
public:
    // handOut: each asker gets a run loop object of its own, which its last release takes away (handed).
    explicit HostFrame(vst3fake::FakeRunLoop* loop, bool handOut = false) : m_loop(loop), m_handOut(handOut) {}

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override
    {
        if (!view || !rect)
            return Steinberg::kInvalidArgument;
        resizes.push_back(*rect);
        return view->onSize(rect);
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (m_loop && Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid))
        {
            if (m_handOut)
                handed.push_back(std::make_unique<vst3fake::HandedRunLoop>(*m_loop));
            *obj = m_handOut ? static_cast<Steinberg::Linux::IRunLoop*>(handed.back().get())
                             : static_cast<Steinberg::Linux::IRunLoop*>(m_loop);
            return Steinberg::kResultOk;
        }
        QUERY_INTERFACE(iid, obj, Steinberg::FUnknown::iid, Steinberg::IPlugFrame)
        QUERY_INTERFACE(iid, obj, Steinberg::IPlugFrame::iid, Steinberg::IPlugFrame)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::vector<Steinberg::ViewRect> resizes;
    std::vector<std::unique_ptr<vst3fake::HandedRunLoop>> handed;

private:
    vst3fake::FakeRunLoop* m_loop;
    bool m_handOut;
};

} // namespace vst3test
