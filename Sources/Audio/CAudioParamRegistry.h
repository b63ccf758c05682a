// The parameters under one name prefix, treated as one preset. Here: what the parameters and the collector
// ask of a registry; presets, programs and banks build on it.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace ulm {

class CAudioParam;
struct SAudioParamChange;
struct SAudioParamChangeContext;

class CAudioParamRegistry : public CObject, public CUpdateNotifier
{
public:
    ~CAudioParamRegistry() override;

    // The "hierarchy" text followed by ".".
    const CString& getPrefix() const noexcept { return m_prefix; }
    void setPrefix(const CString& hierarchy);
    bool isEnumerated() const noexcept { return m_enumerated != 0; }
    bool isGlobalParamStorable() const noexcept { return m_globalStorable != 0; }
    // The parameter showing the current preset's name ("preset-name-param"), or null.
    CAudioParam* getPresetNameParam() const noexcept { return m_presetNameParam; }

    // Offered a parameter by the collector: true when the registry takes it.
    virtual bool bindParam(const CString& name, CAudioParam* param);
    // Once, when the collector is activated.
    virtual void activateInitialProgram();
    // The value of a parameter whose program registry this is changed: it selects a preset.
    virtual void onSelectorChanged(const SAudioParamChange& change, const SAudioParamChangeContext& context);

protected:
    CString m_prefix;
    uint8_t m_enumerated = 0;
    uint8_t m_globalStorable = 0;
    CAudioParam* m_presetNameParam = nullptr;
};

} // namespace ulm
