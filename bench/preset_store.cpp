// Loading and saving a user-bank store from application data: hostile store files (a million empty banks in
// 7.8 KB; 1,023 banks of 4,096 empty presets in 35 KB), real-sized stores (100 banks of 20 presets of 60 small
// entries; 100 banks of 20 presets shaped like this product's, 29 entries in 3.5 KB) and the worst stores within
// the caps (every preset and entry the caps allow with small entries up to the byte cap, in 16 banks of 1,024
// presets and in 1,024 banks of 16; the costliest in memory, with as many keys past a string's inline room as
// the cap of the banks' memory allows, in 16 and in 1,024 banks; the old worst stores, 1 MiB blocks or long keys
// or 65-byte blocks beside every entry, are over that cap now).
//
// Before the timed runs the program measures each store in a fresh process of its own (this program run again
// with "--measure <root> <item> <mode>"), so that no memory freed before is reused: one load (wall and processor
// time, how far it raises the peak resident memory above what the process held before and the process's peak
// in all, what it made); for the worst stores also, after a load, a save of a change, and a save of a change
// that must be applied to a store another writer changed meanwhile (the first bank renamed; or that and every
// preset, so that nothing of this writer's is taken over). A fresh process pays for first touching
// every page it takes; the timed runs that follow load again and again into memory already touched.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetStore.h"
#include "ui/costliest_store.h"

namespace {

using ulm::CPresetStore;

std::string g_root;

// ---- Store bytes, written directly so that making them costs this process little.

class Content
{
public:
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
    }
    void text(const std::string& s)
    {
        u32(uint32_t(s.size()));
        bytes += s;
    }
    void block(size_t n, char fill)
    {
        u32(uint32_t(n));
        bytes.append(n, fill);
    }
    std::string bytes;
};

struct Shape
{
    uint32_t banks;
    uint32_t presetsPerBank;
    uint32_t entriesPerPreset;
    uint32_t keyLength;   // keys are this long, distinct within a preset
    uint32_t blockBytes;  // each entry's block
    bool named = true;    // banks and presets have names, else empty ones
};

std::string keyOf(uint32_t i, uint32_t length)
{
    std::string key = "k" + std::to_string(i);
    key.resize(std::max<size_t>(length, key.size()), '.');
    return key;
}

std::string contentOf(const Shape& shape)
{
    Content c;
    c.u32(shape.banks);
    for (uint32_t b = 0; b < shape.banks; ++b)
    {
        c.text(shape.named ? "Bank " + std::to_string(b) : "");
        c.u32(shape.presetsPerBank);
        for (uint32_t p = 0; p < shape.presetsPerBank; ++p)
        {
            c.text(shape.named ? "Brc3:Preset " + std::to_string(p) : "");
            c.u32(shape.entriesPerPreset);
            for (uint32_t e = 0; e < shape.entriesPerPreset; ++e)
            {
                c.text(keyOf(e, shape.keyLength));
                c.block(shape.blockBytes, char(e));
            }
        }
    }
    return c.bytes;
}

std::string productPresetsContent()
{
    // 100 banks of 20 presets shaped like the factory bank's: 29 entries, keys of 10 to 40 characters, blocks
    // of 60 to 218 bytes.
    Content c;
    c.u32(100);
    for (int b = 0; b < 100; ++b)
    {
        c.text("Bank " + std::to_string(b));
        c.u32(20);
        for (int p = 0; p < 20; ++p)
        {
            c.text("Brc3:Preset " + std::to_string(p));
            c.u32(29);
            for (uint32_t e = 0; e < 29; ++e)
            {
                c.text(keyOf(e, 10 + (e * 7) % 31));
                c.block(60 + (e * 37) % 159, char(e + p));
            }
        }
    }
    return c.bytes;
}

