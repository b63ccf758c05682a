// A second process for the user-bank store suite: a writer that, like a preset manager of another host, keeps
// its own copy of the banks and saves after each bank it adds, never reloading in between.
//   store_writer <data root> <item> <prefix> <count>
// adds the banks "<prefix>-0" .. "<prefix>-<count - 1>" to the product scope's item below the data root (as the
// suite's fixture sets it up), one save each. Exits 0 when every save was written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "UI/CPresetStore.h"

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: store_writer <data root> <item> <prefix> <count>\n");
        return 2;
    }
    const std::string root = argv[1];
    ulm::CSystem::setPreferencesRoots(ulm::CString((root + "/prefs/").c_str()),
                                      ulm::CString((root + "/shared/").c_str()));
    ulm::CAppData::createScopes(ulm::CString("Ulmerin"), ulm::CString("Audio Plug-Ins"), ulm::CString("Store Test"));
    const ulm::CString item(argv[2]);
    const int count = std::atoi(argv[4]);
    ulm::CPresetBankList banks;
    ulm::CPresetStore::SWriter writer;
    int failed = 0;
    for (int i = 0; i < count; ++i)
    {
        banks.addNew()->setName(ulm::CString((std::string(argv[3]) + "-" + std::to_string(i)).c_str()));
        if (ulm::CError* error = ulm::CPresetStore::commit(ulm::CAppData::getLocal(), item, banks, writer, nullptr))
        {
            // The reason, printed, shows in the suite's output beside the failed exit.
            ulm::CError::print(error);
            ulm::CError::release(error);
            ++failed;
        }
    }
    ulm::CAppData::destroyScopes();
    return failed == 0 ? 0 : 1;
}
