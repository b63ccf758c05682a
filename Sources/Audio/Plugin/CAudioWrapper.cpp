// Set-up of the plug-in core: construction, init and its steps, activation, editor size, teardown.
#include "Audio/CAudioWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Plugin/CAudioWrapperSupport.h"
#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/CStartup.h"
#include "Core/CWorkerThreadPool.h"
#include "Core/Rounding.h"
#include "Other/CParamInterfaceConnector.h"
#include "Platform/Clock.h"
#include "Platform/MessageThreadLoop.h"

namespace ulm {

using namespace wrapper;

namespace {

constexpr double kDefaultWidthUnits = 400.0;
constexpr double kDefaultHeightUnits = 300.0;
// Pool caches kept ready for audio threads, which never make their own.
constexpr int32_t kAudioThreadCaches = 4;

class CHostLoopLane;

// The module's message loop and the instances that use it.
struct SModuleLoop
{
    std::mutex mutex;
    int32_t users = 0;
    std::shared_ptr<platform::MessageThreadLoop> loop;
    // A loop whose last instance went on the loop's own thread, which cannot join itself: joined by the next
    // first instance or at unload.
    std::shared_ptr<platform::MessageThreadLoop> retired;
    // Attached host loops, earliest first; the first is the current main loop.
    std::vector<std::shared_ptr<CHostLoopLane>> lanes;
};

SModuleLoop& moduleLoop()
{
    static SModuleLoop s;
    return s;
}

void acquireModuleLoop()
{
    SModuleLoop& m = moduleLoop();
    std::shared_ptr<platform::MessageThreadLoop> old;
    {
        std::lock_guard guard(m.mutex);
        if (m.users++ > 0) return;
        if (m.retired && !m.retired->isLoopThread()) old = std::move(m.retired);
        m.loop = std::make_shared<platform::MessageThreadLoop>();
        if (!platform::currentMainLoop()) platform::setCurrentMainLoop(m.loop);
    }
    // Joined outside the mutex, before the last reference goes.
    if (old) old->shutdown();
    old.reset();
}

void releaseModuleLoop()
{
    SModuleLoop& m = moduleLoop();
    std::shared_ptr<platform::MessageThreadLoop> last;
    {
        std::lock_guard guard(m.mutex);
        if (--m.users > 0) return;
        if (platform::currentMainLoop() == m.loop) platform::setCurrentMainLoop(nullptr);
        last = std::move(m.loop);
        if (last && last->isLoopThread())
        {
            m.retired = std::move(last);
            return;
        }
    }
    // Joined outside the mutex (a task may be making an instance) and before the last reference goes: the
    // drain's tick may be holding the loop on its thread this moment.
    if (last) last->shutdown();
    last.reset();
}

// ---- host loop hand-over ----

// Where work posted for the main side goes while no loop of an editor is attached.
std::shared_ptr<platform::MainLoop> handOverTarget();

// The current main loop while a host loop is attached: posts queue here and one drain at a time runs them on the
// host loop, so that what is queued can be taken back without closing the host loop, which the editor's own tree
// keeps using. Timers and descriptor watches are the host loop's own.
class CHostLoopLane final : public platform::MainLoop, public std::enable_shared_from_this<CHostLoopLane>
{
public:
    explicit CHostLoopLane(std::shared_ptr<platform::MainLoop> host) : m_host(std::move(host)) {}

    const std::shared_ptr<platform::MainLoop>& host() const noexcept { return m_host; }

    int installTimer(double firstDelay, double period, platform::MainLoopTask callback,
                     platform::MainLoopTimerId& id) override
    {
        return m_host->installTimer(firstDelay, period, std::move(callback), id);
    }
    bool removeTimer(platform::MainLoopTimerId id) override { return m_host->removeTimer(id); }
    bool isLoopThread() const override { return m_host->isLoopThread(); }
    uint64_t now() const override { return m_host->now(); }
    int watchReadable(int fd, platform::MainLoopTask task) override
    {
        return m_host->watchReadable(fd, std::move(task));
    }
    bool unwatch(int fd) override { return m_host->unwatch(fd); }

