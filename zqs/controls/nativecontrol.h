// The native control interface: every GUI object that shows a field is a
// zqNativeControl, an area sized in character cells inside a SizerWindow
// (zqSizedArea), a font reference, and the wx window that does the showing
// (its third base, given by the derived class). It is bound to one
// ScreenControl, which owns it and holds the data; the control shows that
// data and reports the user's keys and clicks to the key queue.
//
// Colours come from attribute entries through the colour table; fonts from
// the parent window's font group merged with the attribute's font. During
// input the controls of the request's fields are drawn active, the others
// with the inactive colours unless they have a hot key or are always active.
// GUI thread only.
#pragma once

#include "zqs/controls/widgetpool.h"
#include "zqs/termmodel/fontgroup.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/sizer.h"

#include <wx/colour.h>
#include <wx/cursor.h>
#include <wx/textentry.h>
#include <wx/window.h>

namespace zq::client {

class ScreenWindow;

class zqNativeControl : public zqSizedArea, public term::NativeView {
public:
    // The area is made in the parent's sizer window (the given one without
    // a parent) from the control's cells; pad widens text boxes and buttons.
    zqNativeControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control, bool pad);
    ~zqNativeControl() override;

    // zqSizedArea: cells to pixels, then the font and the rectangle.
    void resize() override;

    // The control's wx window.
    virtual wxWindow* window() = 0;
    // The window placed and destroyed for the control: the same, unless the
    // control window sits inside a holder of its own.
    virtual wxWindow* outerWindow() { return window(); }
    wxRect windowRect();
    // The control's cells, and the same plus the parent's origin.
    virtual void cellRect(float& row, float& column, float& width, float& height) const;
    virtual void absoluteCellRect(float& row, float& column, float& width, float& height) const;
    virtual void applyFont();
    void setColours(const wxColour& background, const wxColour& foreground);
    virtual void applyColours(const wxColour& background, const wxColour& foreground);
    virtual void setFont(const wxFont& font);
    virtual void applyPixelRect();

    // NativeView
    void destroyControl() override;
    int controlType() const override;
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    void showActiveState(bool active) override;
    void setToolTip(const std::string& escapedText) override;

    // The field's attribute stored and applied against the parent's own.
    void applyFieldAttributes(const AttributeEntry& entry);
    void setHandCursor(bool on);
    bool handCursor() const { return m_handCursor; }
    // The window the control's wx window is made in.
    wxWindow* parentClientWindow() const;
    ScreenWindow* parentWindow() const { return m_parent; }
    term::ScreenControl* screenControl() const { return m_control; }
    const FontFlags& font() const { return m_font; }
    bool transparent() const { return m_transparent; }
    const wxColour& ownForeground() const { return m_foreground; }
    const wxColour& ownBackground() const { return m_background; }
    // The pixel size of one cell in the control's sizer window.
    wxSize cellSize() const;

    // What kind of kept window could serve this control (widgetpool.h);
    // kind -1 for controls never made from kept windows.
    virtual WidgetKind widgetKind() const { return {}; }
    // Binds a kept control of this kind to another record at its cells in
    // the same wx parent, leaving nothing of the old record's state: text,
    // colours, font, tooltip, cursor, active state and size are those of a
    // new control. The window is shown.
    virtual void reattach(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    // A reattached control that was given no colours since takes the
    // toolkit's defaults (those a new window has).
    void settleColours();

protected:
    // Whether an open NativeDestroyBatch may keep the wx window for later:
    // field controls yes; windows that hold other controls go at once.
    virtual bool destroyedInBatches() const { return true; }
    // Key and mouse events of the wx window go to the keyboard layer.
    void bindInput(wxWindow* w, bool mouseToKeys);
    void onKeyDown(wxKeyEvent& event);
    void onKeyUp(wxKeyEvent& event);
    void onChar(wxKeyEvent& event);
    void onMouse(wxMouseEvent& event);
    void onWheelOnly(wxMouseEvent& event);
    // Gives a mouse event to the label or line drawing painted under the
    // pointer; whether one took it.
    virtual bool routeToPaintedControls(wxMouseEvent& event);

    term::ScreenControl* m_control = nullptr;
    ScreenWindow* m_parent = nullptr;

private:
    wxColour m_foreground;
    wxColour m_background;
    ReferencedFontID m_font;
    bool m_handCursor = false;
    bool m_transparent = false;
    bool m_destroyed = false;
    bool m_defaultColoursOwed = false;  // reattached, no colours set since
};

// While one of these is open, the wx windows of controls that go are kept
// until the last one closes, then destroyed together. The toolkit restyles
// every later sibling when a window leaves its parent and recomputes that
// run of styles when the next window is made there, so taking one window out
// and putting one in by turns, as a field request does over a screen of
// controls, grows with the square of their number. The queued windows belong
// to no control any more; nothing is pumped while the batch is open.
class NativeDestroyBatch {
public:
    NativeDestroyBatch();
    ~NativeDestroyBatch();
    NativeDestroyBatch(const NativeDestroyBatch&) = delete;
    NativeDestroyBatch& operator=(const NativeDestroyBatch&) = delete;
};

// Whether a NativeDestroyBatch is open.
bool destroyBatchOpen();

// The native control of a sized area; null when the area is not one.
zqNativeControl* asNativeControl(zqSizedArea* area);

// wx window colours where they differ, refreshing when one changed.
void applyWindowColours(wxWindow* window, const wxColour& background, const wxColour& foreground);
// Themes cannot be switched off per control with this toolkit: nothing
// happens, controls stay themed.
void applyThemeSetting(wxWindow* window, const AttributeEntry* entry);
void applyTextThemeSetting(wxWindow* window);
// Gives the window the focus with the program-focus flag raised.
void setFocusSilently(wxWindow* window);
// The caret and selection of a text entry, kept over a change of focus
// (the toolkit selects an entry's whole text when it takes the focus).
struct EntrySelection {
    long from = 0, to = 0, insertion = 0;
};
EntrySelection entrySelection(const wxTextEntry& entry);
void restoreEntrySelection(wxTextEntry& entry, const EntrySelection& kept);
bool focusSetByProgram();
// The shared hand cursor, made on first use and released at shutdown.
const wxCursor& handCursorShape();
void releaseCustomCursor();

// Bytes 176-239 (graphics of code page 437) shown as blanks in labels and
// buttons; the rest turned to the toolkit's text.
wxString stripGraphicCharacters(const char* text, int length);
// Code page 437 bytes as the toolkit's text.
wxString codePageText(const char* text, int length);

// Active states over input, for every native control of the given sizer
// windows' areas.
void markActiveControls(const std::vector<SizerWindow*>& sizers);
void applyActiveControlColours(const std::vector<SizerWindow*>& sizers);

} // namespace zq::client
