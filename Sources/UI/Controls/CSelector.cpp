/*
 * Builds a row of buttons from a title list or a plain count and marks at most one of them as
 * active. Each button gets commands that send its mouse events to the selector by full name, with
 * the button's position as "index"; a release turns that index into the active button. A change of
 * the title list runs the rebuild again through "rebuild-buttons". Positions in m_buttons are the
 * indexes that m_activeIndex refers to, so the order of creation matters. After a rebuild the
 * active position is kept unless its title now stands for another entry, in which case the first
 * button takes over.
 */
#include "UI/Controls/CSelector.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CSelector";
constexpr const char* kHeaderUnit = "UI/Controls/CSelector.h";

// The view commands every button gets: the button's event and the selector's event it runs.
struct SButtonCommand
{
    const char* name;
    const char* onEvent;
    const char* runEvent;
};
// createButton makes one child of the button from each entry. A runEvent has to match an event
// name bound in setupClass, or the selector has no handler for it.
constexpr SButtonCommand kButtonCommands[] = {
    {"cmd-release", "mouse-release", "button-released"},
    {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r"},
    {"cmd-press-r", "mouse-press-r", "button-pressed-r"},
    {"cmd-release-r", "mouse-release-r", "button-released-r"},
    {"cmd-enter", "mouse-enter", "button-enter"},
    {"cmd-exit", "mouse-exit", "button-exit"},
    {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton"},
};

// Used for titles and full names, whose text is not fixed here; the constant event names go in
// through setString.
void setLiteral(CAttribute& attr, const CString& text)
{
    attr.setLiteralString(text);
    attr.markLiteral();
}

// Copies the selector's attribute from into the list as to, when it is not empty (always with force).
void copyAttr(const CObject& selector, const char* from, CAttributeMap& list, const char* to, bool force)
{
    CAttribute* value = selector.getAttributes().find(from);
    if (value && !value->isEmpty())
        list.getOrAdd(to) = *value;
    else if (force)
        list.getOrAdd(to).setString(CString());
}

} // namespace

CSelector::CSelector() = default;

CSelector::~CSelector()
{
    m_titleList.reset();
}

void CSelector::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CSelector, "active-button", attrActiveButton);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CSelector, "button-released", onButtonReleased);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CSelector, "button-enter", onButtonEnter);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CSelector, "button-exit", onButtonExit);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CSelector, "button-cancelled-r", onButtonCancelledR);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CSelector, "button-pressed-r", onButtonPressedR);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CSelector, "button-released-r", onButtonReleasedR);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CSelector, "button-xbutton", onButtonXbutton);
    ULM_BIND_EVENT(record, kHeaderUnit, CSelector, "rebuild-buttons", onRebuildButtons);
}

