// "ui:textview": the view that shows text: a label or message (one paragraph from "title"), a list of paragraphs,
// or the one-line field of an edit box. Its text engine (CTextWrapper) lays the paragraphs out at the window's
// visual scale; the view keeps the engine in step with its area, reports its content size to the layout, limits
// its height, scrolls, and paints bars, glyphs, arrows, highlights and the removal glyph.
//
// Units: CTextView.cpp (class, attributes, initialisation, tab groups, edit-box grants), CTextViewLayout.cpp
// (content size, scrolling, area updates, highlight rectangles), CTextViewPaint.cpp (paint preparation and
// painting), CTextViewInput.cpp (focus, keys, Tab navigation, the on-screen keyboard), CTextViewEditBox.cpp (the
// in-place edit box, copy and paste), CTextViewMouse.cpp (mouse, list results, sub-lists, removal, wheel) and
// CTextViewList.cpp (paragraphs from a dynamic list, a value list or the view's own children).
//
// Colour slots of the view's colour set: 0 paragraph hover, 1 paragraph select, 2 paragraph select-text, 3 text,
// 4 text colour 1 ("C1"), 5 text colour 2 ("C2"). A slot whose name is empty gives no colour.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"

namespace ulm {

class CColor;
class CDynList;
class CGlobalSettings;
class CImage;
class CImageLayer;
class CValueList;
struct SLayerDrawRecord;

// One glyph of a visible row as painted: its x range in window pixels, its pixel position and up to eight
// prepared layers.
struct TextGlyphDrawRecord
{
    static constexpr int32_t kMaxLayers = 8;

    double left = 0.0;
    double right = 0.0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t layerCount = 0;
    SLayerDrawRecord* layers[kMaxLayers] = {};
};

// One visible row as painted.
struct TextRowDrawRecord
{
    // The row's key in the engine's row lookup.
    double top = 0.0;
    // A row holding a rule keeps every glyph: the rule starts left of the visible area.
    bool hasRule = false;
    CArray<TextGlyphDrawRecord, 4> glyphs;
    // The row's paragraph opens a sub-list.
    bool hasArrow = false;
    int32_t arrowX = 0;
    int32_t arrowY = 0;
    SLayerDrawRecord* arrowRecord = nullptr;
};

class CTextView : public CView, public CTextWrapperOwner
{
public:
    // Colour slots.
    enum : int32_t
    {
        kSlotHover = 0,
        kSlotSelect = 1,
        kSlotSelectText = 2,
        kSlotText = 3,
        kSlotText1 = 4,
        kSlotText2 = 5,
        // Behind text selected for editing; without it the selection is inverted.
        kSlotTextSelect = 6,
        kSlotCount = 7
    };

    CTextView();
    ~CTextView() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;
    [[nodiscard]] CError* writeDebugXml(CObject* object, int32_t depth, const CPtrArray<CString>* extraLines) override;

