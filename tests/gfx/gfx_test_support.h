// Helpers of the graphics suites: streams that record or refuse, pixel words and surfaces filled from a seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CError.h"
#include "Core/CStream.h"
#include "Other/CBrush.h"
#include "UI/CLinearBitmap.h"

namespace ulm_test {

// Keeps what is written, one entry per write call; fails every call from failAt on (counting from 0).
class RecordingOutput : public ulm::COutputStream
{
public:
    explicit RecordingOutput(int failAt = -1) : m_failAt(failAt) {}

    ulm::CError* write(const void* buffer, uint32_t count) override
    {
        if (m_failAt >= 0 && int(calls.size()) >= m_failAt)
            return ULM_ERROR(nullptr, "test", ulm::emptyString(), "write refused");
        const auto* b = static_cast<const uint8_t*>(buffer);
        calls.emplace_back(b, b + count);
        return nullptr;
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> all;
        for (const auto& c : calls)
            all.insert(all.end(), c.begin(), c.end());
        return all;
    }

    std::vector<std::vector<uint8_t>> calls;

private:
    int m_failAt;
};

// Hands out the given bytes, one read call at a time, and counts the calls; a read past the end fails.
class CountingInput : public ulm::CInputStream
{
public:
    explicit CountingInput(std::vector<uint8_t> data) : m_data(std::move(data)) {}

    ulm::CError* read(void* buffer, uint32_t count) override
    {
        ++reads;
        if (count > m_data.size() - m_pos)
            return ULM_ERROR(nullptr, "test", ulm::emptyString(), "short data");
        std::memcpy(buffer, m_data.data() + m_pos, count);
        m_pos += count;
        return nullptr;
    }

    int reads = 0;

private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
};

// Takes and releases an expected error; fails the test without one.
inline void expectError(ulm::CError* error)
{
    EXPECT_NE(error, nullptr);
    ulm::CError::release(error);
}

// The half-up blend written out byte by byte, independent of the code under test.
inline uint32_t halfUp(uint32_t d, uint32_t c, int64_t k)
{
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8)
    {
        const int64_t db = d >> s & 0xFF, cb = c >> s & 0xFF;
        int64_t v = db + (((cb - db) * k + 16384) >> 15);
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        out |= uint32_t(v) << s;
    }
    return out;
}

constexpr uint32_t kBlack = 0xFF000000u;

// The round brush of a diameter, from a cache that lives as long as the suite.
inline const ulm::CBrush& brush(double diameter)
{
    static ulm::CBrushCache cache;
    return ulm::CBrush::getCached(cache, diameter);
}

inline uint32_t pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t x)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(x) << 24;
}

// A surface of the size with every pixel from the generator.
inline void fillRandom(ulm::CLinearBitmap& s, int32_t w, int32_t h, std::mt19937& gen)
{
    ulm::CError* error = s.setSize(w, h, false);
    ASSERT_EQ(error, nullptr);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s.row(y)[x] = uint32_t(gen());
}

inline void fillSolid(ulm::CLinearBitmap& s, int32_t w, int32_t h, uint32_t value)
{
    ulm::CError* error = s.setSize(w, h, false);
    ASSERT_EQ(error, nullptr);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s.row(y)[x] = value;
}

} // namespace ulm_test
