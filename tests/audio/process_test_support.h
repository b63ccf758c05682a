// Helpers of the process-graph suites: test leaves (a source that writes known samples with a given latency, a
// sink that reads its port), a container without behaviour of its own, and definitions made in code.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDef.h"
#include "collector_test_support.h"
#include "dsp-primitives/CSampleBufferPool.h"

namespace proctest {

using ulm::CAudioProcessBase;
using ulm::CAudioProcessDef;
using ulm::CError;
using ulm::CString;
using ulm::CSampleBufferPool;
using ulm::SSampleBufferSlot;
using SChannel = CAudioProcessBase::SChannel;
using Attributes = std::vector<std::pair<const char*, const char*>>;

// A leaf with no inputs: every block it writes a new pool buffer into each channel of each output connection,
// sample i of the block being value(channel code, position of the sample in the stream).
struct Source : CAudioProcessBase
{
    Source(SSampleBufferSlot* lists, double rate, std::vector<SChannel> channels) : layout(std::move(channels))
    {
        setBufferLists(lists);
        setSampleRate(rate);
        offerOutputLayout(layout.data(), uint32_t(layout.size()));
    }
    void setLatency(uint32_t latency)
    {
        for (SChannel& c : layout)
            c.latency = latency;
        offerOutputLayout(layout.data(), uint32_t(layout.size()));
    }
    void setRate(double rate)
    {
        setSampleRate(rate);
        offerOutputLayout(layout.data(), uint32_t(layout.size()));
    }
    void offer(std::vector<SChannel> channels)
    {
        layout = std::move(channels);
        offerOutputLayout(layout.data(), uint32_t(layout.size()));
    }
    void produce(uint32_t length)
    {
        for (Connection* q : getOutputConnections())
        {
            for (uint32_t i = 0; i < q->channelCount; ++i)
            {
                double* b = ulm::allocAudioBuffer(getBufferLists(), int32_t(length * 8));
                const uint32_t code = uint32_t(q->channels[i].output * 16 + q->channels[i].channel);
                for (uint32_t k = 0; k < length; ++k)
                    b[k] = value(code, position + k);
                q->channels[i].buffer = b;
            }
            q->blockLength = length;
        }
        position += length;
    }
    using Connection = CAudioProcessBase::CConnection;
    std::function<double(uint32_t, uint64_t)> value = [](uint32_t code, uint64_t n) {
        return double(code + 1) * 1000.0 + double(n);
    };
    std::vector<SChannel> layout;
    uint64_t position = 0;
};

// A leaf that reads what reaches its ports; `updates` counts update calls.
struct Sink : CAudioProcessBase
{
    explicit Sink(SSampleBufferSlot* lists) { setBufferLists(lists); }
    void update() override
    {
        ++updates;
        if (onUpdate) onUpdate(*this);
    }
    // The samples in slot j of a port this block.
    std::vector<double> read(uint32_t port, uint32_t j) const
    {
        const CPort* p = findPort(port);
        if (!p || j >= p->channelCount || !p->slots[j] || !p->slots[j]->buffer) return {};
        return std::vector<double>(p->slots[j]->buffer, p->slots[j]->buffer + getBlockLength());
    }
    uint32_t channelCount(uint32_t port) const
    {
        const CPort* p = findPort(port);
        return p ? p->channelCount : 0;
    }
    int updates = 0;
    std::function<void(Sink&)> onUpdate;
};

// A container: no outputs of its own.
struct BareContainer : CAudioProcessBase
{
    explicit BareContainer(SSampleBufferSlot* lists)
    {
        setLeaf(false);
        setBufferLists(lists);
    }
};

inline uint32_t refCount(const double* buffer)
{
    return ulm::pooledBlockHeader(buffer)->refCount;
}

// Whether the buffer lies on its free list (released by its last holder).
inline bool isFree(const double* buffer)
{
    const ulm::SPooledBlockHeader* h = ulm::pooledBlockHeader(buffer);
    for (const double* b = h->slot->heads[h->sizeClass]; b; b = ulm::detail::nextFreeBuffer(b))
        if (b == buffer) return true;
    return false;
}

// A pool slot for a test, and definitions made below the shared root.
struct GraphFixture : coltest::CollectorFixture
{
    GraphFixture()
    {
        lists = pool.getSlot(0);
        context.pool = &pool;
        context.collector = &collector;
    }
    ~GraphFixture() override
    {
        for (ulm::CObject* d : made)
            d->destroy();
    }

    // An "audio:process-def" with the attributes, kept until the test ends; children are added with child()
    // and collected with collect().
    CAudioProcessDef* definition(const Attributes& attributes = {})
    {
        CAudioProcessDef* def = nullptr;
        CError* e = cvttest::ConverterTree::make<CAudioProcessDef>("audio:process-def", attributes, &def);
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
        if (def) made.push_back(def);
        return def;
    }

    template <class T = ulm::CObject>
    static T* child(ulm::CObject* parent, const char* tag, const char* name, const Attributes& attributes)
    {
        ulm::CAttributeMap map;
        for (const auto& [key, value] : attributes)
            map.getOrAdd(key) = value;
        T* made = nullptr;
        CError* e = parent->createChild(made, CString(tag), CString(name), false, nullptr, &map);
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
        return made;
    }

    // Runs the definition's collection again over the children added since it was made.
    static void collect(ulm::CObject* def)
    {
        CError* e = def->initChilds();
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
    }

    CSampleBufferPool pool;
    SSampleBufferSlot* lists = nullptr;
    ulm::SAudioProcessContext context;
    std::vector<ulm::CObject*> made;
};

// A gain declaration: element size 1, -24..24, defaults "0" unless given.
inline Attributes gainParam(const char* defValues = "0", bool global = true)
{
    Attributes a = {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.gain"}, {"min-values", "-24"},
                    {"max-values", "24"}, {"def-values", defValues}};
    if (global) a.push_back({"is-global", "true"});
    return a;
}

} // namespace proctest
