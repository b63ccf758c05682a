#include "UI/CWindowRenderer.h"

#include "Core/CClassRecord.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowRenderer";

} // namespace

CObject* CWindowRenderer::create()
{
    return new CWindowRenderer;
}

void CWindowRenderer::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "content-ready", onContentReady);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "focus-lost", onFocusLost);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "update-window-bounds", onUpdateWindowBounds);
}

CError* CWindowRenderer::onContentReady() { return nullptr; }

CError* CWindowRenderer::onUpdateWindowBounds() { return nullptr; }

CError* CWindowRenderer::onFocusLost() { return nullptr; }

} // namespace ulm
