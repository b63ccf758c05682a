// Shared helpers of the object-model suites: a recording object class, a template content built in code, a
// log sink, and the fixture that gives each test a fresh class registry and (optionally) a shared root.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "support/log_capture.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace objtest {

using ulm::CAttribute;
using ulm::CAttributeMap;
using ulm::CClassRecord;
using ulm::CError;
using ulm::CObject;
using ulm::CString;

inline std::string str(const CString& s)
{
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i)
        out += char(s.at(i) & 0xFF);
    return out;
}

inline std::string errorText(const CError* e)
{
    return str(CError::getText(e));
}

// Calls of handlers and life-cycle steps, in order, as "name:what".
inline std::vector<std::string>& journal()
{
    static std::vector<std::string> lines;
    return lines;
}

// A class binding "alpha", "beta", "gamma" (record their value), "fail" (returns an error) and the events
// "ping" (plain) and "echo" (with arguments).
class CRecorder : public CObject
{
public:
    static CObject* create() { return new CRecorder; }
    static void setupClass(CClassRecord& record);

    ~CRecorder() override { journal().push_back(str(getName()) + ":deleted"); }

    CError* init() override
    {
        if (CError* e = CObject::init())
            return e;
        journal().push_back(str(getName()) + ":init");
        return nullptr;
    }
    CError* postInit() override
    {
        if (CError* e = CObject::postInit())
            return e;
        journal().push_back(str(getName()) + ":postInit");
        return nullptr;
    }
    CError* initChilds() override
    {
        if (CError* e = CObject::initChilds())
            return e;
        journal().push_back(str(getName()) + ":initChilds");
        return nullptr;
    }

    // Refuses children named "refused" (after they are attached, as the tree expects).
    CError* onChildAdded(CObject* child) override
    {
        if (child->getName() == "refused")
            return ULM_ERROR(nullptr, "Test/CRecorder", getFullName(), "@ulmstr_CRecorder_onChildAdded_No No.");
        return nullptr;
    }

    virtual CError* attrAlpha(CAttribute& a) { return record("alpha", a); }
    virtual CError* attrBeta(CAttribute& a) { return record("beta", a); }
    virtual CError* attrGamma(CAttribute& a) { return record("gamma", a); }
    virtual CError* attrFail(CAttribute& a)
    {
        record("fail", a);
        return ULM_ERROR(nullptr, "Test/CRecorder", ulm::emptyString(), "@ulmstr_CRecorder_attrFail_Failed Handler failed.");
    }
    // Destroys this object ("self") or its parent ("parent"; nothing for an empty value), then records whether the victim is still in its
    // parent's child list ("kept": its destruction waits for the running call).
    virtual CError* attrKill(CAttribute& a)
    {
        const std::string how = str(a.getString());
        if (how.empty())
            return nullptr;
        CObject* victim = how == "parent" ? getParent() : this;
        CObject* above = victim->getParent();
        const CString victimName = victim->getName();
        journal().push_back(str(getName()) + ":kill=" + how);
        victim->destroy();
        journal().push_back(std::string(above && above->findChild(victimName) ? "kept " : "gone ") + str(victimName));
        return nullptr;
    }
    virtual CError* onPing()
    {
        journal().push_back(str(getName()) + ":ping");
        return nullptr;
    }
    virtual CError* onEcho(CAttributeMap& args)
    {
        journal().push_back(str(getName()) + ":echo " + str(args.getOrAdd("text").getString()));
        return nullptr;
    }

protected:
    CError* record(const char* what, CAttribute& a)
    {
        journal().push_back(str(getName()) + ":" + what + "=" + str(a.getString()));
        return nullptr;
    }
};

// A derived class that binds "beta" again.
class CRecorderDerived : public CRecorder
{
public:
    static CObject* create() { return new CRecorderDerived; }
    static void setupClass(CClassRecord& record);
    virtual CError* attrBetaOverride(CAttribute& a) { return record("beta-derived", a); }
};

// A template content given in code: class tag, attributes, and children as (tag, name) pairs.
class CCodeTemplate : public ulm::CTemplateContent
{
public:
    CCodeTemplate(const char* cls) : m_class(cls) {}

    const CString& getTemplateClass() const override { return m_class; }
    CError* applyAttributes(CObject& target) const override
    {
        for (const auto& [name, value] : attributes)
            if (CError* e = target.setAttr(CString(name.c_str()), CString(value.c_str()), false))
                return e;
        return nullptr;
    }
    CError* createChildren(CObject& target) const override
    {
        for (const auto& [tag, name] : children)
        {
            CObject* child = nullptr;
            if (CError* e = target.addChild(child, CString(tag.c_str()), CString(name.c_str()), false))
                return e;
            if (CError* e = child->init())
                return e;
            if (CError* e = child->postInit())
                return e;
            if (CError* e = child->initChilds())
                return e;
            child->setState(CObject::kStateRead);
        }
        return nullptr;
    }

    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::pair<std::string, std::string>> children;

private:
    CString m_class;
};

using ulmtest::LogCapture;

// The test classes' creator table.
const ulm::CCreatorRow* testCreatorTable();

// A fresh registry (the shipped tables plus the test classes), an empty journal and, unless a test asks
// otherwise, a shared root so that trees built in tests stay writable.
struct ObjectFixture : ::testing::Test
{
    ObjectFixture();
    ~ObjectFixture() override;

    // Removes the shared root: objects completed from now on become read-only.
    void dropSharedRoot();

    // A root with a notify server (ids from 0) or without one.
    CObject* makeRoot(bool withServer);
    // addChild + full initialisation; fails the test on an error.
    CObject* addInit(CObject* parent, const char* tag, const char* name);
    CObject* add(CObject* parent, const char* tag, const char* name, bool useTemplate = false);

    CObject* shared = nullptr;
    std::vector<CObject*> roots;
};

} // namespace objtest
