// "ui:ui-param": the binding of an object's input to one parameter element. A child of a parameter-bound object
// (a CUIParamUpdateHandler); on init it registers into the declaration of its parent whose name is "." followed
// by its own name.
//
// Partial for now: there is no parameter bridge yet, so it holds the raw value itself. setRawData stores the
// value and reports the change later, from the main loop, as the echo of a real parameter arrives after the
// call; receiveRawData is that arrival (a preset, an undo step). Edit gestures nest and are kept in a log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CObject.h"

namespace ulm {

class CUIParamUpdateHandler;

class CUIParam : public CObject
{
public:
    static CObject* create();

    CUIParam();
    ~CUIParam() override;

    // Registers into the parent handler's declaration of this name, when there is one.
    [[nodiscard]] CError* init() override;
    // Leaves the declaration it registered into.
    void deinit() override;

    // The raw value of element offset (sub-index subIndex) into out; false, out untouched, when unbound or out
    // of range (this stand-in holds one element).
    bool getStateText(uint32_t elementOffset, uint32_t subIndex, CByteBuffer& out) const;
    // Stores the value; the change is reported from the main loop, never inside this call. An error when the
    // report could not be queued (the value is stored all the same).
    [[nodiscard]] CError* setRawData(uint32_t elementOffset, uint32_t subIndex, const CByteBuffer& bytes);
    // A value arriving from the parameter side: stored and reported now.
    [[nodiscard]] CError* receiveRawData(const CByteBuffer& bytes);

    // Edit gestures: nested; the outermost begin and end delimit one undo step.
    void beginEdit(int32_t mode, int32_t index, const std::vector<uint32_t>* elements, uint32_t flags);
    void endEdit(bool cancel);
    int32_t getEditNesting() const noexcept { return m_editNesting; }
    // "begin", "raw", "end" (and "cancel") in call order.
    const std::vector<std::string>& getEditLog() const noexcept { return m_editLog; }
    void clearEditLog() { m_editLog.clear(); }

    bool isBound() const noexcept { return m_handler != nullptr; }
    const CByteBuffer& getRawValue() const noexcept { return m_raw; }

private:
    // "value-changed" to the listeners, then the handler's change dispatch.
    [[nodiscard]] CError* reportChange();

    CByteBuffer m_raw;
    CUIParamUpdateHandler* m_handler = nullptr;
    int32_t m_declaration = -1;
    int32_t m_editNesting = 0;
    std::vector<std::string> m_editLog;
    // Queued reports hold it weakly: a report of a parameter already gone does nothing.
    std::shared_ptr<CUIParam*> m_alive;
};

} // namespace ulm
