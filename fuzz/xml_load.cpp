// Loads arbitrary bytes as a compiled description, read in place from memory and copied from a file, makes an
// object from every template it held, and reads the bytes as a streamed string table. A malformed description
// must give an error, never a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CXMLData.h"
#include "fuzz_support.h"

namespace {

void release(ulm::CError* error)
{
    ulm::CError::release(error);
}

// A file of this process that holds the input: a description named by an absolute path is copied from it.
// Removed at exit.
char g_inputPath[] = "/tmp/fuzz_xml_load_XXXXXX";

const std::string& inputFile()
{
    static const std::string path = [] {
        const int fd = ::mkstemp(g_inputPath);
        if (fd < 0)
            return std::string();
        ::close(fd);
        std::atexit([] { ::unlink(g_inputPath); });
        return std::string(g_inputPath);
    }();
    return path;
}

bool writeInput(const uint8_t* data, size_t size)
{
    if (inputFile().empty())
        return false;
    const int fd = ::open(inputFile().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // A shared root keeps the trees writable, as after start-up.
    static const bool ready = [] {
        auto* shared = new ulm::CObject;
        shared->initRoot(nullptr);
        ulm::CObject::setSharedRoot(shared);
        return true;
    }();
    (void)ready;

    fuzzsupport::OneResource map("fuzz.xml", data, size);
    const ulm::CResourceMap* previous = ulm::CResourceMap::install(&map);
    auto* root = new ulm::CObject;
    root->initRoot(new ulm::CNotifyServerBase);
    release(ulm::loadXMLData(*root, ulm::CString("fuzz.xml"), true));

    std::vector<ulm::CString> templates;
    for (const auto& entry : root->getTemplates())
        templates.push_back(entry.key);
    for (const ulm::CString& name : templates)
    {
        ulm::CObject* made = nullptr;
        if (ulm::CError* error = root->addChild(made, name, ulm::CString("made"), true))
        {
            release(error);
            continue;
        }
        release(made->init());
        release(made->postInit());
        release(made->initChilds());
    }
    root->destroy();
    ulm::CResourceMap::install(previous);

    if (writeInput(data, size))
    {
        auto* copied = new ulm::CObject;
        copied->initRoot(new ulm::CNotifyServerBase);
        release(ulm::loadXMLData(*copied, ulm::CString(inputFile().c_str()), true));
        copied->destroy();
    }

    ulm::CMemoryReaderStatic stream(data, uint32_t(size));
    auto* table = new ulm::CXMLStringTable;
    release(ulm::readXMLStream(*table, stream));
    table->release();
    return 0;
}
