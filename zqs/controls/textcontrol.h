// The text box of entry fields (control types 4 and 6): a wxTextCtrl that
// shows its field's text. The field editor changes the text in the record
// and hands the new text over (displayText replaces only what changed);
// only the cursor and the selection are read back. One row gets Enter as a
// key, several rows wrap (or scroll sideways for NOWRAP). GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"

#include <wx/textctrl.h>

namespace zq::client {

class zqNativeTextControl : public zqNativeControl, public wxTextCtrl {
public:
    enum Kind { FIELD = 0, GRID_EDITOR = 1 };

    // A field's text box.
    zqNativeTextControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    // A grid's cell editor in the given wx parent.
    zqNativeTextControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control, wxWindow* holder,
                        wxWindowID id);

    wxWindow* window() override { return this; }
    int displayText(const char* text, int length) override;
    void setInsertionPoint(int position) override;
    void refreshSelection() override;
    int translateKeystroke(int position, int key) override;
    void setSelection(int from, int to) override;
    bool isAlwaysActive() const override;
    void commitText() override;
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    void setFont(const wxFont& font) override;
    // Taking the focus keeps the caret and selection (the toolkit would
    // select the whole text of a one-row box).
    void SetFocus() override;
    // A one-row box is widened past its cells, when it must, so that a
    // number or date that fills the field shows whole in its font, and so
    // does any longer text it is given (toolkit borders and margins
    // included); a right-aligned box grows to the left.
    void applyPixelRect() override;
    // The width that shows that many digits whole.
    int widthForCharacters(int characters);
    // That width, or more when the text the box holds needs more.
    int widthForValue(int characters);
    WidgetKind widgetKind() const override;
    void reattach(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control) override;
    // The kind of a field's text box for the record.
    static WidgetKind kindFor(const term::ScreenControl& control) { return {2, fieldStyle(control)}; }

    // Field positions and the control's: a line break counts as one
    // position in both with this toolkit.
    long controlPositionOf(int index) const;
    int dataIndexOf(long position) const;
    // The largest index on the line of pos.
    int endOfLineIndex(int position) const;
    int dragAnchor() const { return m_dragAnchor; }
    bool endMarked() const { return m_endMarked; }
    Kind kind() const { return m_kind; }

    // The style of a field's text box.
    static long fieldStyle(const term::ScreenControl& control);

private:
    int currentPosition() const;
    int textWidth(int from, int to) const;
    void onMouseEvent(wxMouseEvent& event);
    void onFocusLost(wxFocusEvent& event);

    Kind m_kind = FIELD;
    long m_style = 0;  // fieldStyle() it was made with (fixed at making)
    // widthForCharacters, kept for the font and count it was measured for.
    wxFont m_fitFont;
    int m_fitCharacters = -1;
    int m_fitWidth = 0;
    int m_widestGlyph = 0;
    // The width of the value last measured: a box usually shows the same
    // value again at the next request (a toolkit measure lays the text out).
    wxString m_measuredValue;
    wxFont m_measuredFont;
    int m_measuredWidth = -1;
    int m_appliedWidth = -1;  // the width applyPixelRect last set
    int m_dragAnchor = -1;
    bool m_endMarked = false;
};

} // namespace zq::client
