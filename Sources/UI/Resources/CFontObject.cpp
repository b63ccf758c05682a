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

    // The children up to an unknown style name give their fonts, which load here or when first asked for.
    CArray<SStyleFile, 5> styleFiles;
    CError* styleError = nullptr;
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
        {
            styleError = ULM_ERROR(nullptr, kUnit, fullName,
                                   "@ulmstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.", name);
            break;
        }
        styleFiles.add(SStyleFile{slot, child->getAttrString("file")});
    }
    if (CDeferredLoad::isEnabled())
    {
        m_deferred.defer([&] { m_styleFiles = std::move(styleFiles); });
        return styleError;
    }
    m_deferred.cancel();
    m_styleFiles = std::move(styleFiles);
    if (CError* error = loadFonts())
    {
        CError::release(styleError);
        return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return styleError;
}

CError* CFontObject::loadFonts()
{
    CError* error = nullptr;
    for (const SStyleFile& style : m_styleFiles)
    {
        // A font that does not load is dropped whole: nothing half read is ever drawn.
        CFont* font = poolNew<CFont>();
        if ((error = font->load(style.file)))
        {
            poolDelete(font);
            break;
        }
        m_fonts.replaceAt(style.slot, font);
    }
    m_styleFiles.clear();
    return error;
}

} // namespace ulm
