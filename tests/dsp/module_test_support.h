// Runs one module outside a graph: inputs in pool buffers, the fields a terminal would set, and the outputs read
// back and released.
#pragma once

#include <cstring>
#include <vector>

#include "Audio/CAudioModule.h"
#include "dsp-primitives/CSampleBufferPool.h"

namespace dsptest {

using Block = std::vector<double>;

template <class M>
struct ModuleRig
{
    explicit ModuleRig(uint32_t channels = 1, double rate = 48000.0, uint32_t latency = 0)
    {
        lists = pool.getSlot(0);
        m.pool = lists;
        m.kernelContext = &pool;
        m.sampleRate = rate;
        m.inputLatency = latency;
        m.inputCount = channels;
        m.recordCount = channels;
        for (uint32_t i = 0; i < channels; ++i)
        {
            slots[i].channel = int32_t(i);
            slotPointers[i] = &slots[i];
            m.inputs[i] = &slotPointers[i];
            m.records[i].channel = i;
            m.records[i].latency = latency;
        }
        m.initialRead = 1;
        m.init();
    }

    // One block through process(); outputs of every record, read back. shared[i] tells whether output i is
    // input i itself (passed through with one more reference).
    std::vector<Block> run(const std::vector<Block>& in)
    {
        const uint32_t n = in.empty() ? 0 : uint32_t(in[0].size());
        m.blockLength = n;
        for (uint32_t i = 0; i < in.size(); ++i)
        {
            slots[i].buffer = ulm::allocAudioBuffer(lists, int32_t((n ? n : 1) * sizeof(double)));
            std::memcpy(slots[i].buffer, in[i].data(), n * sizeof(double));
        }
        for (uint32_t i = 0; i < m.recordCount; ++i)
            m.records[i].buffer = nullptr;
        m.process();
        std::vector<Block> out;
        shared.assign(m.recordCount, false);
        for (uint32_t i = 0; i < m.recordCount; ++i)
        {
            double* b = m.records[i].buffer;
            out.push_back(b ? Block(b, b + n) : Block());
            shared[i] = b && i < in.size() && b == slots[i].buffer;
            if (b)
                ulm::releasePooledBlock(b);
            m.records[i].buffer = nullptr;
        }
        for (uint32_t i = 0; i < in.size(); ++i)
        {
            ulm::releasePooledBlock(slots[i].buffer);
            slots[i].buffer = nullptr;
        }
        return out;
    }

    // The same without building vectors: in[c] has n samples; outputs released.
    void runRaw(const double* const* in, uint32_t channels, uint32_t n)
    {
        m.blockLength = n;
        for (uint32_t i = 0; i < channels; ++i)
        {
            slots[i].buffer = ulm::allocAudioBuffer(lists, int32_t(n * sizeof(double)));
            std::memcpy(slots[i].buffer, in[i], n * sizeof(double));
        }
        m.process();
        for (uint32_t i = 0; i < m.recordCount; ++i)
            if (m.records[i].buffer)
                ulm::releasePooledBlock(m.records[i].buffer);
        for (uint32_t i = 0; i < channels; ++i)
            ulm::releasePooledBlock(slots[i].buffer);
    }

    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = nullptr;
    ulm::CAudioProcessBase::SChannelRecord slots[ulm::CAudioModule::kMaxInputs];
    ulm::CAudioProcessBase::SChannelRecord* slotPointers[ulm::CAudioModule::kMaxInputs] = {};
    std::vector<bool> shared;
    M m;
};

} // namespace dsptest
