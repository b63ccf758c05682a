// A second process for the user-bank store suite: a writer that, like a preset manager of another host, keeps
// its own copy of the banks and saves after each bank it adds, never reloading in between.
//   store_writer <data root> <item> <prefix> <count> [load | load-wait]
// adds the banks "<prefix>-0" .. "<prefix>-<count - 1>" to the product scope's item below the data root (as the
// suite's fixture sets it up), one save each. With "load" the writer first loads the store, as a preset manager
// does when it opens, so that its saves start from what it loaded; without, its first save is applied to the
// store it finds. "load-wait" also writes "loaded" to standard output once loaded and waits for a line on
// standard input before it saves, so that another writer can change the store meanwhile. Both end by writing
// "peak-kb <n>", the most resident memory this process held, to standard output (the kernel's figure for a
// process spawned from a large one counts that one's memory too). Exits 0 when the load (if asked) read and
// every save was written.
//   store_writer <data root> <item> --list
// writes the names of the store's banks and of their presets to standard output, one a line.
//   store_writer <data root> <item> --hold
// updates the item (any bytes, "held" appended), holding its lock until told: writes "holding" to standard
// output once its update runs and waits there for a line on standard input. Exits 0 when the update was written.
// For trials of saves paused and killed at random: with STORE_PAUSE_MS=<n> in the environment each save pauses
// for a random 0 to n ms just before its rename; with STORE_REPORT=1 the writer adds one bank "<prefix>" and then
// the presets "<prefix>-0" .. to it, one save each (so that a trial of thousands of saves stays within the caps of
// a store), and writes "saved <name>" once the save of that bank or preset was reported done, and at the end
// "open-descriptors <n>", the descriptors it still holds (none a save left open counts).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CSystem.h"
#include "UI/CPresetStore.h"

namespace {

// Prints the reason, which shows in the suite's output beside the failed exit; true when there was one.
bool failed(ulm::CError* error)
{
    if (!error) return false;
    ulm::CError::print(error);
    ulm::CError::release(error);
    return true;
}

// The peak resident memory of this process image in KiB, -1 when the system does not tell.
long peakKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The descriptors this process holds open, -1 when the system does not tell.
int openDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count - 1; // the listing's own
}

int g_pauseMs = 0;

void pauseAtRandom(const char*)
{
    static std::minstd_rand random(unsigned(::getpid()) * 2654435761u);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, g_pauseMs)(random)));
}

// The bank of that name (a save applied to another writer's store may have moved it).
ulm::CAudioPresetBank* ownBank(ulm::CPresetBankList& banks, const char* name)
{
    for (ulm::CAudioPresetBank* bank : banks)
        if (bank->getName() == ulm::CString(name)) return bank;
    ulm::CAudioPresetBank* bank = banks.addNew();
    bank->setName(ulm::CString(name));
    return bank;
}

int holdUpdate(ulm::CAppData* scope, const ulm::CString& item)
{
    const auto update = [](const ulm::CByteBuffer& current, ulm::CError*, ulm::CByteBuffer& next) {
        std::printf("holding\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return false;
        next = current;
        next.append("held", 4);
        return true;
    };
    bool written = false;
    if (failed(scope->updateItem(item, ulm::kPresetStoreContainerId, nullptr, nullptr, update, &written))) return 1;
    return written ? 0 : 1;
}

int listBanks(ulm::CAppData* scope, const ulm::CString& item)
{
    ulm::CPresetBankList banks;
    if (failed(ulm::CPresetStore::load(scope, item, banks, true))) return 1;
    const auto print = [](const ulm::CString& name) {
        ulm::CByteBuffer text;
        name.toUtf8(text);
        std::printf("%s\n", reinterpret_cast<const char*>(text.data()));
    };
    for (const ulm::CAudioPresetBank* bank : banks)
    {
        print(bank->getName());
        for (int32_t i = 0; i < bank->getPresetCount(); ++i)
            print(bank->getPreset(i)->getName());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool list = argc == 4 && std::strcmp(argv[3], "--list") == 0;
    const bool hold = argc == 4 && std::strcmp(argv[3], "--hold") == 0;
    const char* mode = argc == 6 ? argv[5] : "";
    const bool wait = std::strcmp(mode, "load-wait") == 0;
    const bool load = wait || std::strcmp(mode, "load") == 0;
    if (argc != 5 && !load && !list && !hold)
    {
        std::fprintf(stderr, "usage: store_writer <data root> <item> <prefix> <count> [load | load-wait]\n"
                             "       store_writer <data root> <item> --list | --hold\n");
        return 2;
    }
    const std::string root = argv[1];
    ulm::CSystem::setPreferencesRoots(ulm::CString((root + "/prefs/").c_str()),
                                      ulm::CString((root + "/shared/").c_str()));
    ulm::CAppData::createScopes(ulm::CString("Ulmerin"), ulm::CString("Audio Plug-Ins"), ulm::CString("Store Test"));
    ulm::CAppData* scope = ulm::CAppData::getLocal();
    const ulm::CString item(argv[2]);
    if (list || hold)
    {
        const int status = list ? listBanks(scope, item) : holdUpdate(scope, item);
        ulm::CAppData::destroyScopes();
        return status;
    }
    ulm::SRewriteHooks hooks;
    if (const char* pause = std::getenv("STORE_PAUSE_MS"); pause && (g_pauseMs = std::atoi(pause)) > 0)
    {
        hooks.beforeRename = pauseAtRandom;
        ulm::setRewriteHooks(&hooks);
    }
    const char* reportEnv = std::getenv("STORE_REPORT");
    const bool report = reportEnv && std::strcmp(reportEnv, "1") == 0;
    const int count = std::atoi(argv[4]);
    ulm::CPresetBankList banks;
    ulm::CPresetStore::SWriter writer;
    int failures = 0;
    if (load && failed(ulm::CPresetStore::load(scope, item, banks, true, nullptr, &writer))) ++failures;
    if (wait)
    {
        std::printf("loaded\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) ++failures;
    }
    for (int i = 0; i < count; ++i)
    {
        std::string added = std::string(argv[3]) + "-" + std::to_string(i);
        if (!report)
            banks.addNew()->setName(ulm::CString(added.c_str()));
        else if (i == 0)
        {
            added = argv[3];
            banks.addNew()->setName(ulm::CString(argv[3]));
        }
        else
            ownBank(banks, argv[3])->addPreset()->setName(ulm::CString(added.c_str()));
        if (failed(ulm::CPresetStore::commit(scope, item, banks, writer, nullptr)))
            ++failures;
        else if (report)
        {
            std::printf("saved %s\n", added.c_str());
            std::fflush(stdout);
        }
    }
    ulm::setRewriteHooks(nullptr);
    ulm::CAppData::destroyScopes();
    if (load) std::printf("peak-kb %ld\n", peakKb());
    if (report) std::printf("open-descriptors %d\n", openDescriptors());
    return failures == 0 ? 0 : 1;
}
