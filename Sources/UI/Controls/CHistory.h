// "ui:history": the editor's undo and redo control. It keeps no history: the interface client named by
// "interface-client" holds the editor's copy (entry labels, earliest first, and the current position) and
// announces it with "undo-history-changed". The control mirrors it into its value list ".history-list" (which
// the popup of ".button-select" shows, with "is-log-enabled") and into the disabled states of ".button-undo" and
// ".button-redo"; every move is one "set-undo-history-pos". Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CAudioInterfaceClient;
class CValueList;

class CHistory : public CView
{
public:
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CHistory();
    ~CHistory() override;

    // Finds the buttons and the list, binds the client and its "undo-history-changed".
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;
    // "index": the entry chosen in the popup list.
    [[nodiscard]] CError* onPopupResult(CAttributeMap& arguments) override;

    [[nodiscard]] virtual CError* onHistoryChange();
    [[nodiscard]] virtual CError* onRedoClicked();
    [[nodiscard]] virtual CError* onUndoClicked();

private:
    // Sends the position when it names an entry of the client's history.
    void moveTo(int64_t position);

    CView* m_undoButton = nullptr;
    CView* m_selectButton = nullptr;
    CView* m_redoButton = nullptr;
    CValueList* m_list = nullptr;
    CTarget<CAudioInterfaceClient*> m_client;
};

} // namespace ulm
