// Declarations a process definition holds to adjust how its parameters are found and stored.
//
// "audio:param-remap": names looked up inside the process that stand for other names. The process resolves
// both against its path (a leading "/" is absolute, each leading "^" one level up) and enters them into the
// collector's aliases while it lives.
//
//     <audio:param-remap orig="mode" new="^oversampling"/>
//     <audio:param-remap><content value="group-solo = ^io-params.channel-group-solo;"/></audio:param-remap>
//
// A "content" value lists pairs "looked-up=stands-for", separated by ";" when it holds one, else by blanks;
// the names of a pair are trimmed.
//
// "audio:param-shared-storage": a parameter whose value is kept in an application-data item, shared by every
// instance in the process and kept across sessions.
//
//     <audio:param-shared-storage param="meter-rmstime" data-name="integration-time" storage-type="local"/>
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

class CAppData;

// One remapping: the name looked up and the name it stands for, both relative to the process.
struct SAudioParamRemap
{
    CString name;
    CString target;
};

class CAudioParamRemapDef : public CObject
{
public:
    static CObject* create();

    // Collects the pair of "orig" and "new", then the pairs of every "content" child; no pair at all, or a
    // piece that is not one pair, is an error (the pairs before it stay).
    [[nodiscard]] CError* initChilds() override;

    const CPtrArray<SAudioParamRemap>& getRemaps() const noexcept { return m_remaps; }

private:
    void addRemap(const CString& name, const CString& target);

    CPtrArray<SAudioParamRemap> m_remaps;
};

class CAudioParamSharedStorage : public CObject
{
public:
    static CObject* create();

    // Reads "param", "data-name" (a valid item name) and "storage-type" ("local", "group" or "global").
    [[nodiscard]] CError* init() override;

    const CString& getParamName() const noexcept { return m_paramName; }
    const CString& getDataName() const noexcept { return m_dataName; }
    const CString& getStorageType() const noexcept { return m_storageType; }
    // The scope of the storage type; null while the application-data scopes do not exist.
    CAppData* getScope() const;

private:
    CString m_paramName;
    CString m_dataName;
    CString m_storageType;
};

} // namespace ulm
