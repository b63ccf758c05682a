// Host parameters: the short, flat list of automatable parameters a host sees.
//
// "audio:ext-param" names one element of one group of a framework parameter, gives it a short name for the host
// (1 to 7 characters), converts its value to and from the normalised range 0..1 and to and from text through
// the converter of element 0, and reports changes made on the plug-in side to the host bridge.
//
//     <audio:ext-param name="ogain-a" ext-name="OGainA" param-collector="plugin.param-collector"
//                      param-name="plugin.modMain.modBrindlecrest.outgain2" group="0" element-index="0"/>
//
// "audio:ext-param-list" holds them as children; the order of the children is the host parameter id.
//
// Reporting: a host parameter listens to its parameter's changes. A change it made itself (setNormValue, the
// host's own automation) is not reported back; any other change of its element (editor, preset, undo, another
// host parameter) posts a deferred call of the bridge's performParamEdit, which the collector makes once the
// changer's outermost parameter lock is released, never on an audio thread. Nothing is reported before the
// plug-in core has set the bridge.
//
// Locks: every operation takes the bound parameter's lock for its whole duration; the update callback runs
// inside the changer's lock and takes none of its own. Host points on the audio thread are the exception: they
// take no lock the main side can hold (setNormValueFromAudio).
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamChange.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace ulm {

// A normalised value held into 0..1; NaN reads as 0.
inline double clampNorm(double v) noexcept
{
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

class CAudioExtParam;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamConverter;
class CAudioParamInfo;
class CRegistryLock;
struct SAudioParamUpdate;

class CAudioExtParam : public CObject
{
public:
    // Names longer than this fail init.
    static constexpr int32_t kMaxExtNameLength = 7;

    static CObject* create();
    CAudioExtParam();
    ~CAudioExtParam() override;

    // Binds to the collector ("param-collector") and its parameter ("param-name", created when missing), reads
    // "ext-name", "group" and "element-index", starts listening and reads the value. The bridge is cleared.
    [[nodiscard]] CError* init() override;
    // Stops listening.
    void deinit() override;

    // Host to framework: v clamped to 0..1 is stored and, when the parameter has its declaration, set as the
    // element's plain value (elements missing before it take their fallback values). A value that is not
    // finite changes nothing.
    void setNormValue(double normValue);
    // Audio thread, no lock and no heap call: a host point. v clamped to 0..1 goes at once into the parameter's
    // audio-side values (when the element is there already) and is kept for the main side, which a notice in the
    // collector's reserved queue calls to adopt it (one notice at a time, however many points come). A value
    // that is not finite changes nothing. A parameter with filters or a program registry takes setNormValue.
    void setNormValueFromAudio(double normValue) noexcept;
    // Main side: the latest audio-thread point is set as setNormValue sets a value, so that the main-side value,
    // listeners, the host's other parameters and what other parameters derive from it follow. Nothing happens
    // when it was adopted already; a point that came meanwhile asks for the next adoption.
    // A value set on the main side after the point (by the host or the plug-in side) is newer: that one stays.
    void adoptHostPoint();
    // Audio thread, before the main side's queued changes are taken: notes how far the main side has adopted.
    void noteAdoptedPoint() noexcept;
    // Audio thread, after those changes were delivered: a point the main side had not adopted when they were
    // taken is newer than any echo of an adoption among them, so it stands on the audio side again; and its
    // adoption is asked for again when no call is on its way (a full queue refused the last one).
    void holdLatestPoint() noexcept;
    // The element's fallback value, normalised; 0.5 without declaration.
    double getDefaultNormValue();
    // The converter's unit label ("dB"); empty without declaration.
    CString getUnitLabel();
    // The host's text of a normalised value (clamped to 0..1 first; one that is not finite is no value, and
    // the stored one is written instead); empty without declaration.
    CString normValueToText(double normValue);
    // The text of the stored normalised value.
    CString getValueText();
    // The normalised value of a text; a text the converter does not read gives the element's fallback value.
    // 0.5 without declaration. ok (may be null) tells whether the converter read the text.
    double textToNormValue(const CString& text, bool* ok = nullptr);

    // Framework to host: called by the collector's notifier for every change of the parameter, inside the
    // changer's parameter lock.
    virtual void onUpdate(const SAudioParamUpdate& update);

    // Set by the plug-in core: the host parameter id and the bridge to report to. From then on plug-in side
    // changes are reported.
    void setHost(uint32_t hostIndex, CAudioExtParamHostBridge* bridge);

    // Inspection. The normalised value is read under the parameter lock.
    double getNormValue();
    const CString& getExtName() const noexcept { return m_extName; }
    int32_t getGroup() const noexcept { return m_group; }
    int32_t getElement() const noexcept { return m_element; }
    uint32_t getHostIndex() const noexcept { return m_hostIndex; }
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    CAudioParam* getParam() const noexcept { return m_param; }

private:
    class CListener : public COwnedUpdateListener<CAudioExtParam>
    {
    public:
        using COwnedUpdateListener<CAudioExtParam>::COwnedUpdateListener;
        void onUpdate(const SUpdateInfo* info) override;
    };
    // The collector's call that brings an audio-thread point to the main side: adoptHostPoint.
    void adoptCall(uint32_t, double) { adoptHostPoint(); }
    // Stores v (finite, clamped) and sets the element from it, parameter lock held; standingPoints: the count
    // of standing points an adoption read before the value (null for any other change).
    void applyNormValue(double normValue, CRegistryLock& lock, const uint32_t* standingPoints = nullptr);
    // Audio thread: the point's plain value into the element of the audio-side values, when it is there;
    // onlyWhenDiffers leaves an element that holds it alone. Whether the element holds it now.
    bool applyPointToAudioSide(double norm, bool onlyWhenDiffers) noexcept;
    // Posts the adoption unless one is on its way.
    void requestAdoption(double norm) noexcept;
    // The change of this host parameter's element to values (one element of that format), made by it.
    SAudioParamChange elementChange(const SAudioParamFormat& format, const double* values) const noexcept;

    // The declaration and the converter of element 0, or null (then info is null too). Parameter lock held.
    const CAudioParamConverter* converter(const CAudioParamInfo*& info) const;
    // The element's value by the value rule: 0 before the value set has its format, the stored value, else
    // fallback element e, else fallback element 0. Parameter lock held.
    double elementValue() const;
    // Fallback element e, else fallback element 0; 0 without fallback values. Parameter lock held.
    double fallbackValue() const;
    // Reads the normalised value from the element and, with a bridge, posts its report. Parameter lock held.
    void refresh(bool onlyWhenChanged = false);

    CListener m_listener{this};
    int32_t m_group = 0;
    int32_t m_element = 0;
    CString m_extName;
    CAudioParamCollector* m_collector = nullptr;
    CAudioParam* m_param = nullptr;
    uint32_t m_hostIndex = 0;
    CAudioExtParamHostBridge* m_bridge = nullptr;
    double m_normValue = 0.0;
    COwnerCall<CAudioExtParam, &CAudioExtParam::adoptCall> m_adoptCall{this};
    std::atomic<double> m_audioNormValue{0.0}; // the latest point, or a newer main-side value
    std::atomic<uint32_t> m_pointCount{0};     // audio-thread points so far (written there only)
    std::atomic<uint32_t> m_adoptedCount{0};   // the point count the main side adopted last
    // Points that went into the audio-side values (written there only): an adoption that read an older count is
    // overtaken. This host parameter's own: another one's points are held on the audio side by its own hold.
    std::atomic<uint32_t> m_standingPoints{0};
    uint32_t m_adoptedAtTake = 0;              // audio thread: m_adoptedCount before the changes were taken
    std::atomic<bool> m_adoptPending{false};   // a notice to adopt it is queued
};

class CAudioExtParamList : public CObject
{
public:
    static CObject* create();

    // A child that is a host parameter joins the entries at the end; others are ignored.
    [[nodiscard]] CError* onChildAdded(CObject* child) override;
    // A host parameter child leaves the entries (the later ones move up), then the base removes it.
    void removeChild(CObject* child) override;

    int32_t count() const noexcept { return m_entries.count(); }
    // Entry i (host id i), or null outside the list.
    CAudioExtParam* entry(int32_t i) const noexcept
    {
        return i >= 0 && i < m_entries.count() ? m_entries[i] : nullptr;
    }

private:
    CArray<CAudioExtParam*, 8> m_entries; // children of this list, not owned
};

} // namespace ulm
