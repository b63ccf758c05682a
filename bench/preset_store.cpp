// Loading a user-bank store from application data: a store file of a million empty banks (7.8 KB on disk, which
// a store may not hold: refused from its first bytes) beside a real-sized one of 100 banks of 20 presets of 60
// entries. Before the timed runs the program prints how far the first load of the million-bank store raises the
// process's peak resident memory above what it held before (the peak started over just before it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetStore.h"

namespace {

std::string g_root;

ulm::CByteBuffer container(const ulm::CByteBuffer& content)
{
    ulm::CWriteSeqBuffer out;
    if (ulm::CError* error = out.writeCompressedData(content, ulm::kPresetStoreContainerId))
    {
        ulm::CError::print(error);
        std::exit(1);
    }
    ulm::CByteBuffer bytes;
    out.getContents(bytes);
    return bytes;
}

void writeFile(const std::string& path, const ulm::CByteBuffer& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A line of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// Starts the peak over at the current resident size (Linux: "5" to clear_refs).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void setUp()
{
    char pattern[] = "/tmp/ulm_bench_store_XXXXXX";
    if (!mkdtemp(pattern)) std::exit(1);
    g_root = pattern;
    ulm::CSystem::setPreferencesRoots(ulm::CString((g_root + "/prefs/").c_str()),
                                      ulm::CString((g_root + "/shared/").c_str()));
    ulm::CAppData::createScopes(ulm::CString("Ulmerin"), ulm::CString("Audio Plug-Ins"), ulm::CString("Bench"));
    ulm::CAppData* scope = ulm::CAppData::getLocal();
    if (ulm::CError* error = scope->writeSharedString(ulm::CString("made"), ulm::CString("x"), nullptr))
    {
        ulm::CError::print(error);
        std::exit(1);
    }
    ulm::CByteBuffer folderBytes;
    scope->getPrimaryFolder().toUtf8(folderBytes);
    const std::string folder(reinterpret_cast<const char*>(folderBytes.data()));

    ulm::CByteBuffer million;
    million.setSize(4 + 8 * 1000000u);
    std::fill(million.data(), million.data() + million.size(), uint8_t(0));
    const uint32_t n = 1000000;
    for (int i = 0; i < 4; ++i) million.data()[i] = uint8_t(n >> (8 * i));
    const ulm::CByteBuffer hostile = container(million);
    writeFile(folder + "million", hostile);

    ulm::CPresetBankList real;
    for (int b = 0; b < 100; ++b)
    {
        ulm::CAudioPresetBank* bank = real.addNew();
        bank->setName(ulm::CString(("Bank " + std::to_string(b)).c_str()));
        for (int p = 0; p < 20; ++p)
        {
            ulm::CAudioPreset* preset = bank->addPreset();
            preset->setName(ulm::CString(("Brc3:Preset " + std::to_string(p)).c_str()));
            for (int e = 0; e < 60; ++e)
                preset->findOrAddEntry(ulm::CString(("audio.modMain.param-" + std::to_string(e)).c_str()))
                    .assign("\x01\x00\x00\x00\x00\x00\x80\x3f", 8);
        }
    }
    ulm::CByteBuffer content;
    if (ulm::CError* error = ulm::CPresetStore::serialize(real, content))
    {
        ulm::CError::print(error);
        std::exit(1);
    }
    writeFile(folder + "real", container(content));

    for (const char* item : {"million", "real"})
    {
        resetPeak();
        const long before = statusKb("VmRSS");
        ulm::CPresetBankList banks;
        ulm::CError* error = ulm::CPresetStore::load(scope, ulm::CString(item), banks, true);
        const long after = statusKb("VmHWM");
        std::printf("store '%s': refused: %s, banks made: %d, peak resident memory +%ld KB\n", item,
                    error ? "yes" : "no", banks.count(), after - before);
        ulm::CError::release(error);
    }
    std::printf("(the million-bank store file takes %u bytes)\n", hostile.size());
}

void load(benchmark::State& state, const char* item)
{
    ulm::CAppData* scope = ulm::CAppData::getLocal();
    for (auto _ : state)
    {
        ulm::CPresetBankList banks;
        ulm::CError* error = ulm::CPresetStore::load(scope, ulm::CString(item), banks, true);
        benchmark::DoNotOptimize(banks.count());
        ulm::CError::release(error);
    }
}

void BM_MillionBankStore(benchmark::State& state)
{
    load(state, "million");
}
BENCHMARK(BM_MillionBankStore)->Unit(benchmark::kMicrosecond);

void BM_RealStore100x20(benchmark::State& state)
{
    load(state, "real");
}
BENCHMARK(BM_RealStore100x20)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    setUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ulm::CAppData::destroyScopes();
    std::filesystem::remove_all(g_root);
    return 0;
}
