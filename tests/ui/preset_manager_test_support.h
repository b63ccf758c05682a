// The preset manager window on the binding fixture's audio side: the templates' child layout, a temporary
// preferences root, and reading the lists, buttons, store and saved selection.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CUIEventBridge.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "binding_test_support.h"
#include "preset_store_test_support.h"

namespace presetmanagertest {

using bindtest::Node;
using presettest::writeStore;
using ulm::CAppData;
using ulm::CAudioPresetBank;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CPresetBankList;
using ulm::CPresetManager;
using ulm::CPresetStore;
using ulm::CString;
using ulm::CTextView;

using Texts = std::vector<std::string>;
using Attrs = Node::Attrs;

// Holds the preference scopes for as long as a test runs. A test describes the manager as a node
// tree, loads it with open, drives it through click, report or setSelection, and reads the outcome
// back from the value lists, the buttons or the stored items. Most helpers are static and take the
// manager or a list, so the state they share is the loaded tree and the local scope of CAppData.
class PresetManager : public bindtest::BindingFixture
{
protected:
    PresetManager()
    {
        CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Manager Test"));
    }
    ~PresetManager() override
    {
        // The editor goes and the loop is pumped while the scopes still exist; the base destructor
        // runs only after this body, too late for that. A derived fixture may already have
        // destroyed the editor and cleared the pointer, hence the null check.
        if (editor) editor->destroy();
        editor = nullptr;
        rig.pump();
        CAppData::destroyScopes();
    }

    // A list whose in-place editor asks the manager "ui.root.pm" with canRename.
    static Node list(const char* name, const char* canRename)
    {
        // The value list and the text view are siblings under "frame": the view finds its rows by
        // "^value-list", and values looks them up by the same path.
        return Node{"ui:view", "frame", {},
                    {Node{"ui:value-list-manual", "value-list"},
                     Node{"ui:textview", name,
                          {{"text-source", "^value-list"}, {"text-source-single-value", "-1"},
                           {"no-items-title", "<no items>"}, {"active-paragraph-prefix", "> "},
                           {"is-paragraph-selectable", "true"}, {"editbox-can-rename-event", canRename},
                           {"editbox-can-rename-target", "ui.root.pm"}}}}};
    }
    static Node buttons(std::vector<const char*> names)
    {
        std::vector<Node> kids;
        for (const char* name : names)
            kids.push_back(Node{"ui:view", name});
        return Node{"ui:view", "buttons", {}, std::move(kids)};
    }
    // The manager "ui.root.pm" with the templates' child layout; withBanks false leaves the bank list out.
    static Node manager(const Attrs& more, bool withBanks = true, std::vector<Node> extra = {})
    {
        // The four paths are relative to the manager and must match the nodes built below, so
        // "c.banks.frame.list" needs "c", then "banks", then the "frame" and "list" that list
        // creates. Renaming a node means changing its path too.
        Attrs attributes = {{"interface-client", "ui.interface-client"},
                            {"param-registry", "plugin.param-registry"},
                            {"store-name", "shared-banks"},
                            {"bank-list-path", "c.banks.frame.list"},
                            {"bank-buttons-path", "c.banks.buttons"},
                            {"preset-list-path", "c.presets.frame.list"},
                            {"preset-buttons-path", "c.presets.buttons"},
                            {"is-mid-side", "true"}};
        // An attribute already present gets the new value in its old place, and others are
        // appended: "store-name" is replaced, while "defbankname" is added. If more repeats a
        // name, its last value wins.
        for (const auto& attribute : more)
        {
            auto at = std::find_if(attributes.begin(), attributes.end(),
                                   [&](const auto& a) { return a.first == attribute.first; });
            if (at != attributes.end()) at->second = attribute.second;
            else attributes.push_back(attribute);
        }
        std::vector<Node> sides;
        // Without banks, the two bank paths stay among the attributes but lead to no node.
        if (withBanks)
            sides.push_back(Node{"ui:view", "banks", {}, {list("list", "bank-can-rename"), buttons({"add", "delete", "load", "save"})}});
        sides.push_back(Node{"ui:view", "presets", {},
                             {list("list", "preset-can-rename"), buttons({"activate", "add", "delete", "replace", "load", "save",
                                                     "set-default"})}});
        // The views go in front of the caller's extra children.
        extra.insert(extra.begin(), Node{"ui:view", "c", {}, std::move(sides)});
        return Node{"ui:preset-manager", "pm", attributes, std::move(extra)};
    }
    CPresetManager* open(const Attrs& more = {}, bool withBanks = true)
    {
        loadWith({}, {manager(more, withBanks)});
        return find<CPresetManager>("ui.root.pm");
    }

