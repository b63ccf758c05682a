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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Core/CAppData.h"
#include "Core/CError.h"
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

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc == 6 ? argv[5] : "";
    const bool wait = std::strcmp(mode, "load-wait") == 0;
    const bool load = wait || std::strcmp(mode, "load") == 0;
    if (argc != 5 && !load)
    {
        std::fprintf(stderr, "usage: store_writer <data root> <item> <prefix> <count> [load | load-wait]\n");
        return 2;
    }
    const std::string root = argv[1];
    ulm::CSystem::setPreferencesRoots(ulm::CString((root + "/prefs/").c_str()),
                                      ulm::CString((root + "/shared/").c_str()));
    ulm::CAppData::createScopes(ulm::CString("Ulmerin"), ulm::CString("Audio Plug-Ins"), ulm::CString("Store Test"));
    ulm::CAppData* scope = ulm::CAppData::getLocal();
    const ulm::CString item(argv[2]);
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
        banks.addNew()->setName(ulm::CString((std::string(argv[3]) + "-" + std::to_string(i)).c_str()));
        if (failed(ulm::CPresetStore::commit(scope, item, banks, writer, nullptr))) ++failures;
    }
    ulm::CAppData::destroyScopes();
    if (load) std::printf("peak-kb %ld\n", peakKb());
    return failures == 0 ? 0 : 1;
}
