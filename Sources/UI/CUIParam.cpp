#include "UI/CUIParam.h"

#include "Core/CError.h"
#include "Core/CUIEventBridge.h"
#include "UI/CUIParamUpdateHandler.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CUIParam";

} // namespace

CObject* CUIParam::create()
{
    return new CUIParam;
}

CUIParam::CUIParam() : m_alive(std::make_shared<CUIParam*>(this)) {}

CUIParam::~CUIParam()
{
    *m_alive = nullptr;
}

CError* CUIParam::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    auto* handler = dynamic_cast<CUIParamUpdateHandler*>(getParent());
    if (!handler)
        return nullptr;
    const CString relative = CString(".") + getName();
    for (const auto& node : handler->getDeclaredUIParams())
    {
        if (!(node.value.name == relative))
            continue;
        m_handler = handler;
        m_declaration = node.value.index;
        if (CError* error = handler->bindUIParam(m_declaration, this))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        break;
    }
    return nullptr;
}

void CUIParam::deinit()
{
    if (m_handler)
    {
        CError* error = m_handler->bindUIParam(m_declaration, nullptr);
        CError::log(error);
        CError::release(error);
        m_handler = nullptr;
    }
    CObject::deinit();
}

bool CUIParam::getStateText(uint32_t elementOffset, uint32_t subIndex, CByteBuffer& out) const
{
    if (!m_handler || elementOffset != 0 || subIndex != 0)
        return false;
    out = m_raw;
    return true;
}

CError* CUIParam::setRawData(uint32_t elementOffset, uint32_t subIndex, const CByteBuffer& bytes)
{
    if (elementOffset != 0 || subIndex != 0)
        return nullptr;
    m_raw = bytes;
    m_editLog.emplace_back("raw");
    std::shared_ptr<platform::MainLoop> loop = CUIEventBridge::loopOf(*this);
    std::weak_ptr<CUIParam*> alive = m_alive;
    const bool posted = loop && loop->post([alive] {
        std::shared_ptr<CUIParam*> self = alive.lock();
        if (!self || !*self)
            return;
        CError* error = (*self)->reportChange();
        CError::log(error);
        CError::release(error);
    });
    if (!posted)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CUIParam_setRawData_NotPosted The change report could not be queued.");
    return nullptr;
}

CError* CUIParam::receiveRawData(const CByteBuffer& bytes)
{
    m_raw = bytes;
    if (CError* error = reportChange())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CUIParam::reportChange()
{
    if (CError* error = sendEvent(CString("value-changed")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (m_handler)
        if (CError* error = m_handler->onUIParamChange(this, 0, 0))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CUIParam::beginEdit(int32_t, int32_t, const std::vector<uint32_t>*, uint32_t)
{
    ++m_editNesting;
    m_editLog.emplace_back("begin");
}

void CUIParam::endEdit(bool cancel)
{
    if (m_editNesting == 0)
        return;
    --m_editNesting;
    m_editLog.emplace_back(cancel ? "cancel" : "end");
}

} // namespace ulm
