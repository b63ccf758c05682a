// "ui:selector-scale": the chooser of the editor's zoom. It draws nothing; it shows the zoom in the drop-down
// button named by "dropdown-button-path" as a percentage, with the matching entry of its child value list
// ".ui-scale-titles" ("125%;1.25": the title, ";", the zoom) selected, and takes a pick of that list as
// "select-scale". The zoom is stored in the shared attribute "shared-attribute" as text with four decimals
// ("1.2500"). When the root's "VisualScale" is 0 the windows take their scale from the stored zoom, and the open
// ones are rescaled at once; otherwise the editor takes the zoom when it is opened next.
//
// "scale", "scale2" and "scale-usesr" are brace expressions of the stored values. The second pair ("scale2",
// "shared-attribute2") is kept and must resolve, but nothing selects it. Editor thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CButton;
class CSharedAttribute;

class CSelectorScale : public CView
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    ~CSelectorScale() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;

    [[nodiscard]] virtual CError* attrScale(CAttribute& value);
    [[nodiscard]] virtual CError* attrScale2(CAttribute& value);
    // Back to the first pair, the button refreshed and the current zoom applied again.
    [[nodiscard]] virtual CError* attrScaleUsesr(CAttribute& value);
    // "text" = "<title>;<zoom>": the zoom is applied; any other text, or a zoom that is no number, changes
    // nothing.
    [[nodiscard]] virtual CError* onSelectScale(CAttributeMap& arguments);

    // The button's title "<p>%" and its selected entry.
    [[nodiscard]] CError* updateButton();
    // Stores scale (kept within the zoom range the editor reads) and, with "VisualScale" 0, rescales the open
    // windows around the write. Nothing without both shared attributes.
    [[nodiscard]] CError* applyScale(double scale);

    // The stored text of a zoom: four decimals, halves away from zero.
    static CString formatScale(double scale);

private:
    double currentScale() const;

    CTarget<CButton*> m_button;
    bool m_isSecondScale = false;
    CTarget<CSharedAttribute*> m_scale;
    CTarget<CSharedAttribute*> m_scale2;
};

} // namespace ulm
