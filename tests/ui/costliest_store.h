// The user-bank store within the caps that costs the most memory, as bytes of store content: for the store
// suite's memory test and the store benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CPresetStore.h"

namespace presettest {

// A store at every cap: the caps' presets spread over banks banks, the caps' entries spread over the presets,
// blocks that fill the bytes up to the cap less room (each within a block's inline room), and longKeys keys one
// past a string's inline room, which take the banks' memory of 16 banks to its cap at 32,000 (an entry takes
// 176 bytes, 48 more for such a key; 1,024 banks take 0.13 MB more than 16). firstBank names the first bank; any
// name of 6 characters keeps the rest as it is. lastBank (when given) names an empty bank added last. Presets
// are named presetName and their number; any name of 7 characters keeps the rest as it is. Each preset's
// entries are in the order a preset writes them, as a store another writer saved holds them.
inline std::string costliestStore(uint32_t banks, const char* firstBank, const char* lastBank = nullptr,
                                  uint32_t longKeys = 32000, uint32_t room = 64, const char* presetName = "Preset ")
{
    const uint32_t presets = ulm::CPresetStore::kMaxPresets / banks;
    constexpr uint32_t kEntries = ulm::CPresetStore::kMaxEntries / ulm::CPresetStore::kMaxPresets;
    constexpr uint64_t kAll = ulm::CPresetStore::kMaxEntries;
    std::vector<std::string> keys;
    for (uint32_t e = 0; e < kEntries; ++e) keys.push_back("k" + std::to_string(e));
    std::sort(keys.begin(), keys.end());
    const auto make = [&](const char* first, const char* last, uint64_t fill) {
        std::string bytes;
        const auto u32 = [&](uint64_t v) {
            for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
        };
        const auto text = [&](const std::string& s) {
            u32(s.size());
            bytes += s;
        };
        u32(banks + (last ? 1 : 0));
        uint32_t entry = 0;
        for (uint32_t b = 0; b < banks; ++b)
        {
            text(b == 0 ? first : "Bank " + std::to_string(b));
            u32(presets);
            for (uint32_t p = 0; p < presets; ++p)
            {
                text(presetName + std::to_string(p));
                u32(kEntries);
                for (uint32_t e = 0; e < kEntries; ++e, ++entry)
                {
                    std::string key = keys[e];
                    if (entry < longKeys) key.resize(ulm::CString::kInlineBytes, '.');
                    text(key);
                    text(std::string(fill / kAll + (entry < fill % kAll), char('a' + e)));
                }
            }
        }
        if (last)
        {
            text(last);
            u32(0);
        }
        return bytes;
    };
    return make(firstBank, lastBank, ulm::CPresetStore::kMaxContentBytes - room - make("Bank 0", nullptr, 0).size());
}

} // namespace presettest
