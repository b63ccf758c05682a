// Store items for the preset controls' suites, written as the preset manager writes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "UI/CPresetStore.h"
#include "view_test_support.h"

namespace presettest {

using Names = std::vector<std::string>;

// Writes a store item of banks, each given as its name and its presets' names, in the maker scope with global,
// else the product's, naming sender as the writer.
inline void writeStore(const char* item, const std::vector<std::pair<const char*, Names>>& banks,
                       bool global = false, const void* sender = nullptr)
{
    ulm::CPresetBankList list;
    for (const auto& [name, presets] : banks)
    {
        ulm::CAudioPresetBank* bank = list.addNew();
        bank->setName(ulm::CString(name));
        for (const std::string& p : presets)
            bank->addPreset()->setName(ulm::CString(p.c_str()));
    }
    ulm::CError* e = ulm::CPresetStore::save(ulm::CPresetStore::scope(global), ulm::CString(item), list, sender);
    EXPECT_EQ(e, nullptr) << uitest::errorText(e);
    ulm::CError::release(e);
}

} // namespace presettest
