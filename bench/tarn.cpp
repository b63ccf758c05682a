// TARN block codec against zlib (compress2 / uncompress) on the same data: decode and encode speed in MB/s of
// uncompressed bytes, and the compressed size as a fraction of the input ("ratio").
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Core/CTarnCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSize = 1 << 20;

// Prose-like: words drawn with a skewed frequency, with punctuation and line breaks.
Bytes textLike(size_t n)
{
    // The fixed seed makes every run build the same text, so ratios can be compared between runs.
    std::mt19937 rng(1);
    std::vector<std::string> words;
    const char* const syllables[] = {"ra", "to", "ke", "in", "ex", "pa", "lo", "mi", "sur", "ven", "de", "qua"};
    for (int i = 0; i < 600; ++i) {
        std::string w;
        for (unsigned s = 0, count = 1 + rng() % 3; s < count; ++s)
            w += syllables[rng() % 12];
        words.push_back(w);
    }
    Bytes b;
    while (b.size() < n) {
        // Squaring skews the draw: r = 300 gives word 150, so half of the draws land in the first
        // 150 words. The largest, r = 599, gives 358801 / 600 = 598, which stays in range.
        const size_t r = rng() % 600;
        const std::string& w = words[r * r / 600]; // favours the first words
        b.insert(b.end(), w.begin(), w.end());
        // One word in twenty is followed by a full stop, one by a comma and one by a line break;
        // the other seventeen get a space.
        const unsigned p = rng() % 20;
        b.push_back(p == 0 ? '.' : p == 1 ? ',' : p == 2 ? '\n' : ' ');
    }
    // The loop can overshoot by part of a word, so the text is cut to exactly n bytes.
    b.resize(n);
    return b;
}

// Image-like: rows of 256 bytes, each close to the row above, with runs.
Bytes repetitive(size_t n)
{
    std::mt19937 rng(2);
    Bytes b(n);
    // The first row holds eight runs of 32 bytes with values 0, 30, up to 210. Later bytes copy
    // the one 256 back, except that about one in 40 adds 0 to 4 to it, and such a change carries
    // down into the following rows.
    for (size_t i = 0; i < n; ++i) {
        if (i < 256)
            b[i] = uint8_t(i / 32 * 30);
        else if (rng() % 40 == 0)
            b[i] = uint8_t(b[i - 256] + rng() % 5);
        else
            b[i] = b[i - 256];
    }
    return b;
}

Bytes randomBytes(size_t n)
{
    std::mt19937 rng(3);
    Bytes b(n);
    for (auto& c : b)
        c = uint8_t(rng());
    return b;
}

// A third of each.
Bytes mixed(size_t n)
{
    Bytes b = textLike(n / 3);
    // The random part takes the remainder of the division, so the total is exactly n: for 1048576
    // the parts are 349525, 349525 and 349526 bytes.
    const Bytes r = repetitive(n / 3), x = randomBytes(n - 2 * (n / 3));
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), x.begin(), x.end());
    return b;
}

const Bytes& data(int64_t kind)
{
    // All four sets are built on the first call and kept, so returned references stay valid. The
    // order must match the names in setLabel, and kind must be 0 to 3, as it is not checked.
    static const Bytes sets[] = {textLike(kSize), repetitive(kSize), randomBytes(kSize), mixed(kSize)};
    return sets[kind];
}

void setLabel(benchmark::State& state)
{
    static const char* const names[] = {"text", "repetitive", "random", "mixed"};
    state.SetLabel(names[state.range(0)]);
}

Bytes tarnCompress(const Bytes& in)
{
    Bytes out(ulm::tarn::compressBound(in.size()));
    // The buffer starts at the worst-case size and is then cut to the length the encoder returned,
    // so size() is the packed size.
    out.resize(ulm::tarn::compressBlock(in.data(), in.size(), out.data(), out.size()));
    return out;
}

Bytes zlibCompress(const Bytes& in, int level)
{
    // len goes in as the capacity of the buffer and comes back as the compressed length.
    uLongf len = compressBound(uLong(in.size()));
    Bytes out(len);
    compress2(out.data(), &len, in.data(), uLong(in.size()), level);
    out.resize(len);
    return out;
}

void finish(benchmark::State& state, size_t in, size_t packed)
{
    setLabel(state);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in));
    state.counters["ratio"] = double(packed) / double(in);
}

void BM_TarnDecode(benchmark::State& state)
{
    const Bytes& in = data(state.range(0));
    const Bytes block = tarnCompress(in);
    // Allocated once at the exact decoded size, so the loop times decoding without allocation.
    Bytes out(in.size());
    for (auto _ : state) {
        const int rc = ulm::tarn::decodeBlock(block.data(), block.size(), out.data(), out.size());
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    // Checked after the loop, outside the timing; it sees the output of the last iteration.
    if (out != in)
        state.SkipWithError("round trip differs");
    finish(state, in.size(), block.size());
}

void BM_ZlibUncompress(benchmark::State& state)
{
    const Bytes& in = data(state.range(0));
    const Bytes packed = zlibCompress(in, int(state.range(1)));
    Bytes out(in.size());
    for (auto _ : state) {
        // uncompress replaces len with the number of bytes written, so the capacity is set again
        // before each call.
        uLongf len = uLongf(out.size());
        const int rc = uncompress(out.data(), &len, packed.data(), uLong(packed.size()));
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    if (out != in)
        state.SkipWithError("round trip differs");
    finish(state, in.size(), packed.size());
}

void BM_TarnEncode(benchmark::State& state)
{
    const Bytes& in = data(state.range(0));
    Bytes out(ulm::tarn::compressBound(in.size()));
    // Declared outside the loop so that the last compressed size reaches finish for the ratio.
    size_t z = 0;
    for (auto _ : state) {
        z = ulm::tarn::compressBlock(in.data(), in.size(), out.data(), out.size());
        benchmark::DoNotOptimize(z);
        benchmark::ClobberMemory();
    }
    finish(state, in.size(), z);
}

void BM_ZlibCompress(benchmark::State& state)
{
    const Bytes& in = data(state.range(0));
    Bytes out(compressBound(uLong(in.size())));
    uLongf len = 0;
    for (auto _ : state) {
        // Without this reset the next call would take the previous compressed length as its buffer
        // capacity.
        len = uLongf(out.size());
        const int rc = compress2(out.data(), &len, in.data(), uLong(in.size()), int(state.range(1)));
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    finish(state, in.size(), len);
}

// Kinds: 0 text, 1 repetitive, 2 random, 3 mixed. zlib at level 5 (the containers' level) and 1 (fastest).
BENCHMARK(BM_TarnDecode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
// Eight runs: each kind with data packed at levels 1 and 5. The level affects only the
// preparation, as uncompress takes none.
BENCHMARK(BM_ZlibUncompress)->ArgsProduct({{0, 1, 2, 3}, {1, 5}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TarnEncode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCompress)->ArgsProduct({{0, 1, 2, 3}, {1, 5}})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