CError* CSelector::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Read before the first build, because createButton splits the titles with it.
    m_separator = getAttrString("separator-char");
    m_titleList.init(this, CString(), CString(), nullptr, CString("button-title-list"));
    // From here on a change of the list leads to onRebuildButtons; the first build is made
    // directly below.
    m_titleList.addEventHandler(CString("values-changed"), CString("rebuild-buttons"));
    if (CError* error = rebuildButtons())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Follows the build, because setActiveButton can only pick a button that exists.
    if (CError* error = setActiveButton(getAttrInt("active-button"), false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CSelector::deinit()
{
    m_titleList.reset();
    CView::deinit();
}

void CSelector::removeChild(CObject* child)
{
    // Keeps m_buttons from holding a button that leaves the tree. A button from before a rebuild
    // is no longer in the list when the parent destroys it, so the search then finds nothing.
    const int32_t index = m_buttons.indexOf(child);
    if (index >= 0)
        m_buttons.removeAt(index);
    CView::removeChild(child);
}

// Gives the part that identifies an entry when the list changes. The last separator counts: with
// "/" the title "a/b/c" gives "c" here and "a/b" in beforeSeparator. With an empty separator, or
// none in the text, both return the whole text.
CString CSelector::afterSeparator(const CString& text) const
{
    const int32_t at = m_separator.isEmpty() ? -1 : text.findLast(m_separator);
    return at < 0 ? text : text.mid(at + m_separator.length());
}

CString CSelector::beforeSeparator(const CString& text) const
{
    const int32_t at = m_separator.isEmpty() ? -1 : text.findLast(m_separator);
    return at < 0 ? text : text.mid(0, at);
}

CError* CSelector::rebuildButtons()
{
    const CString& fullName = getFullName();
    CString savedTitle;
    CError* failure = nullptr;
    for (int32_t i = 0; i < m_buttons.count() && !failure; ++i)
    {
        // Read now, because m_buttons holds only new buttons by the time checkActiveTitle
        // compares.
        if (i == m_activeIndex)
            savedTitle = m_buttons[i]->getAttrString("real-title");
        // Hidden at once: their destruction comes later, and until then they would show beside the
        // new row.
        failure = m_buttons[i]->setAttrInt(CString("is-hidden"), 1, true);
    }
    if (failure)
        return ULM_ERROR_PASS(failure, kUnit, fullName);
    // The parent destroys them later: one of them may be running the event that led here.
    for (CObject* button : m_buttons)
        button->releaseChildBridged();
    m_buttons.clear();

    // Counts only without a title list; a list that resolves, even an empty one, decides the
    // number of buttons itself.
    int32_t wanted = getAttrInt("button-count");
    CPtrArray<CString> titles;
    if (CValueList* list = m_titleList.resolve())
    {
        for (const CString* text : list->getValues())
            titles.add(*text);
        wanted = titles.count();
    }

    const CString tag = getAttrString("button-tag");
    CAttributeMap common;
    copyAttr(*this, "button-inner-border", common, "inner-border", false);
    copyAttr(*this, "button-height", common, "height", false);
    copyAttr(*this, "button-color", common, "color", false);
    copyAttr(*this, "button-width", common, "width", true);
    common.getOrAdd("is-right-click-allowed").setBool(getAttrBool("is-right-click-allowed"));
    common.getOrAdd("placement").setString(CString("left"));
    // Each created button is appended, so the count is also the index of the next one.
    while (m_buttons.count() < wanted && !failure)
        failure = createButton(m_buttons.count(), tag, common, titles);

    if (!failure)
        failure = requestViewAreaUpdate();
    if (!failure)
        failure = updateActiveButton();
    if (!failure)
        failure = checkActiveTitle(savedTitle);
    if (failure)
        return ULM_ERROR_PASS(failure, kUnit, fullName);
    return nullptr;
}

CError* CSelector::createButton(int32_t i, const CString& tag, const CAttributeMap& common,
                                const CPtrArray<CString>& titles)
{
    CAttributeMap initList = common;
    // The new button at the active position starts out active, so the mark survives a rebuild
    // without a further write.
    initList.getOrAdd("is-active").setInt(i == m_activeIndex ? 1 : 0);
    if (i < titles.count())
    {
        // The full text is kept beside the shown one, since checkActiveTitle needs the part after
        // the separator.
        setLiteral(initList.getOrAdd("real-title"), *titles[i]);
        setLiteral(initList.getOrAdd("title"), beforeSeparator(*titles[i]));
    }
    else
    {
        // Reached when the number comes from "button-count", as there are no titles then.
        initList.getOrAdd("real-title").setString(CString("?"));
        initList.getOrAdd("title").setString(CString("?"));
    }
    // Buttons are views of the row: a template name that makes anything else is an error.
    CView* button = nullptr;
    CError* error = createChild(button, tag, CString("button") + CString::fromInt(i), false, &initList, nullptr);
    // A button that failed after its creation is in the tree: it is one of the buttons.
    if (button)
        m_buttons.add(button);
    if (error || !button)
        return error;

    CObject* params = nullptr;
    if (CError* e = button->createChild(params, getAttrString("run-event-params-tag"), CString("run-event-params"),
                                        false, nullptr, nullptr))
        return e;
    // Without this object the button stays in the row but gets no commands, so it reports no
    // events to the selector.
    if (!params)
        return nullptr;
    CAttributeMap paramList;
    // Names the argument that onButtonReleased looks up, so the third button reports 2.
    paramList.getOrAdd("attr").setString(CString("index"));
    paramList.getOrAdd("value").setInt(i);
    CObject* param = nullptr;
    if (CError* e = params->createChild(param, getAttrString("param-data-tag"), CString("param"), false, &paramList,
                                        nullptr))
        return e;

    // The commands refer to the parameters by full name, which is why the parameters are created
    // first.
    const CString& commandTag = getAttrString("view-command-tag");
    const CString& paramsName = params->getFullName();
    for (const SButtonCommand& command : kButtonCommands)
    {
        CAttributeMap commandList;
        commandList.getOrAdd("on-event").setString(CString(command.onEvent));
        commandList.getOrAdd("run-event").setString(CString(command.runEvent));
        setLiteral(commandList.getOrAdd("run-event-target"), getFullName());
        setLiteral(commandList.getOrAdd("run-event-params"), paramsName);
        if (CString(command.runEvent) == "button-xbutton")
            commandList.getOrAdd("run-event-forward-params").setString(CString("xbutton"));
        CObject* made = nullptr;
        if (CError* e = button->createChild(made, commandTag, CString(command.name), false, &commandList, nullptr))
            return e;
    }
    return nullptr;
}

CError* CSelector::updateActiveButton()
{
    if (CError* error = setActiveButton(m_activeIndex, false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelector::setActiveButton(int32_t index, bool)
{
    if (index == m_activeIndex)
        return nullptr;
    // Stays -1 unless the loop meets the index, so an index outside the row leaves no button
    // active. Going from 0 to 2 in a row of three writes 0, 0, 1. A failed write ends the loop and
    // leaves the later buttons as they were.
    m_activeIndex = -1;
    for (int32_t i = 0; i < m_buttons.count(); ++i)
    {
        if (i == index)
            m_activeIndex = i;
        if (CError* error = m_buttons[i]->setAttrInt(CString("is-active"), i == index ? 1 : 0, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

CError* CSelector::attrActiveButton(CAttribute& value)
{
    if (CError* error = setActiveButton(value.getInt(0), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSelector::onButtonReleased(CAttributeMap& arguments)
{
    CAttribute* index = arguments.find("index");
    // A missing index becomes -1, which matches no button and so clears the selection.
    if (CError* error = setActiveButton(index ? index->getInt(-1) : -1, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// This handler and the five after it accept their events and change nothing; of the button events,
// only "button-released" moves the selection.
CError* CSelector::onButtonEnter(CAttributeMap&)
{
    return nullptr;
}

CError* CSelector::onButtonExit(CAttributeMap&)
{
    return nullptr;
}

CError* CSelector::onButtonCancelledR(CAttributeMap&)
{
    return nullptr;
}

CError* CSelector::onButtonPressedR(CAttributeMap&)
{
    return nullptr;
}

CError* CSelector::onButtonReleasedR(CAttributeMap&)
{
    return nullptr;
}

CError* CSelector::onButtonXbutton(CAttributeMap&)
{
    return nullptr;
}

CError* CSelector::onRebuildButtons()
{
    if (CError* error = rebuildButtons())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Decides whether the active position still stands for the same entry. With "/" as separator,
// "Old/7" turning into "New/7" keeps the selection, while "New/8" moves it to the first button.
// Without an earlier title there is nothing to compare.
CError* CSelector::checkActiveTitle(const CString& previous)
{
    if (m_activeIndex < 0 || m_activeIndex >= m_buttons.count() || previous.isEmpty())
        return nullptr;
    const CString& current = m_buttons[m_activeIndex]->getAttrString("real-title");
    if (afterSeparator(current) == afterSeparator(previous))
        return nullptr;
    // Differs from 0, so setActiveButton does not return early when the first button was already
    // the active one.
    m_activeIndex = -2;
    if (CError* error = setActiveButton(0, false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
