// "font": the fonts of one typeface in five styles. Its style children are plain objects whose bool
// "is-font-style" is set, named after the style, with "file" naming the embedded font resource:
//
//     <font name="base">
//       <core:object name="regular" is-font-style="true" file="../../../Gfx/Fonts/base.fnt"/>
//     </font>
//
// Users take the "regular" slot for every style whose slot is empty.
//
// Threads: loaded and found on the editor thread; the fonts are not changed after loading, and paints read them on
// the paint's threads. No lock.
#pragma once

#include "Core/CArray.h"
#include "Core/CDeferredLoad.h"
#include "Core/CObject.h"
#include "Other/CFont.h"

namespace ulm {

class CFontObject : public CObject
{
public:
    enum EStyle : int32_t
    {
        kBold = 0,
        kBoldItalic = 1,
        kItalic = 2,
        kRegular = 3,
        kSuperscript = 4,
        kStyleCount = 5
    };

    CFontObject() = default;
    // The fonts go with the object, last slot first.
    ~CFontObject() override = default;

    static CObject* create();

    // Five slots, then every style child in order loads its font into its style's slot (a later child of a style
    // replaces an earlier one). An unknown style name ends with "Unknown font style '<name>'."; a font that does
    // not load ends with its error, and its slot keeps what it held before. With deferred loading the styles are
    // checked here and the fonts load when first asked for, an error going to the log.
    [[nodiscard]] CError* initChilds() override;

    // The slot's font, or null.
    CFont* getFont(int32_t style) const noexcept
    {
        const CPtrArray<CFont>& fonts = getFonts();
        return style >= 0 && style < fonts.count() ? fonts[style] : nullptr;
    }
    const CPtrArray<CFont>& getFonts() const noexcept
    {
        m_deferred.resolve([this] { return const_cast<CFontObject*>(this)->loadFonts(); });
        return m_fonts;
    }

    // The slot of a style name (exact comparison), or -1.
    static int32_t findStyle(const CString& name) noexcept;

private:
    struct SStyleFile
    {
        int32_t slot;
        CString file;
    };

    // Loads every font of m_styleFiles into its slot, stopping at the first that fails.
    [[nodiscard]] CError* loadFonts();

    CPtrArray<CFont> m_fonts;
    CArray<SStyleFile, 5> m_styleFiles;
    CDeferredLoad m_deferred;
};

} // namespace ulm
