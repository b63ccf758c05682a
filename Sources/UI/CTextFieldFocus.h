// What the editable text fields (text views and the alternative readout) share about the key focus: tab groups
// (a value list under the root view holding the members' full names in the order they joined), focus requests
// through the window, the focus-loss guard and the on-screen keyboard. Editor thread only.
#pragma once

#include "Core/CString.h"

namespace ulm {

class CAttributeMap;
class CError;
class CValueList;
class CView;

namespace textfield {

// ".tab-group-value-list-" + group, every "." and "#" of group replaced by "--".
CString tabGroupPath(const CString& group);
// The group's value list under the view's root view, or null.
CValueList* findTabGroupList(const CView& view, const CString& path);
// Appends the view's full name to the group's list, creating the list from the view's "value-list-manual-tag"
// template when it is missing. Errors carry unit.
[[nodiscard]] CError* joinTabGroup(CView& view, const CString& path, const char* unit);
// Removes the first entry naming the view; errors are logged.
void leaveTabGroup(CView& view, const CString& path);
// The next (or previous) member after owner that is shown and enabled and is neither owner nor skip, stepping
// at most twice round the list; null without one.
CView* nextTabMember(const CView& owner, const CView* skip, const CString& path, bool backwards);
// "change-key-focus" on the view's window with the view path and whether Tab moved the focus.
[[nodiscard]] CError* requestKeyFocus(CView& view, const CString& viewPath, bool isTab, const char* unit);

// The full name of the window's cursor timer, or empty.
CString cursorTimerName(const CView& view);
// While the keyboard pop-up opens, the window losing the focus does not take it from the view.
void holdFocusForKeyboard(CView& view);
// Closes the keyboard the window opened last, opens the view's "virtual-keyboard-tag" pop-up and records it as
// the window's last one. The keyboard opens below the view, or below its whole window when the view (or the
// owner of its edit box) has "is-virtual-keyboard-below-window".
[[nodiscard]] CError* openVirtualKeyboard(CView& view, const char* unit);
// "virtual-keyboard-press": the on-screen key ("key", with "caps-button") as the view's own "key-press".
[[nodiscard]] CError* pressVirtualKey(CView& view, CAttributeMap& arguments, const char* unit);

} // namespace textfield

} // namespace ulm
