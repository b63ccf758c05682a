// The text view's paragraphs from a text source: the object named by "text-source", a dynamic list (items per
// list id, with sub-lists, a selected item and a flag per item) or a value list; without either, the texts of
// the view's own paragraph children. Item texts are outside text and are never expanded.
#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Other/CImageSet.h"
#include "UI/CDynList.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/Resources/CImageSetObject.h"

namespace ulm {

namespace {

// Chooses where the view's paragraphs come from and copies their texts into the text engine.
// connectTextSource tries a dynamic list, then a value list, then the child texts. Both list kinds
// register the text-source-update event and fill through updateFromTextSource, which also serves
// later updates. m_hasDynList records the choice, while m_listId and m_sourceItems keep what the
// mouse code needs to open sub-lists and report a pick.
constexpr const char* kUnit = "UI/CTextView";

// The item text cut before the last occurrence of the separator.
CString cutAtSeparator(const CString& text, const CString& separator)
{
    if (separator.isEmpty())
        return text;
    const int32_t at = text.findLast(separator);
    // With the separator "/", "Keys/Soft/07" gives "Keys/Soft"; a text without the separator stays
    // whole.
    return at < 0 ? text : text.mid(0, at);
}

} // namespace

CDynList* CTextView::dynamicList()
{
    // Resolved again on each call, so the result can be null even when m_hasDynList is set and
    // callers must test it.
    return m_hasDynList ? m_dynList.resolve() : nullptr;
}

CError* CTextView::connectTextSource()
{
    const CString& fullName = getFullName();
    if (!m_engine)
        return nullptr;
    // The child text fallback below just appends, so paragraphs of an earlier connect have to go
    // first.
    m_engine->clearParagraphs();

    const CString source("text-source");
    const CString update("text-source-update");
    m_dynList.init(this, CString(), CString(), nullptr, source);
    m_hasDynList = m_dynList.resolve() != nullptr;
    if (m_hasDynList)
    {
        // Both values must be read before updateFromTextSource, which turns the pair into the list
        // id.
        m_parentId = getAttrInt("dynamic-list-parent-id");
        m_parentItem = getAttrInt("dynamic-list-parent-item");
        m_dynList.addEventHandler(CString("dynamic-list-updated"), update);
        CImage* arrow = CImageSetObject::findImage(CString("shared::is.button"), CString("DynListArrow"), false);
        // Without this layer rows that open a sub-list are drawn without an arrow.
        m_arrowLayer = arrow && arrow->layers.count() > 0 ? arrow->layers[0] : nullptr;
        if (CError* error = updateFromTextSource())
            return ULM_ERROR_PASS(error, kUnit, fullName);
        return nullptr;
    }
    m_dynList.reset();

    m_valueList.init(this, CString(), CString(), nullptr, source);
    m_valueList.isRequired = getAttrBool("is-text-source-forced");
    m_valueList.addEventHandler(CString("values-changed"), update);
    if (m_valueList.resolve())
    {
        if (CError* error = updateFromTextSource())
            return ULM_ERROR_PASS(error, kUnit, fullName);
        return nullptr;
    }
    CPtrArray<CString> texts;
    CValueList::collectChildTexts(this, texts);
    // This path bypasses updateFromTextSource, so m_sourceItems is not filled and is-disabled is
    // not touched.
    for (int32_t i = 0; i < texts.count(); ++i)
        m_engine->addParagraph(*texts[i]);
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::updateFromTextSource()
{
    const CString& fullName = getFullName();
    if (!m_engine)
        return nullptr;
    m_showsNoItems = false;
    CPtrArray<CString> texts;
    // Stays -1 for value lists, which leaves the engine's active paragraph alone.
    int32_t active = -1;

    if (CDynList* list = dynamicList())
    {
        m_listId = list->getSubListId(m_parentId, m_parentItem);
        m_sourceItems.clear();
        // The item map is emptied before buildList, so the rebuild does not start from entries of
        // the previous one.
        list->itemMap(m_listId).clear();
        list->buildFlag = 0;
        list->buildList(m_listId, m_sourceItems);
        for (int32_t i = 0; i < m_sourceItems.count(); ++i)
        {
            // The cut applies to the shown copy; m_sourceItems keeps the full text for the pick
            // result. The mark is added after the cut, so it cannot be cut off.
            CString text = cutAtSeparator(*m_sourceItems[i], m_separator);
            if (list->getItemFlag(m_listId, i))
                text = markItemNotAvailable(text);
            texts.add(text);
        }
        active = list->getSelectedItem(m_listId);
    }
    else if (CValueList* values = m_hasDynList ? nullptr : m_valueList.resolve())
    {
        m_sourceItems = values->getValues();
        // A negative value shows all values. With five values, 2 shows just the third, while 7
        // shows one empty paragraph and the view still counts as filled.
        const int32_t single = getAttrInt("text-source-single-value");
        if (single < 0)
            for (int32_t i = 0; i < m_sourceItems.count(); ++i)
                texts.add(cutAtSeparator(*m_sourceItems[i], m_separator));
        else
            texts.add(single < m_sourceItems.count() ? cutAtSeparator(*m_sourceItems[single], m_separator)
                                                     : CString());
    }

    // Also reached when the source no longer resolves, since neither branch above then adds a
    // text.
    if (texts.count() == 0)
    {
        if (CError* error = setAttrInt(CString("is-disabled"), 1, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        m_engine->clearParagraphs();
        m_showsNoItems = true;
    }
    else if (CError* error = setAttrInt(CString("is-disabled"), 0, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);

    // Paragraphs whose text stays keep their layout.
    m_engine->update();
    // Removed from the end so that the remaining indexes hold: seven paragraphs for five texts
    // lose 6, then 5.
    while (m_engine->getParagraphCount() > texts.count())
        m_engine->removeParagraph(m_engine->getParagraphCount() - 1);
    for (int32_t i = 0; i < texts.count(); ++i)
        if (i >= m_engine->getParagraphCount())
            m_engine->addParagraph(*texts[i]);
        else if (!(m_engine->getParagraph(i).sourceText == *texts[i]))
            m_engine->setParagraphText(i, *texts[i]);
    if (m_showsNoItems)
        m_engine->addParagraph(getAttrString("no-items-title"));
    // Set after the paragraphs are in place, because the index refers to the new list.
    if (active >= 0)
        m_engine->setActiveParagraph(active);

    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    updateHighlightRects();
    invalidate();
    // Sent last, when paragraphs, size and bars already match the source.
    if (CError* error = sendEvent(CString("text-source-updated")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::onTextSourceUpdate()
{
    if (CError* error = updateFromTextSource())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

bool CTextView::opensSubList(int32_t paragraph)
{
    CDynList* list = dynamicList();
    // The id -1 means the item has no sub-list; views without a dynamic list answer false.
    return list && list->getSubListId(m_listId, paragraph) != -1;
}

} // namespace ulm
