// A module that builds the framework's start-up globals when it is loaded and tears them down when it is
// unloaded, like the plug-in. It writes every step and every log line to the file named by the environment
// variable ULM_STARTUP_TRACE, one line each: "build <row>", "teardown <row>", "log <line>".
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CBuildInfo.h"
#include "Core/CObject.h"
#include "Core/CConsole.h"
#include "Core/CStartup.h"
#include "Core/CUlmMemAllocator.h"
#include "ProductInfo.h"

#define ULM_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int g_fd = -1;

void writeLine(const char* a, const char* b)
{
    if (g_fd < 0)
        return;
    const size_t na = std::strlen(a), nb = std::strlen(b);
    char line[2048];
    if (na + nb + 2 > sizeof line)
        return;
    std::memcpy(line, a, na);
    line[na] = ' ';
    std::memcpy(line + na + 1, b, nb);
    line[na + nb + 1] = '\n';
    (void)!write(g_fd, line, na + nb + 2);
}

void trace(const char* phase, const char* row)
{
    writeLine(phase, row);
}

class TraceSink : public ulm::CConsole
{
public:
    void clear() override {}
    void print(const char* text) override { writeLine("log", text); }
};

// Built (and its destructor registered) before the start-up globals, so that it outlives their teardown.
struct TraceOutput
{
    TraceSink sink;

    TraceOutput()
    {
        if (const char* path = std::getenv("ULM_STARTUP_TRACE"))
            g_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ulm::CConsole::registerSink(&sink);
        ulm::setStartupTrace(trace);
    }
    ~TraceOutput()
    {
        writeLine("module", "unloaded");
        ulm::setStartupTrace(nullptr);
        ulm::CConsole::registerSink(nullptr);
        if (g_fd >= 0)
            close(g_fd);
        g_fd = -1;
    }
};

TraceOutput g_output;

// A library above the core fills a placeholder row before the start-up runs.
void buildFilledRow()
{
    writeLine("row", "filled build");
}

void teardownFilledRow()
{
    writeLine("row", "filled teardown");
}

ULM_STARTUP_FILL void fillRow()
{
    ulm::fillStartupRow("not-available marker", buildFilledRow, teardownFilledRow);
}

// The module initialiser.
const bool g_started = (ulm::initGlobals(ulm::getProductInfo()), true);

} // namespace

ULM_TEST_EXPORT uint64_t ulmTestDrawSeed()
{
    return ulm::drawProcessSeed();
}

// The UTF-8 form of a build-information value ("build:<key>"), an identity string ("identity:<index>") or an
// attribute of the shared "project" object ("project:<attribute>"), the folder of an application-data scope
// ("scope:<0 maker, 1 group, 2 product>"); "started": "yes" with an application whose shared description
// loaded.
ULM_TEST_EXPORT int ulmTestQuery(const char* what, char* out, int size)
{
    const ulm::CString* value = nullptr;
    if (std::strncmp(what, "build:", 6) == 0)
        value = &ulm::CBuildInfo::get(what + 6);
    else if (std::strncmp(what, "identity:", 9) == 0)
        value = &ulm::identityString(ulm::EIdentity(std::atoi(what + 9)));
    else if (std::strncmp(what, "scope:", 6) == 0)
    {
        const ulm::CAppData* scopes[] = {ulm::CAppData::getGlobal(), ulm::CAppData::getGroup(),
                                         ulm::CAppData::getLocal()};
        const int i = std::atoi(what + 6);
        if (i >= 0 && i < 3 && scopes[i])
            value = &scopes[i]->getFolder();
    }
    else if (std::strncmp(what, "project:", 8) == 0 && ulm::CObject::getSharedRoot())
    {
        const auto* numbers = ulm::CObject::getSharedRoot()->getChildNames().findValue(ulm::CString("project"));
        ulm::CObject* const* project = numbers ? numbers->findValue(0) : nullptr;
        if (project)
            value = &(*project)->getAttrString(what + 8);
    }
    const ulm::CString started(ulm::getApplication() && ulm::CApplication::isSharedObjectLoaded() ? "yes" : "no");
    if (std::strcmp(what, "started") == 0)
        value = &started;
    if (!value || size <= 0 || value->utf8Size() >= size_t(size))
        return 0;
    value->writeUtf8(reinterpret_cast<uint8_t*>(out));
    out[value->utf8Size()] = 0;
    return 1;
}

// Allocates and releases pool blocks of a few classes on the calling thread, so the thread gets a cache in
// this module's pool. Returns the number of blocks that came from the pool.
ULM_TEST_EXPORT int ulmTestUsePool()
{
    int pooled = 0;
    void* blocks[200];
    for (int i = 0; i < 200; ++i)
        blocks[i] = ulm::CUlmMemAllocator::allocate(size_t(16 + (i % 4) * 100));
    for (void* b : blocks)
        pooled += ulm::CUlmMemAllocator::pool().owningClass(b) >= 0 ? 1 : 0;
    for (void* b : blocks)
        ulm::CUlmMemAllocator::deallocate(b);
    return pooled;
}
