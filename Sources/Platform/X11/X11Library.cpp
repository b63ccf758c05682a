#include "Platform/X11/X11Library.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <vector>

namespace ulm::platform::x11 {

namespace {

// Opens one library and resolves symbols from it; the first failure is kept as text.
struct Loader
{
    void* handle = nullptr;
    std::string error;

    // An opened library joins handles, to be closed with the table.
    Loader(const std::string& name, std::vector<void*>& handles)
    {
        handle = name.empty() ? nullptr : ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            handles.push_back(handle);
        else
        {
            const char* why = ::dlerror();
            error = why ? why : (name.empty() ? "no library name" : "cannot open " + name);
        }
    }

    template<class T>
    void resolve(T& to, const char* symbol)
    {
        if (!handle)
            return;
        to = reinterpret_cast<T>(::dlsym(handle, symbol));
        if (!to && error.empty())
            error = std::string("missing symbol ") + symbol;
    }

    bool ok() const { return handle && error.empty(); }
};


// Fills api from the libraries of names; the handles that opened are added to handles.
void fill(Api& api, const LibraryNames& names, std::vector<void*>& handles)
{
    Loader xcb(names.xcb, handles);
#define ULM_X11_LOAD(name) xcb.resolve(api.name, #name);
    ULM_X11_CORE_FUNCTIONS(ULM_X11_LOAD)
#undef ULM_X11_LOAD
    api.core = xcb.ok();
    api.coreError = xcb.error;
    if (!api.core)
        return; // the extension libraries need libxcb's symbols anyway

    Loader shm(names.shm, handles);
#define ULM_X11_LOAD(name) shm.resolve(api.name, #name);
    ULM_X11_SHM_FUNCTIONS(ULM_X11_LOAD)
#undef ULM_X11_LOAD
    shm.resolve(api.shmId, "xcb_shm_id");
    api.shm = shm.ok();
    api.shmError = shm.error;

    Loader randr(names.randr, handles);
#define ULM_X11_LOAD(name) randr.resolve(api.name, #name);
    ULM_X11_RANDR_FUNCTIONS(ULM_X11_LOAD)
#undef ULM_X11_LOAD
    randr.resolve(api.randrId, "xcb_randr_id");
    api.randr = randr.ok();
    api.randrError = randr.error;

    Loader xkb(names.xkb, handles), common(names.xkbcommon, handles), commonX11(names.xkbcommonX11, handles);
#define ULM_X11_LOAD(name) xkb.resolve(api.name, #name);
    ULM_X11_XKB_FUNCTIONS(ULM_X11_LOAD)
#undef ULM_X11_LOAD
    xkb.resolve(api.xkbId, "xcb_xkb_id");
#define ULM_X11_LOAD(name) common.resolve(api.name, #name);
    ULM_X11_XKBCOMMON_FUNCTIONS(ULM_X11_LOAD)
#undef ULM_X11_LOAD
#define ULM_X11_LOAD(name) commonX11.resolve(api.name, #name);
    ULM_X11_XKBCOMMON_X11_FUNCTIONS(ULM_X11_LOAD)
#undef ULM_X11_LOAD
    api.keys = xkb.ok() && common.ok() && commonX11.ok();
    api.keysError = !xkb.ok() ? xkb.error : !common.ok() ? common.error : commonX11.error;
}

struct Entry
{
    LibraryNames names;
    Api api;
    std::vector<void*> handles;

    // At the module's unload: nothing of it calls into X any more.
    ~Entry()
    {
        for (auto it = handles.rbegin(); it != handles.rend(); ++it)
            ::dlclose(*it);
    }
};

} // namespace

const Api& loadApi(const LibraryNames& names)
{
    // One table per set of names, kept while the module is loaded.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<Entry>> entries;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : entries)
        if (entry->names == names)
            return entry->api;
    auto entry = std::make_unique<Entry>();
    entry->names = names;
    fill(entry->api, names, entry->handles);
    entries.push_back(std::move(entry));
    return entries.back()->api;
}

} // namespace ulm::platform::x11