    static Texts values(CTextView* list)
    {
        Texts out;
        // Rows come from the value list behind the view. A missing source gives an empty result,
        // just as an empty list does.
        auto* source = dynamic_cast<ulm::CValueList*>(list->findObject(CString("^value-list")));
        if (source)
            for (const CString* s : source->getValues())
                out.push_back(ulm_test::text8(*s));
        return out;
    }
    static Texts bankTexts(CPresetManager* pm) { return values(pm->getBankList()); }
    static Texts presetTexts(CPresetManager* pm) { return values(pm->getPresetList()); }
    static int32_t selected(CTextView* list) { return list->getTextWrapper()->getSelectedParagraph(); }
    // Selects a row as a click would: the list announces the change, the manager rebuilds.
    static void click(CTextView* list, int32_t row)
    {
        // The row is set before the event is sent, so that handlers of the event see the new
        // selection.
        list->getTextWrapper()->selectParagraph(row);
        CError* e = list->sendEvent(CString("selected-paragraph-changed"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }
    static void report(CPresetManager* pm, bool factory, const Texts& names, int32_t current)
    {
        ulm::CPtrArray<CString> texts;
        for (const std::string& n : names)
            texts.add(CString(n.c_str()));
        // Calls the manager directly, with no registry involved. The index is passed unsigned, so
        // a current of -1 arrives as 4294967295.
        pm->onRegistryUpdate(factory, CString("TEST"), texts, uint32_t(current));
    }
    // "1" for each disabled button in the manager's order, "0" for an enabled one.
    static std::string disabled(CPresetManager* pm)
    {
        std::string out;
        for (int32_t b = 0; b < CPresetManager::kButtonCount; ++b)
        {
            // A button that was not found gives "-", which keeps each character at its button's
            // index: enabled, missing, disabled reads "0-1".
            ulm::CView* button = pm->getButton(CPresetManager::EButton(b));
            out += !button ? "-" : button->isDisabled ? "1" : "0";
        }
        return out;
    }
    static CByteBuffer storeBytes(const char* item, bool reload = true)
    {
        CByteBuffer bytes;
        // Reads the product's local scope and hands back the bytes without parsing them into
        // banks.
        CAppData::getLocal()->readItem(CString(item), bytes, ulm::kPresetStoreContainerId, reload);
        return bytes;
    }
    static std::string selection()
    {
        return ulm_test::text8(CAppData::getLocal()->readSharedString(CString(CPresetManager::kSelectionItem),
                                                                      CString("<none>")));
    }
    static void setSelection(const char* text)
    {
        // Writes the same item in the same scope that selection reads.
        ulm::CAudioParamCollector::writeSharedString(CAppData::getLocal(), CString(CPresetManager::kSelectionItem),
                                                     CString(text), nullptr);
    }
    size_t pendingPosts() const
    {
        auto* bridge = dynamic_cast<ulm::CStdEventBridge*>(find("ui"));
        // Without a bridge the count is 0, the same as with nothing pending.
        return bridge && bridge->getBridge() ? bridge->getBridge()->pendingNumbers().size() : 0;
    }
};

} // namespace presetmanagertest
