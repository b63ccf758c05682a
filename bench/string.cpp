// The framework string against std::string: appending, copying, comparing, and UTF-8 in both directions
// (against a plain byte copy of the same text, the floor any conversion pays).
#include "Core/CByteBuffer.h"
#include "Core/CString.h"

#include <benchmark/benchmark.h>

#include <string>

using ulm::CString;

namespace {

// Text of n characters: ASCII, Latin-1 (every fourth an e-acute) or with a euro sign (32-bit storage).
enum Kind
{
    kAscii,
    kLatin,
    kEuro
};

// The length n counts characters, not bytes, so non-ASCII texts are longer in memory. With n = 16
// the characters at 3, 7, 11 and 15 are replaced: ASCII gives 16 bytes, Latin 12 + 4 * 2 = 20,
// euro 12 + 4 * 3 = 24.
std::string utf8Text(int n, Kind kind)
{
    std::string s;
    for (int i = 0; i < n; ++i)
    {
        if (kind != kAscii && i % 4 == 3)
            s += kind == kLatin ? "\xC3\xA9" : "\xE2\x82\xAC";
        else
            s.push_back(char('a' + i % 26));
    }
    return s;
}

void BM_AppendChunks_CString(benchmark::State& state)
{
    // Lengths should be multiples of 8, because whole chunks are appended but n items are
    // reported: 16 makes two appends, while 20 would append 24 characters.
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        // The string starts empty inside the timed loop, so its growth and its destruction are
        // part of each measurement.
        CString s;
        for (int i = 0; i < n; i += 8)
            s.append("abcdefgh");
        benchmark::DoNotOptimize(s.narrowData());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AppendChunks_StdString(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        std::string s;
        for (int i = 0; i < n; i += 8)
            s.append("abcdefgh");
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AppendChars_CString(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        CString s;
        // One character per call, cycling through 'a' to 'p'; the mask keeps the choice of
        // character cheap beside the append.
        for (int i = 0; i < n; ++i)
            s.appendChar(uint8_t('a' + (i & 15)));
        benchmark::DoNotOptimize(s.narrowData());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AppendChars_StdString(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(char('a' + (i & 15)));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Copy_CString(benchmark::State& state)
{
    // The source is built once before the loop; only making and destroying the copy is timed.
    const CString source(std::string(size_t(state.range(0)), 'x').c_str());
    for (auto _ : state)
    {
        CString copy(source);
        benchmark::DoNotOptimize(copy.narrowData());
    }
}

void BM_Copy_StdString(benchmark::State& state)
{
    const std::string source(size_t(state.range(0)), 'x');
    for (auto _ : state)
    {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

// Two texts of n characters that differ only in the last one, the worst case for an ordered-map key.
void BM_Compare_CString(benchmark::State& state)
{
    // The length must be at least 1, since back() on an empty std::string is undefined.
    const int n = int(state.range(0));
    std::string a(size_t(n), 'k'), b = a;
    b.back() = 'l';
    CString x(a.c_str()), y(b.c_str());
    // The second argument selects a run in which y goes through toWide first. This happens before
    // the loop, so the conversion itself is not timed.
    if (state.range(1))
        y.toWide(y.length());
    for (auto _ : state)
        benchmark::DoNotOptimize(CString::compare(x, y));
}

void BM_Compare_StdString(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string a(size_t(n), 'k'), b = a;
    b.back() = 'l';
    for (auto _ : state)
        benchmark::DoNotOptimize(a.compare(b));
}

void BM_Utf8Decode_CString(benchmark::State& state)
{
    const std::string bytes = utf8Text(int(state.range(0)), Kind(state.range(1)));
    // One string serves all iterations, so setUtf8 overwrites the previous text instead of
    // starting from a new object.
    CString s;
    for (auto _ : state)
    {
        s.setUtf8(bytes.data(), uint32_t(bytes.size()));
        benchmark::DoNotOptimize(s.narrowData());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void BM_Utf8Encode_CString(benchmark::State& state)
{
    const std::string bytes = utf8Text(int(state.range(0)), Kind(state.range(1)));
    CString s;
    // The text is decoded once up front, leaving only toUtf8 in the loop. Throughput is counted in
    // UTF-8 bytes, as in the decode and copy benchmarks, so the three rates compare directly.
    s.setUtf8(bytes.data(), uint32_t(bytes.size()));
    ulm::CByteBuffer out;
    for (auto _ : state)
    {
        s.toUtf8(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void BM_Utf8Copy_StdString(benchmark::State& state)
{
    const std::string bytes = utf8Text(int(state.range(0)), Kind(state.range(1)));
    std::string copy;
    for (auto _ : state)
    {
        // The capacity gained in the first pass is reused, so later passes are a byte copy without
        // allocation.
        copy.assign(bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

// Registers nine runs, three lengths for each kind. The order {n, kind} must match the benchmarks,
// which read the length from range(0) and cast range(1) back to Kind.
void textArgs(benchmark::internal::Benchmark* b)
{
    for (int kind : {kAscii, kLatin, kEuro})
        for (int n : {16, 256, 4096})
            b->Args({n, kind});
}

} // namespace

BENCHMARK(BM_AppendChunks_CString)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_AppendChunks_StdString)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_AppendChars_CString)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_AppendChars_StdString)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Copy_CString)->Arg(10)->Arg(26)->Arg(40)->Arg(200);
// With libstdc++, which stores up to 15 characters inside the object, length 10 needs no
// allocation while 26, 40 and 200 do.
BENCHMARK(BM_Copy_StdString)->Arg(10)->Arg(26)->Arg(40)->Arg(200);
BENCHMARK(BM_Compare_CString)->Args({8, 0})->Args({64, 0})->Args({1024, 0})->Args({8, 1})->Args({64, 1})->Args({1024, 1});
BENCHMARK(BM_Compare_StdString)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_Utf8Decode_CString)->Apply(textArgs);
BENCHMARK(BM_Utf8Encode_CString)->Apply(textArgs);
BENCHMARK(BM_Utf8Copy_StdString)->Apply(textArgs);

BENCHMARK_MAIN();
