// Screen windows: a program's OPEN #n window in a GUI console session, shown
// as a native window area laid out in text cells inside a fixed-position
// window (SizerWindow), with its own colours and fonts, an optional border
// with a caption, an optional background picture, and the fields and
// controls later requests place in it. A bordered window is two: the outer
// part draws the border and caption (a static box), the inner part (window
// number 227 in its record) holds the contents. A window may also be the
// page of a tab container, or the content of a frame of its own; where it
// goes is decided by the client, which hands over the sizer window and the
// position. GUI thread only.
#pragma once

#include "zqs/controls/imagebase.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/termmodel/fontgroup.h"
#include "zqs/windows/basewindow.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/statbox.h>

#include <memory>
#include <string>

namespace zq::client {

class TabContainerWindow;
class TabContainerPage;

// Options of an open specification.
inline constexpr std::uint32_t WINDOW_TAB_PAGE = 0x01;
inline constexpr std::uint32_t WINDOW_ABSOLUTE_POSITION = 0x04;
inline constexpr std::uint32_t WINDOW_NO_TASKBAR = 0x08;
inline constexpr std::uint32_t WINDOW_MODAL = 0x10;
inline constexpr std::uint32_t WINDOW_MAXIMIZED = 0x20;
inline constexpr std::uint32_t WINDOW_KEEP_MAXIMIZED = 0x40;
inline constexpr std::uint32_t WINDOW_NO_SAVED_PLACEMENT = 0x80;

// Caption alignments (the toolkit's style bits).
inline constexpr int CAPTION_LEFT = 0;
inline constexpr int CAPTION_RIGHT = 512;
inline constexpr int CAPTION_CENTRE = 2304;

// The border and caption of a window.
class zqStaticBox : public wxStaticBox {
public:
    zqStaticBox(wxWindow* parent, const wxString& label, const wxPoint& position, const wxSize& size, long style);
};

class ScreenWindow : public zqNativeControl, public BaseWindow {
public:
    enum Kind { PLAIN = 0, OUTER = 1, INNER = 2 };

    // The window takes its record; holder is the wx parent (a sizer's
    // canvas, a tab page or the outer part); an explicit position places
    // it on a tab page.
    ScreenWindow(SizerWindow* sizer, wxWindow* holder, std::unique_ptr<term::ScreenControl> control, Kind kind,
                 ScreenWindow* outer = nullptr, const wxPoint* position = nullptr);
    ~ScreenWindow() override;

    wxWindow* window() override { return this; }
    // NativeView
    void destroyControl() override;
    bool isAlwaysActive() const override { return true; }
    int windowNumber() const override { return m_number; }
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    // zqNativeControl
    void cellRect(float& row, float& column, float& width, float& height) const override;
    void absoluteCellRect(float& row, float& column, float& width, float& height) const override;
    void applyFont() override;
    void applyColours(const wxColour& background, const wxColour& foreground) override;
    void setFont(const wxFont& font) override;
    void applyPixelRect() override;

    void setBorderCaption(int kind, const std::string& caption, int alignment, const AttributeEntry& attribute);
    // Font specification texts for everything, labels, entry fields and
    // buttons (empty: not given).
    void setWindowFonts(const std::string& text, const std::string& label, const std::string& entry,
                        const std::string& button);
    // The caption, or empty when there is no caption box or it is empty.
    std::string captionText() const;
    bool hasCaption() const { return !captionText().empty(); }
    // The background picture a picture text names; 0, 760 or 762.
    int setBackgroundPicture(const std::string& spec);
    void selectOwnTabPage();
    int currentPageWindowNumber() const;