    // ---- Attribute handlers
    [[nodiscard]] virtual CError* attrFontName(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsParagraphHoverable(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsParagraphSelectable(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsTextWrapped(CAttribute& value);
    [[nodiscard]] virtual CError* attrLineHeightModifier(CAttribute& value);
    [[nodiscard]] virtual CError* attrMaxTextHeight(CAttribute& value);
    [[nodiscard]] virtual CError* attrParagraphHoverColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrParagraphSelectColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrParagraphSelectTextColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextSelectColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrParagraphSpacing(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextAlignment(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextAlignmentV(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextColor1(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextColor2(CAttribute& value);
    [[nodiscard]] virtual CError* attrTitle(CAttribute& value);

    // ---- Input (CTextViewInput.cpp, CTextViewMouse.cpp)
    [[nodiscard]] CError* onBlur() override;
    [[nodiscard]] CError* onFocus(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onKeyPress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseTopExit() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseReleaseR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseWheel(CAttributeMap& arguments) override;
    // Moves the key focus to the next (or previous) shown and enabled member of the tab group.
    [[nodiscard]] CError* moveTabFocus(bool backwards);
    // Whether the pointer (view coordinates) is over the removal glyph of the hovered paragraph.
    void updateRemoveHover(double x, double y);
    // Closes an open sub-list, then opens the one item leads to; opened tells whether there was one.
    [[nodiscard]] CError* openSubList(int32_t item, bool& opened);
    // Rebuilds the paragraphs from the text source (CTextViewList.cpp).
    [[nodiscard]] CError* updateFromTextSource();

    // ---- Named events of the input side and the text sources
    [[nodiscard]] virtual CError* onAutoClick(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onCopy();
    [[nodiscard]] virtual CError* onCursorTimer();
    [[nodiscard]] virtual CError* onEditboxTextChanged(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onEditboxTimer();
    [[nodiscard]] virtual CError* onPaste();
    [[nodiscard]] virtual CError* onTextSourceUpdate();
    [[nodiscard]] virtual CError* onVirtualKeyboardPress(CAttributeMap& arguments);
    // Not bound: sends "text-changed" after an edit is committed; read-outs take the edited value here.
    [[nodiscard]] virtual CError* onTextChanged();

    // ---- Layout (CTextViewLayout.cpp)
    [[nodiscard]] CError* updateContentSize() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    [[nodiscard]] CError* updateScrollRatios();
    // The height the view grows to with its text before it scrolls (unscaled pixels; 1 or less: none).
    double heightLimit() const;
    // Scrolls the remembered selected paragraph into the middle; with onlyIfNeeded non-zero a paragraph at the
    // top stays where it is.
    [[nodiscard]] CError* scrollToSelection(double onlyIfNeeded);

    // ---- Painting (CTextViewPaint.cpp)
    bool preparePaint() override;
    void paint(CPaintContext& context) override;
    // Places the removal glyph over the hovered paragraph; prepares its record when prepare is set.
    void prepareRemoveGlyph(bool prepare);

    // ---- Operations other classes call
    // "change-key-focus" on the window with the view path and whether a tab moved the focus.
    [[nodiscard]] CError* requestKeyFocus(const CString& viewPath, bool isTab);
    // Asks whoever decides (with ask) or grants an edit box over a paragraph (-1: the selected one).
    [[nodiscard]] CError* checkEditBoxRename(int32_t paragraph, bool ask);
    void closeEditBox();
    // Makes the engine's selection valid again after the paragraphs changed.
    [[nodiscard]] CError* setSelectedParagraph(bool notify);
    // Keeps the selected paragraph in view for the next second of content updates and asks for one; for a
    // selection made by the program, which no click brought into view.
    void bringSelectionIntoView();

    // ---- CTextWrapperOwner
    double getTextLayoutScale() const override { return getVisualScale(); }
    void updateHighlightRects() override;
    void invalidateTextRect(const CViewRect& rect) override;
    void invalidateTextView() override { invalidate(); }
    void requestTextAreaUpdate() override;

    CTextWrapper* getTextWrapper() const noexcept { return m_engine; }
    const CString& getTitle() const noexcept { return m_title; }
    const CString& getTabGroupPath() const noexcept { return m_tabGroupPath; }
    bool isWrapped() const noexcept { return m_wrapped; }
    double getMaxTextHeight() const noexcept { return m_maxTextHeight; }
    int32_t getRememberedSelection() const noexcept { return m_rememberedSelection; }
    bool isEditBoxOnClick() const noexcept { return m_editBoxOnClick; }
    bool isEditBoxOnSingleClick() const noexcept { return m_editBoxOnSingleClick; }
    bool isEditBoxOnDoubleClick() const noexcept { return m_editBoxOnDoubleClick; }
    bool isEditBoxRequested() const noexcept { return m_editBoxRequested; }
    const CString& getEditBoxPath() const noexcept { return m_editBoxPath; }
    int32_t getEditedParagraph() const noexcept { return m_editedParagraph; }
    bool isPressed() const noexcept { return m_pressed; }
    bool isOverRemoveGlyph() const noexcept { return m_overRemoveGlyph; }
    bool hasEditDelayTimer() const noexcept { return m_editDelayTimer != nullptr; }
    bool showsNoItems() const noexcept { return m_showsNoItems; }
    int32_t getListId() const noexcept { return m_listId; }
    const CPtrArray<CString>& getSourceItems() const noexcept { return m_sourceItems; }
    int32_t getPendingEditParagraph() const noexcept { return m_pendingEditParagraph; }
    // Sub-rectangle indices: caret, hover bar, selected bar, selection 1..3.
    int32_t caretRegion() const noexcept { return m_caretRect; }
    int32_t hoverBarRegion() const noexcept { return m_hoverBarRect; }
    int32_t selectedBarRegion() const noexcept { return m_selectedBarRect; }
    int32_t selectionRegion(int32_t i) const noexcept { return m_selectionRect[i]; }
    const CPtrArray<TextRowDrawRecord>& getRowDrawCache() const noexcept { return m_rows; }
    // Removal glyph placement; width 0 while it is not shown.
    const CIntRect& getRemoveGlyphPlace() const noexcept { return m_removePlace; }

    // While the view holds the key focus it is being edited (the focus handling sets it).
    bool isEditing = false;
    // A mouse position waiting for the next paint preparation to update the hover (window pixels; 0, 0: none).
    double pendingHoverX = 0.0;
    double pendingHoverY = 0.0;
    // Asked by the focus handling: the on-screen keyboard opens at the next area update.
    bool keyboardRequested = false;

protected:
    // Connects the text source of a view without title: a dynamic list, else a value list, else the view's own
    // paragraph children.
    [[nodiscard]] virtual CError* connectTextSource();
    // Opens the granted edit box over the requested paragraph.
    [[nodiscard]] virtual CError* openEditBox();
    // Whether a paragraph opens a sub-list of the dynamic-list source.
    virtual bool opensSubList(int32_t paragraph);
    // The colour of a slot in the current state; null when its name is empty or there is no palette.
    const CColor* slotColor(int32_t slot) const;
    void setColorSlot(int32_t slot, CAttribute& value);

    CTextWrapper* m_engine = nullptr;
    // Drawn at the right end of rows that open a sub-list.
    CImageLayer* m_arrowLayer = nullptr;

private:
    bool virtualKeyboardOn();
    // The removal after a release on the glyph (value-list sources only).
    CError* removeHoveredParagraph(double x, double y);
    void deleteEditDelayTimer(bool fromItsTick);
    // The dynamic-list source, or null.
    CDynList* dynamicList();
    void queueAreaUpdate();
    void queueContentUpdate();
    // Prepares the glyphs of one visible row.
    void prepareRow(const TextRow& row, TextRowDrawRecord& record);

    // Settings
    int32_t m_paintRect = 1;
    int32_t m_caretRect = -1;
    int32_t m_hoverBarRect = -1;
    int32_t m_selectedBarRect = -1;
    int32_t m_selectionRect[3] = {-1, -1, -1};
    double m_disabledParagraphOpacity = 0.0;
    bool m_sendSameResult = false;
    bool m_updateWhenFocused = false;
    bool m_acceptEnter = false;
    bool m_editBoxOnClick = false;
    bool m_editBoxOnDoubleClick = false;
    bool m_editBoxOnSingleClick = false;
    bool m_selectAllOnFocus = false;
    bool m_keyboardAllowed = false;
    bool m_wrapped = false;
    int32_t m_maxParagraphLength = 0;
    double m_maxTextHeight = 0.0;
    // "max-window-height": the text's height is also limited to what leaves the whole window within this height
    // (unscaled pixels; 0 = no limit).
    double m_maxWindowHeight = 0.0;
    double m_lineHeightModifier = 0.0;
    CString m_fontName;
    CString m_title;
    CString m_separator;
    CString m_tabGroupPath;
    CTarget<CGlobalSettings*> m_globalSettings;
    CImage* m_removeGlyph = nullptr;

    // Focus and mouse
    CString m_textAtFocus;
    bool m_pressed = false;
    bool m_overRemoveGlyph = false;
    bool m_removeGlyphPressed = false;
    bool m_clickConsumed = false;
    CObject* m_editDelayTimer = nullptr;
    // What had taken the user elsewhere when the delayed rename was asked for (CKeyFocus::interruptions): any
    // press, field or window since overtakes it.
    uint64_t m_editDelayMark = 0;

    // Text source
    CTarget<CDynList*> m_dynList;
    CTarget<CValueList*> m_valueList;
    CPtrArray<CString> m_sourceItems;
    int32_t m_listId = 0;
    int32_t m_parentId = -1;
    int32_t m_parentItem = 0;
    bool m_hasDynList = false;
    bool m_showsNoItems = false;

    // Edit box
    CString m_editBoxPath;
    int32_t m_shownParagraph = -1;
    int32_t m_pendingEditParagraph = -1;
    int32_t m_editedParagraph = -1;
    bool m_editBoxRequested = false;
    int32_t m_rememberedSelection = -1;
    double m_scrollDeadline = 0.0;

    // Layout: what the engine was last given.
    uint32_t m_textAlignment = CTextWrapper::kAlignCenter;
    uint32_t m_topAligned = 1;
    double m_innerBorder[4] = {0.0, 0.0, 0.0, 0.0};
    double m_availableHeight = 0.0;
    double m_appliedTextHeight = 0.0;
    double m_appliedHeightLimit = 0.0;
    bool m_hasTextHighlights = false;

    // Paint caches: built by preparePaint on the main thread, read by paint on the paint threads.
    const CColor* m_hoverColor = nullptr;
    const CColor* m_selectColor = nullptr;
    const CColor* m_selectTextColor = nullptr;
    const CColor* m_textSelectColor = nullptr;
    int32_t m_paintSelected = -1;
    bool m_paintDisabled = false;
    CPtrArray<TextRowDrawRecord> m_rows;
    CIntRect m_removePlace;
    SLayerDrawRecord* m_removeRecord = nullptr;
};

} // namespace ulm