void writeFile(const std::string& path, const std::string& content, uint32_t declared = 0)
{
    ulm::CWriteSeqBuffer out;
    if (ulm::CError* error = out.writeCompressedData(ulm::CByteBuffer(content.data(), uint32_t(content.size())),
                                                     ulm::kPresetStoreContainerId))
    {
        ulm::CError::print(error);
        std::exit(1);
    }
    ulm::CByteBuffer bytes;
    out.getContents(bytes);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::printf("  %-14s %9u bytes on disk, %9zu bytes of content\n", std::filesystem::path(path).filename().c_str(),
                bytes.size(), declared ? size_t(declared) : content.size());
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

void useRoot(const std::string& root)
{
    g_root = root;
    ulm::CSystem::setPreferencesRoots(ulm::CString((g_root + "/prefs/").c_str()),
                                      ulm::CString((g_root + "/shared/").c_str()));
    ulm::CAppData::createScopes(ulm::CString("Ulmerin"), ulm::CString("Audio Plug-Ins"), ulm::CString("Bench"));
}

std::string folderOf(ulm::CAppData* scope)
{
    ulm::CByteBuffer folderBytes;
    scope->getPrimaryFolder().toUtf8(folderBytes);
    return reinterpret_cast<const char*>(folderBytes.data());
}

const char* const kItems[] = {"million",         "empty-1023x4096", "real-100x20x60", "real-product",
                              "worst-16x1024",   "worst-1024x16",   "costliest-16",   "costliest-1024"};

void setUp()
{
    char pattern[] = "/tmp/ulm_bench_store_XXXXXX";
    if (!mkdtemp(pattern)) std::exit(1);
    useRoot(pattern);
    ulm::CAppData* scope = ulm::CAppData::getLocal();
    if (ulm::CError* error = scope->writeSharedString(ulm::CString("made"), ulm::CString("x"), nullptr))
    {
        ulm::CError::print(error);
        std::exit(1);
    }
    const std::string folder = folderOf(scope);
    std::printf("stores (caps: %u banks, %u presets, %u entries, %u bytes, %llu bytes of banks in memory):\n",
                CPresetStore::kMaxBanks, CPresetStore::kMaxPresets, CPresetStore::kMaxEntries,
                CPresetStore::kMaxContentBytes, static_cast<unsigned long long>(CPresetStore::kMaxBankMemory));
    {
        std::string million(4 + 8 * 1000000u, '\0');
        const uint32_t n = 1000000;
        std::memcpy(million.data(), &n, 4);
        writeFile(folder + "million", million);
    }
    writeFile(folder + "empty-1023x4096", contentOf({1023, 4096, 0, 0, 0, false}));
    writeFile(folder + "real-100x20x60", contentOf({100, 20, 60, 22, 8}));
    writeFile(folder + "real-product", productPresetsContent());
    // Small entries only, and the costliest entries, each in 16 and in 1,024 banks.
    for (const uint32_t banks : {16u, 1024u})
    {
        const std::string shape = std::to_string(banks) + "x" + std::to_string(CPresetStore::kMaxPresets / banks);
        writeFile(folder + "worst-" + shape, presettest::costliestStore(banks, "Bank 0", nullptr, 0));
        // The keys that take 16 banks to the cap of memory, less what 1,008 more banks take.
        writeFile(folder + "costliest-" + std::to_string(banks),
                  presettest::costliestStore(banks, "Bank 0", nullptr, banks == 16 ? 32000 : 29000));
    }
}

std::string firstLine(const ulm::CError* error)
{
    ulm::CByteBuffer utf8;
    ulm::CError::getText(error).toUtf8(utf8);
    std::string text(reinterpret_cast<const char*>(utf8.data()));
    return text.substr(0, text.find('\n'));
}

// Wall and processor time since start.
struct Clock
{
    Clock() { reset(); }
    void reset()
    {
        wall = std::chrono::steady_clock::now();
        cpu = cpuSeconds();
    }
    static double cpuSeconds()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    double wallSeconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
    double cpuSince() const { return cpuSeconds() - cpu; }

    std::chrono::steady_clock::time_point wall;
    double cpu = 0;
};

// peakKb: how far the peak rose above before; the process's peak in all beside it.
void report(const std::string& what, const Clock& clock, long peakKb, ulm::CError* error, int32_t banks)
{
    std::printf("  %-32s %7.1f ms wall %7.1f ms cpu  peak resident +%5.1f MB (%5.1f MB in all)  %d banks%s%s\n",
                what.c_str(), clock.wallSeconds() * 1000.0, clock.cpuSince() * 1000.0, double(peakKb) / 1024.0,
                double(statusKb("VmHWM")) / 1024.0, banks, error ? ": " : "", error ? firstLine(error).c_str() : "");
    std::fflush(stdout);
}

// In this fresh process: one load of item, as a preset list loads it; or, after that load, one save as the
// preset manager saves (mode "save": its last bank renamed; "rebase": the same after another writer renamed
// the first bank, so that the change is applied to that writer's store; "rebase-all": the same after another
// writer renamed the first bank and every preset, so that nothing of this writer's is taken over).
int measure(const std::string& root, const std::string& item, const std::string& mode)
{
    useRoot(root);
    ulm::CAppData* scope = ulm::CAppData::getLocal();
    const ulm::CString name(item.c_str());
    ulm::CPresetBankList banks;
    CPresetStore::SWriter writer;
    resetPeak();
    long before = statusKb("VmRSS");
    Clock clock;
    ulm::CError* error = CPresetStore::load(scope, name, banks, true, nullptr, &writer);
    if (mode == "load") report("load " + item, clock, statusKb("VmHWM") - before, error, banks.count());
    ulm::CError::release(error);
    if (mode == "load" || banks.isEmpty()) return 0;

    if (mode == "rebase" || mode == "rebase-all")
    {
        // Another process changes the store meanwhile: what it takes is not this one's.
        const pid_t pid = fork();
        if (pid == 0)
        {
            ulm::CAppDataLocal other(ulm::CString("Ulmerin"), ulm::CString("Audio Plug-Ins"), ulm::CString("Bench"));
            ulm::CPresetBankList theirs;
            CPresetStore::SWriter them;
            ulm::CError* e = CPresetStore::load(&other, name, theirs, true, nullptr, &them);
            if (!e)
            {
                theirs[0]->setName(ulm::CString("Theirs"));
                // The worst stores name their presets "Preset <n>": names as long keep them within the caps.
                if (mode == "rebase-all")
                    for (ulm::CAudioPresetBank* bank : theirs)
                        for (int32_t p = 0; p < bank->getPresetCount(); ++p)
                            bank->getPreset(p)->setName(ulm::CString("Theirs ") + ulm::CString::fromInt(p));
                e = CPresetStore::commit(&other, name, theirs, them, nullptr);
            }
            if (e) std::printf("  (the other writer failed: %s)\n", firstLine(e).c_str());
            _exit(e ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    banks[banks.count() - 1]->setName(ulm::CString("Mine"));
    resetPeak();
    before = statusKb("VmRSS");
    clock.reset();
    error = CPresetStore::commit(scope, name, banks, writer, nullptr);
    report(mode + " " + item + (writer.rebased ? " (rebased)" : ""), clock, statusKb("VmHWM") - before, error,
           banks.count());
    ulm::CError::release(error);
    return 0;
}

void load(benchmark::State& state, const char* item)
{
    ulm::CAppData* scope = ulm::CAppData::getLocal();
    for (auto _ : state)
    {
        ulm::CPresetBankList banks;
        ulm::CError* error = CPresetStore::load(scope, ulm::CString(item), banks, true);
        benchmark::DoNotOptimize(banks.count());
        ulm::CError::release(error);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--measure") == 0)
    {
        const int rc = measure(argv[2], argv[3], argv[4]);
        ulm::CAppData::destroyScopes();
        return rc;
    }
    setUp();
    std::printf("each in a fresh process: one load, and for the worst stores one save, and one save applied to "
                "another writer's change:\n");
    std::fflush(stdout);
    for (const char* item : kItems)
        for (const char* mode : {"load", "save", "rebase", "rebase-all"})
        {
            if (std::strcmp(mode, "load") != 0 && std::strncmp(item, "worst", 5) != 0 &&
                std::strncmp(item, "costliest", 9) != 0)
                continue;
            const pid_t pid = fork();
            if (pid == 0)
            {
                execl("/proc/self/exe", "bench_preset_store", "--measure", g_root.c_str(), item, mode, nullptr);
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
        }
    for (const char* item : kItems)
        benchmark::RegisterBenchmark(("BM_Load/" + std::string(item)).c_str(), load, item)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ulm::CAppData::destroyScopes();
    std::filesystem::remove_all(g_root);
    return 0;
}
