// The tool bar of fields (control type 17): the toolkit's tool bar inside a
// window of the control's area, rebuilt from the tool bar model
// (termmodel/toolbarmodel) after every transfer and whenever the cell size
// changes the tools' size. A tool shows its picture (scaled to the tool, or
// with NORESIZE centred and cut) and its name below it; a click queues the
// tool's key as a menu item does. GUI thread only.
//
// No field keyword gives control flag 0x4000, so no program's field reaches
// this control yet; it is made and driven on the controls layer.
#pragma once

#include "zqs/controls/imagebase.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/termmodel/toolbarmodel.h"
#include "zqs/windows/basewindow.h"

#include <wx/toolbar.h>

#include <memory>
#include <vector>

namespace zq::client {

class zqNativeToolBar : public zqNativeControl, public BaseWindow, public ToolBarModel {
public:
    zqNativeToolBar(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    wxWindow* window() override { return this; }
    term::MultiDataControl* multiData() override { return this; }
    // Moves and sizes the window; a new tool size rebuilds the tools.
    void applyPixelRect() override;
    int displayData(term::FieldRecord& field, const term::MultiDataContext& context) override;

    wxToolBar* toolBar() const { return m_toolBar; }
    // The side of the tools' pictures in pixels.
    int toolSide() const { return m_toolSide; }
    void rebuildToolBar();

protected:
    void toolsReplaced(std::size_t count) override;
    void toolPicture(std::size_t tool, const std::string& text) override;
    void toolsComplete() override { rebuildToolBar(); }

private:
    int wantedToolSide() const;
    void onTool(wxCommandEvent& event);

    wxToolBar* m_toolBar = nullptr;
    std::vector<std::unique_ptr<ImageSpec>> m_pictures;  // one per tool, may be null
    int m_toolSide = 0;
};

// The picture of a tool at side x side pixels: scaled to it, or with
// NORESIZE centred on a transparent ground (a larger picture cut around its
// centre). Not Ok without a picture.
wxBitmap makeToolBitmap(const ImageSpec* picture, int side);

} // namespace zq::client
