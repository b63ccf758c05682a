// "ui:button-ab": the A/B comparison switch. It shows which parameter set is current (captions ".labels.a" and
// ".labels.b", the current one in "Selection"), and a click asks "ui.plugin-control" to exchange the current
// values with the shadow set ("on-ab"). The state is mirrored in ".ui-param-ab-state" when there is one (a value
// from it only changes the display) and shown as the view state "b-state" on the button and on its copy button
// ("copy-button-path").
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include "UI/Controls/CButton.h"

namespace ulm {

class CPluginControl;

class CButtonAB : public CButton
{
public:
    CButtonAB();
    ~CButtonAB() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    // Finds the captions and shows the state.
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onRegisteredUIParamChanged(const SUIParamChange& change) override;
    // The captions move by one pixel while pushed.
    [[nodiscard]] CError* onPushStateChanged(bool pushed) override;
    // "copy-button-ready": the copy button exists now and gets the state.
    [[nodiscard]] virtual CError* onCopyButtonReady();

    // Shows isA; with act, a change is also written to the state parameter and sent as "on-ab".
    [[nodiscard]] CError* updateAB(bool isA, bool act);

    bool isA() const noexcept { return m_isA; }

protected:
    CTarget<CButton*> m_copyButton;
    bool m_isA = true;
    CView* m_labels = nullptr;
    CView* m_labelA = nullptr;
    CView* m_labelB = nullptr;
    CPluginControl* m_pluginControl = nullptr;
    int32_t m_abDeclaration = -1;
};

} // namespace ulm
