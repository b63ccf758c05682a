// "ui:window-opener": creates pop-ups and other windows on request, one request per parent and template, and
// holds a request back while an object exists at the new window's path (the previous instance of the same
// pop-up still closing). A waiting request is dropped once it waited longer than "wait-timeout" seconds. While
// requests wait, a retry timer (from the template "interval-timer-tag", every "update-interval" seconds) and the
// main window's frames look at them again.
//
//     <ui:window-opener name="window-opener" interval-timer-tag="ui:interval-timer" update-interval="0.2"
//                       wait-timeout="5"/>
//
// Threads: the editor thread only; no lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttribute.h"
#include "Core/CObject.h"

namespace ulm {

class CView;

class CWindowOpener : public CObject
{
public:
    struct SOpenRequest
    {
        CString parentPath;
        CString templateTag;
        CString childName;
        CAttributeMap attributes;
        bool showErrors = false;
        // An object at this path holds the request back.
        CString windowPath;
        // Seconds since process start on the tree's clock, when made or renewed.
        double timeStamp = 0.0;
        double waitTimeout = 0.0;
        // Counts every making or renewal: a request renewed while a run handles it stays for the next pass.
        uint64_t serial = 0;
    };

    CWindowOpener() = default;
    ~CWindowOpener() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Stops following the main window's frames, then the base.
    void deinit() override;

    // Finds the request of the same parent and template (or appends one), sets it from the arguments and looks
    // at the queue at once.
    [[nodiscard]] CError* queueOpen(const CString& parentPath, const CString& templateTag, const CString& childName,
                                    const CAttributeMap& attributes, const CString& windowPath, bool showErrors);
    // Opens every request whose window path is free; keeps the others until their timeout.
    [[nodiscard]] virtual CError* onUpdateTimer();
    // The main window's frame: onUpdateTimer at most once per "update-interval".
    [[nodiscard]] virtual CError* onMainWindowRender();

    [[nodiscard]] CError* openWindow(const SOpenRequest& request);
    // Makes the retry timer while requests wait and destroys it when none do.
    [[nodiscard]] CError* updateRetryTimer();

    int32_t requestCount() const noexcept { return queue.count(); }
    const SOpenRequest* request(int32_t i) const noexcept { return queue[i]; }
    CObject* getRetryTimer() const noexcept { return retryTimer; }

private:
    double now() const;
    void followMainWindow(bool follow);

    CPtrArray<SOpenRequest> queue;
    CObject* retryTimer = nullptr;
    // The renderer whose "render" drives the retries, and when they last ran.
    CString renderSource;
    double lastRenderRetry = 0.0;
    bool isRunning = false;
    bool isRerunWanted = false;
    uint64_t nextSerial = 1;
};

} // namespace ulm
