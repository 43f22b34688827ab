// Tab containers: windows opened with the tab option in the same parent and
// at the same rectangle become pages of one notebook. A page change by the
// user queues the key 0x5C00 with the container as its source; changes the
// terminal makes itself do not. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/basewindow.h"

#include <wx/notebook.h>

#include <string>

namespace zq::client {

class ScreenWindow;

inline constexpr int KEY_TAB_CHANGED = 0x5C00;

class zqEventNotebook : public wxNotebook {
public:
    zqEventNotebook(wxWindow* parent, const wxSize& size);
};

class TabContainerPage : public BaseWindow {
public:
    explicit TabContainerPage(wxWindow* notebook);
    void setWindow(ScreenWindow* window) { m_window = window; }
    ScreenWindow* screenWindow() const { return m_window; }

private:
    ScreenWindow* m_window = nullptr;
};

class TabContainerWindow : public zqNativeControl, public ClearBaseWindow {
public:
    // The container takes its record (control type 19).
    TabContainerWindow(SizerWindow* sizer, std::unique_ptr<term::ScreenControl> control);
    ~TabContainerWindow() override;

    wxWindow* window() override { return this; }
    bool isAlwaysActive() const override { return true; }
    void destroyControl() override;
    void applyColours(const wxColour& background, const wxColour& foreground) override;
    void setFont(const wxFont& font) override;
    void applyPixelRect() override;

    zqEventNotebook* notebook() const { return m_notebook; }
    // The page of the caption, appended unselected.
    TabContainerPage* addPage(const std::string& caption, const AttributeEntry& attribute);
    void removePage(TabContainerPage* page);
    void selectPage(TabContainerPage* page);
    // The page's index; 0 when it is not in the notebook.
    int indexOf(TabContainerPage* page) const;
    int pageCount() const;
    // Where a page's window goes on the page: one cell inside the
    // notebook's client area.
    wxPoint pagePlacement(TabContainerPage* page) const;
    // The window on the selected page.
    ScreenWindow* selectedWindow() const;

protected:
    // Holds other controls' windows: goes at once, never later in a batch.
    bool destroyedInBatches() const override { return false; }

private:
    void onPageChanged(wxBookCtrlEvent& event);

    std::unique_ptr<term::ScreenControl> m_own;
    zqEventNotebook* m_notebook = nullptr;
    bool m_programChange = true;
};

// The container at exactly this cell rectangle of the parent's window
// number in the sizer window, made when there is none; the tab attribute
// (else the window attribute for a new one) is applied.
TabContainerWindow* findOrCreateTabContainer(SizerWindow* sizer, int channel, int parentNumber, float row,
                                             float column, float width, float height,
                                             const AttributeEntry& windowAttribute,
                                             const AttributeEntry* tabAttribute);

} // namespace zq::client