    bool post(platform::MainLoopTask task) override
    {
        if (!task) return false;
        std::unique_lock lock(m_mutex);
        // Held while forwarding, so that a late post cannot overtake the work the close is moving on.
        if (m_closed)
        {
            std::shared_ptr<platform::MainLoop> target = handOverTarget();
            return target && target->post(std::move(task));
        }
        m_tasks.push_back(std::move(task));
        if (m_drainPosted) return true;
        m_drainPosted = true;
        lock.unlock();
        std::weak_ptr<CHostLoopLane> self = weak_from_this();
        if (!m_host->post([self] {
                if (std::shared_ptr<CHostLoopLane> lane = self.lock()) lane->drain();
            }))
        {
            // The host loop is closing: the work stays queued and moves on when the lane closes.
            lock.lock();
            m_drainPosted = false;
        }
        return true;
    }

    std::vector<platform::MainLoopTask> closeAndTakePending() override
    {
        std::lock_guard lock(m_mutex);
        return closeLocked();
    }

    // Moves what is queued, in order, to the loop current now; later posts follow it there.
    void closeAndHandOver()
    {
        std::lock_guard lock(m_mutex);
        CAudioWrapper::handOverPosts(closeLocked());
    }

private:
    // On the host loop: runs the work queued before it started, oldest first; what that work posts waits for
    // the next drain.
    void drain()
    {
        size_t count;
        {
            std::lock_guard lock(m_mutex);
            m_drainPosted = false;
            count = m_closed ? 0 : m_tasks.size();
        }
        for (size_t i = 0; i < count; ++i)
        {
            platform::MainLoopTask task;
            {
                std::lock_guard lock(m_mutex);
                if (m_closed || m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::vector<platform::MainLoopTask> closeLocked()
    {
        m_closed = true;
        std::vector<platform::MainLoopTask> tasks(std::make_move_iterator(m_tasks.begin()),
                                                  std::make_move_iterator(m_tasks.end()));
        m_tasks.clear();
        return tasks;
    }

    std::shared_ptr<platform::MainLoop> m_host;
    std::mutex m_mutex;
    std::deque<platform::MainLoopTask> m_tasks;
    bool m_closed = false;
    bool m_drainPosted = false;
};

std::shared_ptr<platform::MainLoop> handOverTarget()
{
    SModuleLoop& m = moduleLoop();
    std::lock_guard guard(m.mutex);
    if (!m.lanes.empty()) return m.lanes.front();
    return m.loop;
}

CError* stepError(CError* chain, int32_t line, const char* message, const CString& a1 = emptyString())
{
    return CError::create(chain, CString(kUnit), line, emptyString(), CString(message), a1);
}

} // namespace

// ---- listeners ----

CAudioWrapper::CProgramChangeListener::~CProgramChangeListener()
{
    detach();
}

void CAudioWrapper::CProgramChangeListener::onUpdate(const SUpdateInfo* info)
{
    CAudioWrapper* core = getOwner();
    if (!core || !info || info->sender == core || !core->m_active) return;
    core->onProgramChanged(info);
}

CAudioWrapper::CWinSizeParamListener::~CWinSizeParamListener()
{
    detach();
}

void CAudioWrapper::CWinSizeParamListener::onUpdate(const SUpdateInfo*)
{
    if (CAudioWrapper* core = getOwner()) core->applyWindowSizeParam();
}

// ---- construction and teardown ----

std::shared_ptr<platform::MainLoop> CAudioWrapper::getMessageLoop()
{
    SModuleLoop& m = moduleLoop();
    std::lock_guard guard(m.mutex);
    return m.loop;
}

// ---- host loop hand-over ----

bool CAudioWrapper::attachHostLoop(std::shared_ptr<platform::MainLoop> loop)
{
    if (!loop) return false;
    SModuleLoop& m = moduleLoop();
    std::lock_guard guard(m.mutex);
    for (const std::shared_ptr<CHostLoopLane>& lane : m.lanes)
        if (lane->host() == loop) return false;
    m.lanes.push_back(std::make_shared<CHostLoopLane>(std::move(loop)));
    if (m.lanes.size() == 1) platform::setCurrentMainLoop(m.lanes.front());
    return true;
}

void CAudioWrapper::detachHostLoop(const std::shared_ptr<platform::MainLoop>& loop)
{
    SModuleLoop& m = moduleLoop();
    std::shared_ptr<CHostLoopLane> gone;
    {
        std::lock_guard guard(m.mutex);
        auto it = std::find_if(m.lanes.begin(), m.lanes.end(),
                               [&](const std::shared_ptr<CHostLoopLane>& lane) { return lane->host() == loop; });
        if (it == m.lanes.end()) return;
        const bool wasCurrent = it == m.lanes.begin();
        gone = std::move(*it);
        m.lanes.erase(it);
        if (wasCurrent)
        {
            if (!m.lanes.empty())
                platform::setCurrentMainLoop(m.lanes.front());
            else
                platform::setCurrentMainLoop(m.loop);
        }
    }
    // Outside the module's mutex: moving the work on asks for the current loop.
    gone->closeAndHandOver();
}

void CAudioWrapper::scopeToMessageLoop(std::optional<platform::ScopedCurrentMainLoop>& scope)
{
    // The tree's timers and bridges must not live on an editor's loop, which closes with that editor.
    if (std::shared_ptr<platform::MainLoop> loop = getMessageLoop()) scope.emplace(std::move(loop));
}

bool CAudioWrapper::handOverPosts(std::vector<std::function<void()>> tasks)
{
    if (tasks.empty()) return true;
    std::shared_ptr<platform::MainLoop> target = handOverTarget();
    size_t dropped = 0;
    for (std::function<void()>& task : tasks)
        if (!task || !target || !target->post(std::move(task))) ++dropped;
    if (dropped == 0) return true;
    CConsole::printLog(CString("CAudioWrapper: ") + CString::fromInt(int64_t(dropped)) +
                       CString(" task(s) for the main thread were dropped"));
    return false;
}

CAudioWrapper::CAudioWrapper()
    : m_programListener(this), m_offlineLevelListener(this), m_forceOversamplingListener(this)
{
    acquireModuleLoop();
    // Each instance its own noise sequence.
    m_noise = seedDenormNoise(drawProcessSeed());
    std::optional<platform::ScopedCurrentMainLoop> scope;
    scopeToMessageLoop(scope);
    if (CError* error = onPluginCreate())
    {
        CError::log(error);
        CError::release(error);
    }
}

CAudioWrapper::~CAudioWrapper()
{
    teardown();
    onPluginDestroy();
    CWorkerThreadPool::deleteIdleThreads();
    releaseModuleLoop();
}

void CAudioWrapper::teardown()
{
    stopNoticeDrain();
    m_programListener.detach();
    m_offlineLevelListener.detach();
    m_forceOversamplingListener.detach();
    if (m_winSizeListener)
    {
        m_winSizeListener->detach();
        poolDelete(m_winSizeListener);
        m_winSizeListener = nullptr;
    }
    if (m_registry) m_registry->setRoutingObserver(nullptr);
    if (m_interfaceBase && m_interfaceBase->getDataProvider() == this) m_interfaceBase->setDataProvider(nullptr);
    if (m_extParams)
        for (int32_t i = 0; i < m_extParams->count(); ++i)
            if (CAudioExtParam* entry = m_extParams->entry(i)) entry->setHost(0, nullptr);
    for (CAudioProcessBase** process : {&m_mainProcess, &m_outputProcess})
        if (*process)
        {
            (*process)->disconnect();
            delete *process;
            *process = nullptr;
        }
    m_mainInput = nullptr;
    m_outputModule = nullptr;
    if (m_root)
    {
        m_root->destroy();
        m_root = nullptr;
    }
    m_project = m_plugin = nullptr;
    m_extParams = nullptr;
    m_registry = nullptr;
    m_env = nullptr;
    m_interfaceBase = nullptr;
    m_collector = nullptr;
    m_vizCollector = nullptr;
    m_ccTable = nullptr;
    m_hostParamMap.clear();
    if (m_context)
    {
        poolDelete(m_context);
        m_context = nullptr;
    }
    if (m_pool)
    {
        delete m_pool;
        m_pool = nullptr;
    }
    m_poolSlot = nullptr;
    for (CAudioParam** p : {&m_paramOversampling, &m_paramOffline, &m_paramLatencyChange, &m_paramBpm, &m_paramRec,
                            &m_paramTrackName, &m_paramBypass, &m_paramWindowSize, &m_paramInChannelNames,
                            &m_paramGroupNames, &m_paramInRouting, &m_paramGrouping, &m_paramOutRouting,
                            &m_paramMsPairs, &m_paramSidechain, &m_paramSidechainMute})
        *p = nullptr;
    m_initialised = false;
}

// ---- init ----

CError* CAudioWrapper::init()
{
    const uint64_t start = platform::monotonicRawNanos();
    // A retried init starts from nothing: what a failed attempt built goes first.
    teardown();
    std::optional<platform::ScopedCurrentMainLoop> scope;
    scopeToMessageLoop(scope);

    if (!getApplication())
        return stepError(nullptr, __LINE__, "@ulmstr_CAudioWrapper_init_NoApp No application object created.");
    if (CError* e = CApplication::initRootObject(m_root, emptyString()))
        return stepError(e, __LINE__, "");
    if (CError* e = createPluginObject()) return e;
    if (CError* e = readProjectAttributes()) return e;
    if (CError* e = findInstanceObjects()) return e;
    if (CError* e = createProcesses()) return e;
    bindOptionalParams();
    connectHost();
    m_initialised = true;

    char line[128];
    std::snprintf(line, sizeof line, "CAudioWrapper init time: %.4f s @ %.4f s",
                  double(platform::monotonicRawNanos() - start) * 1e-9, getSecondsSinceStart());
    CConsole::printLog(line);
    return nullptr;
}

CError* CAudioWrapper::createPluginObject()
{
    CObject* sharedAudio = nullptr;
    if (CError* e = m_root->findObjectChecked(sharedAudio, CString("shared::audio")))
        return stepError(e, __LINE__, "");
    CObject* created = nullptr;
    if (CError* e = m_root->createChild(created, sharedAudio->getAttrString("plugin-tag"), CString("plugin"), true,
                                        nullptr, nullptr))
        return stepError(e, __LINE__, "");
    if (CError* e = m_root->findObjectChecked(m_plugin, CString("plugin"))) return stepError(e, __LINE__, "");
    if (CError* e = m_root->findObjectChecked(m_project, CString("shared::project")))
        return stepError(e, __LINE__, "");
    return nullptr;
}

CError* CAudioWrapper::readProjectAttributes()
{
    m_productName = m_project->getAttrString("app-name");
    m_vendorName = m_project->getAttrString("app-vendor");
    if (m_productName.length() == 0)
        return stepError(nullptr, __LINE__, "@ulmstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty.");
    if (m_vendorName.length() == 0)
        return stepError(nullptr, __LINE__, "@ulmstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty.");
    m_internalChannelCount = m_project->getAttrInt("plugin-intchannel-count");
    if (m_internalChannelCount < 1 || m_internalChannelCount > kMaxChannels)
        return stepError(nullptr, __LINE__,
                         "@ulmstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' "
                         "attribute value.");
    m_groupCount = m_project->getAttrInt("plugin-group-count");
    if (m_groupCount < 1 || m_groupCount > kMaxGroups)
        return stepError(nullptr, __LINE__,
                         "@ulmstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute "
                         "value.");
    if (CError* e = acquirePluginCode()) return stepError(e, __LINE__, "");
    if (CError* e = parseVersion()) return stepError(e, __LINE__, "");
    m_tailLength = parseTail(m_project->getAttrString("plugin-tail"));
    return nullptr;
}

CError* CAudioWrapper::findInstanceObjects()
{
    if (CError* e = m_root->findObjectChecked(m_env, CString("plugin.audio-env"))) return stepError(e, __LINE__, "");
    if (CError* e = m_root->findObjectChecked(m_collector, CString("plugin.param-collector")))
        return stepError(e, __LINE__, "");
    if (CError* e = m_root->findObjectChecked(m_vizCollector, CString("plugin.viz-collector")))
        return stepError(e, __LINE__, "");
    if (CError* e = m_root->findObjectChecked(m_interfaceBase, CString("plugin.interface-base")))
        return stepError(e, __LINE__, "");
    if (CError* e = m_root->findObjectChecked(m_extParams, CString("plugin.ext-param-list")))
        return stepError(e, __LINE__, "");
    if (CError* e = m_root->findObjectChecked(m_ccTable, CString("plugin.cctable")))
        return stepError(e, __LINE__, "");
    if (CError* e = m_root->findObjectChecked(m_registry, CString("plugin.param-registry")))
        return stepError(e, __LINE__, "");

    m_pool = new CSampleBufferPool;
    m_context = poolNew<SAudioProcessContext>();
    m_context->root = m_root;
    m_context->pool = m_pool;
    m_context->collector = m_collector;
    m_context->env = m_env;
    m_context->vizCollector = m_vizCollector;
    m_poolSlot = m_pool->getSlot(0);
    return nullptr;
}

CError* CAudioWrapper::createProcesses()
{
    auto param = [this](const char* name) { return m_collector->findParam(CString(name)); };
    m_paramOversampling = param("plugin.modMain.host-oversampling-mode");
    m_paramOffline = param("plugin.modMain.host-offline");
    m_paramLatencyChange = param("plugin.modMain.host-latency-change");
    m_paramTrackName = param("plugin.modMain.host-track-name");
    m_paramBypass = param("plugin.modMain.bypass-enable");

    m_rtOversamplingMode = m_project->getAttrInt("auto-oversampling-rtmode");
    m_vizAlwaysActive = m_project->getAttrBool("is-viz-always-active");
    m_symmetricIO = m_project->getAttrBool("is-symmetric-io");
    m_useHostTempo = m_project->getAttrBool("use-host-bpm");
    if (m_useHostTempo)
    {
        m_hostTempo = -1.0;
        m_paramBpm = param("plugin.modMain.host-bpm");
    }
    m_useHostRecording = m_project->getAttrBool("use-host-recording");
    if (m_useHostRecording)
    {
        m_hostRecording = false;
        m_paramRec = param("plugin.modMain.host-rec");
    }

    for (int which = 0; which < 2; ++which)
    {
        const char* defPath = which == 0 ? "shared::audio.modMain" : "shared::audio.modOutput";
        CAudioProcessDefBase* definition = nullptr;
        if (CError* e = m_root->findObjectChecked(definition, CString(defPath))) return stepError(e, __LINE__, "");
        CString& path = which == 0 ? m_mainProcessPath : m_outputProcessPath;
        CAudioProcessBase*& process = which == 0 ? m_mainProcess : m_outputProcess;
        path = CString(which == 0 ? "plugin.modMain" : "plugin.modOutput");
        if (CError* e = CAudioProcessDefBase::createProcess(*definition, process, &path, m_context, 0, 0,
                                                            m_poolSlot, false, false))
            return stepError(e, __LINE__, "");
    }
    m_outputModule = dynamic_cast<CModOutput*>(m_outputProcess);
    if (!m_outputModule)
        return stepError(nullptr, __LINE__,
                         "@ulmstr_CAudioWrapper_init_InvalidOutProcessType Output process object "
                         "'shared::audio.modOutput' is not of required 'CModOutput' type.");
    return nullptr;
}

void CAudioWrapper::bindOptionalParams()
{
    auto param = [this](const char* name) { return m_collector->findParam(CString(name)); };
    m_paramWindowSize = param("plugin.modMain.main-window-size");
    updateEditorSize();
    m_useWindowResizing = m_project->getAttrBool("use-window-resizing");
    if (m_useWindowResizing)
    {
        applyWindowSizeParam();
        m_winSizeListener = poolNew<CWinSizeParamListener>(this);
        m_winSizeListener->attach(m_collector, CUpdateKey(static_cast<const void*>(m_paramWindowSize)));
    }

    m_sidechainEnabled = m_project->getAttrBool("use-sidechain");
    if (m_sidechainEnabled)
    {
        m_paramSidechain = param("plugin.modMain.io-params.sidechain");
        m_paramSidechainMute = param("plugin.modMain.io-params.sidechain-mute");
    }
    m_useRouting = m_project->getAttrBool("use-routing");
    m_useMidSide = m_useRouting && m_project->getAttrBool("use-mid-side");
    if (m_useRouting)
    {
        m_paramInChannelNames = param("plugin.modMain.io-params.in-channel-names");
        m_paramGroupNames = param("plugin.modMain.io-params.group-names");
        m_paramInRouting = param("plugin.modMain.io-params.in-routing");
        m_paramGrouping = param("plugin.modMain.io-params.grouping");
        m_paramOutRouting = param("plugin.modMain.io-params.out-routing");
        if (m_useMidSide) m_paramMsPairs = param("plugin.modMain.io-params.ms-pairs");
    }
    m_useDenormNoise = m_project->getAttrBool("use-denorm");
}

void CAudioWrapper::connectHost()
{
    m_registry->setRoutingObserver(this);

    m_mainInput = m_mainProcess->addPortConnection(0, 0);
    m_mainProcess->addOutputLink(m_outputProcess, 0, 0);

    for (int32_t i = 0; i < m_extParams->count(); ++i)
    {
        CAudioExtParam* entry = m_extParams->entry(i);
        if (!entry) continue;
        entry->setHost(uint32_t(i), this);
        if (CAudioParam* p = entry->getParam())
            m_hostParamMap[p].byKey[hostKey(entry->getGroup(), entry->getElement())] = uint32_t(i);
    }

    {
        platform::SpinLockGuard guard(m_env->spinLock);
        m_inputChannelCount = 1;
        m_outputChannelCount = 1;
        m_sidechainChannelCount = 0;
        m_layoutDirty = true;
    }
    m_outputModule->setHostOutput(1, m_outputFormat.is64, m_outputFormat.interleaved);
    applyOversamplingLevel(false);
}

CError* CAudioWrapper::acquirePluginCode()
{
    const CString& text = m_project->getAttrString("plugin-code");
    if (text.length() != 4)
        return stepError(nullptr, __LINE__,
                         "@ulmstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string "
                         "'%1'.",
                         text);
    uint32_t code = 0;
    for (int32_t i = 0; i < 4; ++i)
        code = (code << 8) | (text.at(i) & 0xFFu);
    m_pluginCode = code;
    return nullptr;
}

CError* CAudioWrapper::parseVersion()
{
    const CString& text = m_project->getAttrString("app-version");
    int32_t parts[3] = {};
    if (!parseVersionText(text, parts))
        return stepError(nullptr, __LINE__,
                         "@ulmstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in "
                         "string '%1'.",
                         text);
    m_versionMajor = parts[0];
    m_versionMinor = parts[1];
    m_versionPatch = parts[2];
    return nullptr;
}

// ---- activation ----

void CAudioWrapper::activate()
{
    if (!m_initialised || m_active) return;
    m_interfaceBase->setDataProvider(this);
    m_programListener.attach(m_registry, CUpdateKey(0));
    m_collector->activateSharedParams();
    startNoticeDrain();
    // A start may come on the host's processing thread, which reads no setting and makes no pool cache: the
    // offline level is read here and again when it is stored, and the host's audio threads (a host may run
    // blocks on several in turn) take pool caches made here and by every later top-up on the main side.
    m_offlineLevelListener.attach(CAppData::getGroup(), CString("oversampling-level"));
    m_forceOversamplingListener.attach(CAppData::getLocal(), CString("force-auto-oversampling"));
    readOfflineOversampling();
    CUlmMemAllocator::pool().prepareRealTime(kAudioThreadCaches);
    startProcessing();
    stopProcessing();
    m_active = true;
}

// ---- audio-thread notices ----

struct CAudioWrapper::SNoticeDrain : std::enable_shared_from_this<SNoticeDrain>
{
    void drain()
    {
        std::lock_guard guard(mutex);
        if (collector) collector->drainAudioNotices();
    }

    // One look at what the audio thread left; the next look comes sooner while there is work and later while
    // there is none.
    void tick();
    // Moves the timer to a new period (mutex held); idle periods keep to a grid of the loop's clock, so that
    // the idle drains of every instance on the loop share its wake-ups.
    void rearm(uint64_t periodNanos);

    std::mutex mutex;
    CAudioParamCollector* collector = nullptr; // null once the core goes
    std::weak_ptr<platform::MainLoop> loop;
    platform::MainLoopTimerId timer = 0;
    uint64_t period = 0;
};

namespace {

// The audio thread only fills the reserved queue (and gives lists back) and wakes nobody, as that would take
// a system call: the drain looks for itself, every 10 ms while there is work, backing off by doubling to a
// quarter of a second while there is none. A notice after a quiet spell waits at most that long.
constexpr uint64_t kBusyDrainNanos = 10'000'000;
constexpr uint64_t kIdleDrainNanos = 250'000'000;

} // namespace

void CAudioWrapper::SNoticeDrain::tick()
{
    bool busy = false;
    {
        std::lock_guard guard(mutex);
        if (!collector) return;
        // Host automation alone hands lists back without any main-side dispatch to free them.
        busy = collector->hasDeliveredLists();
        collector->freeDelivered();
        // And the pool blocks it took: what the lists freed above gave back comes first.
        busy = CUlmMemAllocator::pool().topUpReserves() || busy;
        busy = collector->hasAudioNotices() || busy;
        const uint64_t next = busy ? kBusyDrainNanos : std::min(period * 2, kIdleDrainNanos);
        if (next != period) rearm(next);
        if (!collector->hasAudioNotices()) return;
    }
    // The work belongs on the main loop in force: the host's while an editor is attached.
    std::shared_ptr<platform::MainLoop> current = platform::currentMainLoop();
    if (current && current != loop.lock() && current->post([self = shared_from_this()] { self->drain(); }))
        return;
    drain();
}

void CAudioWrapper::SNoticeDrain::rearm(uint64_t periodNanos)
{
    std::shared_ptr<platform::MainLoop> target = loop.lock();
    if (!target) return;
    uint64_t first = periodNanos;
    if (periodNanos == kIdleDrainNanos) first = periodNanos - target->now() % periodNanos;
    platform::MainLoopTimerId id = 0;
    // The timer holds the drain weakly: the drain's owner removes it, and a tick in flight finds it gone.
    std::weak_ptr<SNoticeDrain> weak = weak_from_this();
    auto callback = [weak] {
        if (std::shared_ptr<SNoticeDrain> self = weak.lock()) self->tick();
    };
    if (target->installTimer(double(first) * 1e-9, double(periodNanos) * 1e-9, std::move(callback), id) != 0)
        return; // keeps the timer it has
    if (timer) target->removeTimer(timer);
    timer = id;
    period = periodNanos;
}

std::shared_ptr<platform::MainLoop> CAudioWrapper::noticeDrainLoop()
{
    return getMessageLoop();
}

void CAudioWrapper::startNoticeDrain()
{
    std::shared_ptr<platform::MainLoop> loop = noticeDrainLoop();
    if (!loop || m_noticeDrain) return;
    auto drain = std::make_shared<SNoticeDrain>();
    drain->collector = m_collector;
    drain->loop = loop;
    {
        std::lock_guard guard(drain->mutex);
        drain->rearm(kBusyDrainNanos);
        if (!drain->timer) return;
    }
    m_noticeDrain = std::move(drain);
    m_collector->setAudioNoticeQueue(true);
}

std::unique_lock<std::mutex> CAudioWrapper::holdNoticeDrain()
{
    return m_noticeDrain ? std::unique_lock<std::mutex>(m_noticeDrain->mutex) : std::unique_lock<std::mutex>();
}

void CAudioWrapper::stopNoticeDrain()
{
    if (!m_noticeDrain) return;
    platform::MainLoopTimerId timer = 0;
    {
        std::lock_guard guard(m_noticeDrain->mutex);
        if (m_noticeDrain->collector) m_noticeDrain->collector->setAudioNoticeQueue(false);
        m_noticeDrain->collector = nullptr;
        timer = std::exchange(m_noticeDrain->timer, 0);
    }
    if (std::shared_ptr<platform::MainLoop> loop = m_noticeDrain->loop.lock()) loop->removeTimer(timer);
    m_noticeDrain.reset();
}

CObject* CAudioWrapper::getInterfaceBaseConnector() const
{
    return m_interfaceBase ? m_interfaceBase->getConnector() : nullptr;
}

// ---- editor size ----

double CAudioWrapper::getUiScale()
{
    return CAppData::getUiScale();
}

void CAudioWrapper::scaledEditorSize(double widthUnits, double heightUnits, int32_t& widthPx,
                                     int32_t& heightPx) const
{
    widthPx = roundToInt<int32_t>(widthUnits * m_uiScale);
    heightPx = roundToInt<int32_t>(heightUnits * m_uiScale);
    const int32_t minWidth = m_project ? m_project->getAttrInt("min-window-width") : 0;
    const int32_t minHeight = m_project ? m_project->getAttrInt("min-window-height") : 0;
    if (minWidth >= 1 && minHeight >= 1)
    {
        widthPx = std::max(widthPx, roundToInt<int32_t>(minWidth * m_uiScale));
        heightPx = std::max(heightPx, roundToInt<int32_t>(minHeight * m_uiScale));
    }
}

void CAudioWrapper::updateEditorSize()
{
    m_uiScale = getUiScale();
    double width = kDefaultWidthUnits, height = kDefaultHeightUnits;
    if (m_paramWindowSize)
    {
        CRegistryLock lock(m_paramWindowSize);
        if (isParamReady(m_paramWindowSize))
        {
            width = elementValue(m_paramWindowSize, 0);
            height = elementValue(m_paramWindowSize, 1);
        }
    }
    scaledEditorSize(width, height, m_editorWidth, m_editorHeight);
}

bool CAudioWrapper::applyWindowSizeParam()
{
    if (!m_useWindowResizing || !m_paramWindowSize) return false;
    int32_t width = 0, height = 0;
    {
        CRegistryLock lock(m_paramWindowSize);
        if (!isParamReady(m_paramWindowSize)) return false;
        scaledEditorSize(elementValue(m_paramWindowSize, 0), elementValue(m_paramWindowSize, 1), width, height);
    }
    if (width == m_editorWidth && height == m_editorHeight) return true;
    m_editorWidth = width;
    m_editorHeight = height;
    return m_active ? requestEditorResize(width, height) : true;
}

void CAudioWrapper::setEditorSize(int32_t widthPx, int32_t heightPx)
{
    if (!m_useWindowResizing || !m_paramWindowSize) return;
    CRegistryLock lock(m_paramWindowSize);
    if (!isParamReady(m_paramWindowSize) || m_paramWindowSize->values().dataType() != kParamDataFloat) return;
    const double values[2] = {roundHalfAway(widthPx / m_uiScale), roundHalfAway(heightPx / m_uiScale)};
    // The editor has this size already: the listener must not ask the host for it again, only for a size the
    // minimum or the rounding changed.
    scaledEditorSize(values[0], values[1], m_editorWidth, m_editorHeight);
    setFloatElements(m_paramWindowSize, 0, values, 2, this, &lock, {});
}

bool CAudioWrapper::getMinEditorSize(int32_t* widthPx, int32_t* heightPx) const
{
    const int32_t minWidth = m_project ? m_project->getAttrInt("min-window-width") : 0;
    const int32_t minHeight = m_project ? m_project->getAttrInt("min-window-height") : 0;
    if (minWidth < 1 || minHeight < 1) return false;
    if (widthPx) *widthPx = roundToInt<int32_t>(minWidth * m_uiScale);
    if (heightPx) *heightPx = roundToInt<int32_t>(minHeight * m_uiScale);
    return true;
}

bool CAudioWrapper::requestEditorResize(int32_t, int32_t)
{
    return false;
}

int64_t CAudioWrapper::findHostIndex(CAudioParam* param, int32_t group, int32_t element) const
{
    const SHostSlot* slot = m_hostParamMap.findValue(param);
    if (!slot) return -1;
    const uint32_t* index = slot->byKey.findValue(hostKey(group, element));
    return index ? int64_t(*index) : -1;
}

} // namespace ulm
