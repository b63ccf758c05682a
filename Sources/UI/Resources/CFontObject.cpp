#include "UI/Resources/CFontObject.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Resources/CFontObject";

constexpr const char* kStyleNames[CFontObject::kStyleCount] = {"bold", "bold-italic", "italic", "regular",
                                                               "superscript"};

} // namespace

CObject* CFontObject::create()
{
    return new CFontObject;
}

int32_t CFontObject::findStyle(const CString& name) noexcept
{
    for (int32_t i = 0; i < kStyleCount; ++i)
        if (name == kStyleNames[i])
            return i;
    return -1;
}

CError* CFontObject::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    while (m_fonts.count() > kStyleCount)
        m_fonts.removeAt(m_fonts.count() - 1);
    while (m_fonts.count() < kStyleCount)
        m_fonts.adopt(nullptr);

    for (const CObject* child : getChildren())
    {
        if (!child->getAttrBool("is-font-style"))
            continue;
        // A second child of a style is numbered ("regular#1") and still names the style.
        CString name = child->getName();
        const int32_t hash = name.find(CString("#"));
        if (hash > 0)
            name = name.mid(0, hash);
        const int32_t slot = findStyle(name);
        if (slot < 0)
            return ULM_ERROR(nullptr, kUnit, fullName,
                             "@ulmstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.", name);
        // A font that does not load is dropped whole: nothing half read is ever drawn.
        CFont* font = poolNew<CFont>();
        if (CError* error = font->load(child->getAttrString("file")))
        {
            poolDelete(font);
            return ULM_ERROR_PASS(error, kUnit, fullName);
        }
        m_fonts.replaceAt(slot, font);
    }
    return nullptr;
}

} // namespace ulm
