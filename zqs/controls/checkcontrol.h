// Check boxes (control type 10) and radio buttons (type 9) of fields: the
// label is the field's text, the checked state its leading "^". A click
// changes the marker in the field's data and queues the field's key (0xCD00
// without one), so that input ends and the program reads the new state.
// Radio buttons are grouped by the terminal: one selected button per window
// and group number. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/basewindow.h"

#include <wx/checkbox.h>
#include <wx/radiobut.h>

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;

namespace zq::client {

// The key a click queues: a function-key hot key, else this one.
inline constexpr int KEY_CONTROL_CLICKED = 0xCD00;

// What a check box or radio button shows beyond its text, as a style of the
// button itself: the field's background under the whole button (box area
// included) while the theme's box and mark keep their own colours, and for
// a protected (insensitive) button the box faded into that background with
// its mark in the text's colour.
class ButtonLook {
public:
    ButtonLook() = default;
    ~ButtonLook();
    ButtonLook(const ButtonLook&) = delete;
    ButtonLook& operator=(const ButtonLook&) = delete;

    // Restyles the button for the colours (either may be unset).
    void apply(GtkWidget* button, const wxColour& background, const wxColour& foreground);

private:
    GtkCssProvider* m_provider = nullptr;
    std::string m_css;
};

class zqNativeCheckBoxControl : public zqNativeControl, public wxCheckBox {
public:
    zqNativeCheckBoxControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    void applyPixelRect() override;

    wxWindow* window() override { return this; }
    int displayText(const char* text, int length) override;
    int filterKey(term::FieldRecord& field, int key, void* extra) override;
    void showActiveState(bool active) override;

protected:
    // The field's foreground and font go to the text only, its background
    // to the whole box (see ButtonLook).
    void DoApplyWidgetStyle(GtkRcStyle* style) override;

private:
    void onMouseEvent(wxMouseEvent& event);
    void onClicked(wxCommandEvent& event);

    ButtonLook m_look;
};

class zqNativeRadioButtonControl;

// The toolkit's button inside the control's own window; its events go to
// the owner.
class zqEventRadioButton : public wxRadioButton {
public:
    zqEventRadioButton(wxWindow* parent, const wxSize& size, long style, zqNativeRadioButtonControl* owner);
    zqNativeRadioButtonControl* owner() const { return m_owner; }

protected:
    // As a check box's: the foreground and font go to the text only, the
    // background to the whole button.
    void DoApplyWidgetStyle(GtkRcStyle* style) override;

private:
    zqNativeRadioButtonControl* m_owner;
    ButtonLook m_look;
};

class zqNativeRadioButtonControl : public zqNativeControl, public BaseWindow {
public:
    zqNativeRadioButtonControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    ~zqNativeRadioButtonControl() override;

    wxWindow* window() override { return m_radioButton; }
    wxWindow* outerWindow() override;
    void applyColours(const wxColour& background, const wxColour& foreground) override;
    void showActiveState(bool active) override;
    void setFont(const wxFont& font) override;
    void applyPixelRect() override;
    int displayText(const char* text, int length) override;
    int filterKey(term::FieldRecord& field, int key, void* extra) override;
    bool isSelected() const override { return m_selected != 0; }

    // Records the state; switching on clears the group's other selected
    // button (its value and its marker).
    void setRadioSelected(bool on);

private:
    void switchOffOthers();
    // The toolkit's button on or off.
    void showSelected(bool on);
    void onMouseEvent(wxMouseEvent& event);
    void onSelected(wxCommandEvent& event);

    int m_selected = 0;
    zqEventRadioButton* m_radioButton = nullptr;
    // The toolkit keeps one button of every radio group on, so a button
    // alone in its group could never show off: this hidden partner in its
    // group is on instead. Never shown, owned here.
    GtkWidget* m_partner = nullptr;
};

// The control label of a field text: every "&" doubled so none becomes a
// mnemonic.
wxString controlLabelOf(const std::string& text);

} // namespace zq::client