    Kind kind() const { return m_kind; }
    ScreenWindow* inner() const { return m_inner; }
    ScreenWindow* outer() const { return m_outer; }
    // Where the window's contents go: the inner part when there is one.
    ScreenWindow* contents() { return m_inner ? m_inner : this; }
    wxWindow* clientWindow() { return contents(); }
    FontGroup& fontGroup() { return m_outer ? m_outer->fontGroup() : m_fontGroup; }
    void setFontGroup(const FontGroup& group) { m_fontGroup = group; }
    BaseWindow* labelMarker() const { return contentsConst()->m_labelMarker; }
    void createLabelMarker();
    wxStaticBox* captionBox() const { return m_captionBox; }
    void setOrigin(float row, float column)
    {
        m_originRow = row;
        m_originColumn = column;
    }
    float originRow() const { return m_originRow; }
    float originColumn() const { return m_originColumn; }
    void setTabPlacement(TabContainerWindow* container, TabContainerPage* page)
    {
        m_tabContainer = container;
        m_tabPage = page;
    }
    TabContainerWindow* tabContainer() const { return m_tabContainer; }
    TabContainerPage* tabPage() const { return m_tabPage; }
    void setFrame(wxFrame* frame) { m_frame = frame; }
    wxFrame* frame() const { return m_frame; }
    void setPlacement(const std::string& key, bool relative)
    {
        m_placementKey = key;
        m_placementRelative = relative;
    }
    const std::string& placementKey() const { return m_placementKey; }
    bool placementRelative() const { return m_placementRelative; }
    void setInner(ScreenWindow* inner) { m_inner = inner; }

protected:
    // Holds other controls' windows: goes at once, never later in a batch.
    bool destroyedInBatches() const override { return false; }
    // Window 0's labels and line drawings are painted on the session's area
    // under its screen window: what lands on them there is theirs.
    bool routeToPaintedControls(wxMouseEvent& event) override;

private:
    const ScreenWindow* contentsConst() const { return m_inner ? m_inner : this; }
    // Window 0's screen lies under the other windows: the text box of it
    // with a tool tip under the point (screen coordinates) when this window
    // covers it; null when none.
    const wxWindow* windowZeroTipWindowAt(const wxPoint& screenPoint) const;
    wxRect kindRect() const;
    // Window 0's own screen, laid straight over the session's area (not
    // bordered, on a tab page or in a frame of its own).
    bool liesOverSessionArea() const;
    void onPaint(wxPaintEvent& event);
    void onErase(wxEraseEvent& event);

    std::unique_ptr<term::ScreenControl> m_own;
    Kind m_kind;
    int m_number = 0;
    FontGroup m_fontGroup;
    ScreenWindow* m_inner = nullptr;
    ScreenWindow* m_outer = nullptr;
    zqStaticBox* m_captionBox = nullptr;
    std::string m_caption;
    BaseWindow* m_labelMarker = nullptr;
    TabContainerWindow* m_tabContainer = nullptr;
    TabContainerPage* m_tabPage = nullptr;
    wxFrame* m_frame = nullptr;
    float m_originRow = 0;
    float m_originColumn = 0;
    std::string m_placementKey;
    bool m_placementRelative = false;
    bool m_explicitPosition = false;
    wxPoint m_position;
    std::unique_ptr<zqNativeImageBase> m_picture;
};

// The argument record of createScreenWindow.
struct WindowOpenSpec {
    ScreenWindow* parent = nullptr;
    int channel = 0;         // the window channel's number
    int number = 0;          // the window number
    float row = 0, column = 0;
    float columns = 1, rows = 1;
    AttributeEntry windowAttribute;
    AttributeEntry captionAttribute;
    int borderKind = 0;      // the border character; 0 none
    std::string caption;     // alignment sign already removed
    int captionAlignment = CAPTION_CENTRE;
    std::string picture;
    std::string fonts[4];
    std::uint32_t options = 0;
    bool hasTabAttribute = false;
    AttributeEntry tabAttribute;
    int hotKey = 0;
    std::string placementName;
};

// Where a window without a parent goes: the fixed-position window (of the
// session or of a frame of its own).
struct WindowHolder {
    SizerWindow* sizer = nullptr;
    wxFrame* frame = nullptr;  // a frame of its own, or null
};

// Builds the window of an open specification in the holder (the parent's
// sizer when the window block names a parent); the caller shows a frame of its own.
ScreenWindow* createScreenWindow(const WindowOpenSpec& spec, const WindowHolder& holder);

// The caption's alignment sign: '<' left, '>' right (both removed), else
// centred.
int takeCaptionAlignment(std::string& caption);

// Every screen window (types 16 and 18, inner parts too) among a sizer
// window's areas, in the sizer's order.
std::vector<ScreenWindow*> screenWindowsOf(SizerWindow* sizer);

} // namespace zq::client
