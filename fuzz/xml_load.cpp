// Loads arbitrary bytes as a compiled description, makes an object from every template it held, and reads the
// bytes as a streamed string table. A malformed description must give an error, never a crash.
#include <cstddef>
#include <cstdint>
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

    ulm::CMemoryReaderStatic stream(data, uint32_t(size));
    auto* table = new ulm::CXMLStringTable;
    release(ulm::readXMLStream(*table, stream));
    table->release();
    return 0;
}
