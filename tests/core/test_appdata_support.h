// Helpers of the application-data and shared-attribute suites: a temporary data root with an injected
// preferences folder and a fake bundle folder, an embedded-resource map given in code, and item files.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "test_error_support.h"

namespace appdatatest {

using ulm::CByteBuffer;
using ulm::CString;

inline CString cs(const std::string& s)
{
    return CString(s.c_str());
}

inline CByteBuffer bytes(const std::string& s)
{
    return CByteBuffer(s.data(), uint32_t(s.size()));
}

inline std::string text(const CByteBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The whole text of an error (taken), empty for none.
inline std::string wholeMessage(ulm::CError* error)
{
    CString t;
    if (!ulm::CError::takeText(error, t, true)) return "";
    return ulm_test::utf8(t);
}

// One container with id holding contents, as an item file or an embedded default stores it.
inline std::string containerBytes(const std::string& contents, uint32_t id)
{
    ulm::CWriteSeqBuffer buffer;
    ulm::CError* error = buffer.writeCompressedData(bytes(contents), id);
    EXPECT_EQ(error, nullptr);
    ulm::CError::release(error);
    CByteBuffer out;
    buffer.getContents(out);
    return text(out);
}

// A stream string, the contents of a "dstr" item.
inline std::string streamString(const std::string& utf8)
{
    const uint32_t n = uint32_t(utf8.size());
    std::string out{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    return out + utf8;
}

// Embedded resources by name; installed for its life.
class ResourceMap : public ulm::CResourceMap
{
public:
    ResourceMap() : m_previous(install(this)) {}
    ~ResourceMap() override { install(m_previous); }

    bool find(const CString& name, ulm::SResourceData& out) const override
    {
        auto it = entries.find(ulm_test::utf8(name));
        if (it == entries.end()) return false;
        out.data = reinterpret_cast<const uint8_t*>(it->second.data());
        out.size = uint32_t(it->second.size());
        return true;
    }

    std::map<std::string, std::string> entries;

private:
    const ulm::CResourceMap* m_previous;
};

// A data root in a temporary folder: "prefs/" is the injected preferences folder, "plugins/" the folder
// holding the fake bundle. Restores the system's preferences folder afterwards.
struct AppDataRoot
{
    AppDataRoot()
    {
        prefs = temp.path() + "/prefs/";
        bundleParent = temp.path() + "/plugins/";
        std::filesystem::create_directories(prefs);
        std::filesystem::create_directories(bundleParent + "Brindlecrest 3.vst3/Contents");
        ulm::CSystem::setPreferencesRoots(cs(prefs), cs(temp.path() + "/shared"));
    }
    ~AppDataRoot() { ulm::CSystem::setPreferencesRoots(CString(), CString()); }

    // Scopes as the start-up builds them, looking at the fake bundle.
    ulm::CAppDataLocal makeLocal() const
    {
        return ulm::CAppDataLocal(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
    }
    void prepare(ulm::CAppData& scope) const { scope.setBundleFolder(cs(bundleParent)); }

    // Writes one container file at path (folders made as needed).
    static void putItem(const std::string& path, const std::string& contents, uint32_t id)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ulm::CFileWriter writer;
        ulm::CError* error = writer.open(cs(path), false);
        const std::string data = containerBytes(contents, id);
        if (!error) error = writer.write(data.data(), uint32_t(data.size()));
        if (!error) error = writer.close();
        EXPECT_EQ(error, nullptr);
        ulm::CError::release(error);
    }

    ulm_test::TempFolder temp;
    ulm_test::RecordingSink log;
    ResourceMap resources;
    std::string prefs;
    std::string bundleParent;
};

struct AppDataFixture : ::testing::Test, AppDataRoot
{
};

// The product scope's folder below the preferences folder, made, and the store item "banks" in it, held in
// containers with tag.
struct StoreFolderFixture : AppDataFixture
{
    explicit StoreFolderFixture(uint32_t tag) : tag(tag)
    {
        folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/";
        std::filesystem::create_directories(folder);
        item = folder + "banks";
    }
    // A product scope as the start-up builds it.
    std::unique_ptr<ulm::CAppData> scope() const
    {
        auto made = std::make_unique<ulm::CAppDataLocal>(CString("Ulmerin"), CString("Audio Plug-Ins"),
                                                         CString("Brindlecrest 3"));
        prepare(*made);
        return made;
    }
    // What a fresh scope reads from the store.
    std::string stored() const
    {
        CByteBuffer out;
        scope()->readItem(storeName, out, tag, true);
        return text(out);
    }
    // An update of the store that writes what it finds with suffix appended, running meanwhile (when given) as it
    // decides.
    ulm::CError* append(ulm::CAppData& to, const std::string& suffix, bool* asked = nullptr,
                        const std::function<void()>& meanwhile = nullptr) const
    {
        return to.updateItem(storeName, tag, nullptr, nullptr,
                             [&](const CByteBuffer& current, ulm::CError*, CByteBuffer& next) {
                                 if (asked) *asked = true;
                                 if (meanwhile) meanwhile();
                                 next = bytes(text(current) + suffix);
                                 return true;
                             });
    }
    // The names in folder, sorted.
    static std::vector<std::string> folderNames(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const CString storeName{"banks"};
    const uint32_t tag;
    std::string folder;
    std::string item;
};

// Runs check as a user who is not root (a child process that gives root up), or here when this is no root; true
// when it returned true.
inline bool runAsOrdinaryUser(const std::function<bool()>& check)
{
    if (::geteuid() != 0) return check();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0)
    {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace appdatatest
