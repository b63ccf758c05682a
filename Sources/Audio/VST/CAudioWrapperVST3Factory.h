// The module's class factory, built from the shared object "project": the vendor's identity and one effect
// class whose id is "plugin-uuid".
//
// One factory exists at a time. GetPluginFactory makes it on first use and hands out further references;
// when the host releases the last one the factory is destroyed and the next GetPluginFactory makes a new one.
#pragma once

#include "Audio/VST/CPluginFactory.h"
#include "Core/CString.h"

namespace ulm {
class CObject;
} // namespace ulm

namespace ulm::vst3 {

// The class id of a "plugin-uuid" text: 32 hexadecimal digits (either case) in the places of the 8-4-4-4-12
// form, each pair one byte in text order; the four separator places are not read. False for a text shorter
// than 36 characters or another character in a digit place.
bool readClassId(const CString& text, Steinberg::TUID cid);

// The factory record: "app-vendor", "app-vendor-url", "app-vendor-email", unicode flag.
Steinberg::PFactoryInfo factoryInfoOf(const CObject& project);
// The class record: "app-name", sub-categories "plugin-category-vst3", version "app-version", many
// instances, SDK version "VST 3.6.5".
Steinberg::PClassInfoW classInfoOf(const CObject& project, const Steinberg::TUID cid);

// A new factory (one reference) with the class of project created by create, or null when the class id
// cannot be read.
CPluginFactory* createProductFactory(const CObject& project, CPluginFactory::CreateFunction create);

// GetPluginFactory: the module's factory with a reference more when it exists; otherwise a new one from
// "shared::project" (one reference, for the caller), or null when "project" is missing or its class id cannot
// be read, in which case the next call tries again.
Steinberg::IPluginFactory* getProductFactory(CPluginFactory::CreateFunction create);

} // namespace ulm::vst3
