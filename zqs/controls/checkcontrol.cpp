#include "zqs/controls/checkcontrol.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/controls/picturecontrol.h"
#include "zqs/termmodel/checkmarker.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

namespace zq::client {

namespace {

const wxEventTypeTag<wxMouseEvent> MOUSE_EVENTS[] = {
    wxEVT_LEFT_DOWN,   wxEVT_LEFT_UP,    wxEVT_LEFT_DCLICK,  wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
    wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,   wxEVT_RIGHT_DCLICK, wxEVT_MOTION,
    wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL,
};

int clickKey(const term::ScreenControl* control)
{
    const int hotKey = control ? control->hotKey : 0;
    return isFunctionKeyCode(hotKey, nullptr) ? hotKey : KEY_CONTROL_CLICKED;
}

// Presses reach the toolkit only while the control takes input; releases
// always (a press it saw must end); the rest become keys.
void routeMouse(wxMouseEvent& event, zqNativeControl* control, bool releaseOnlyWhenHighlighted)
{
    const bool highlighted = control->highlighted;
    const wxEventType type = event.GetEventType();
    if ((type == wxEVT_LEFT_DOWN && highlighted) ||
        (type == wxEVT_LEFT_UP && (highlighted || !releaseOnlyWhenHighlighted))) {
        event.Skip();
        return;
    }
    if (controlHooks().mouse)
        controlHooks().mouse(event, control);
    else
        event.Skip();
}

// The toolkit measures a box or button shorter than its indicator with a
// warning each time: one given fewer pixels than it needs gets them,
// centred on its cells (the top, counted from the cells' top).
int fittedHeight(wxWindow* w, int height, int& top)
{
    gint minimum = 0;
    gtk_widget_get_preferred_height(w->GetHandle(), &minimum, nullptr);
    const int fitted = std::max(height, int(minimum));
    top = (height - fitted) / 2;
    return fitted;
}

// The text of a check box or radio button. A style given to the whole
// button reaches the theme's box and mark too: its text colour would draw
// the mark (dark on the theme's blue box) and its background hide the box.
GtkWidget* buttonText(GtkWidget* button)
{
    return button && GTK_IS_BIN(button) ? gtk_bin_get_child(GTK_BIN(button)) : nullptr;
}

std::string cssColour(int r, int g, int b)
{
    char text[32];
    std::snprintf(text, sizeof text, "rgb(%d,%d,%d)", r, g, b);
    return text;
}

std::string cssColour(const wxColour& c) { return cssColour(c.Red(), c.Green(), c.Blue()); }

int channel(double value) { return std::clamp(int(value * 255 + 0.5), 0, 255); }

// The theme's colour of that name for the button; false when it has none.
bool themeColour(GtkWidget* button, const char* name, GdkRGBA& out)
{
    return gtk_style_context_lookup_color(gtk_widget_get_style_context(button), name, &out) != FALSE;
}

// A protected button is insensitive: the theme shows it so, and it takes no
// clicks.
void showProtected(wxWindow* button, const term::ScreenControl* control)
{
    const bool wanted = control && control->protectedField;
    if (button && button->IsThisEnabled() == wanted)
        button->Enable(!wanted);
}

} // namespace

ButtonLook::~ButtonLook()
{
    if (m_provider)
        g_object_unref(m_provider);
}

void ButtonLook::apply(GtkWidget* button, const wxColour& background, const wxColour& foreground)
{
    if (!button)
        return;
    std::string css;
    // The button's own node only: the box and the mark are nodes of their
    // own and keep the theme's colours.
    if (background.IsOk())
        css += "checkbutton, radiobutton { background-color: " + cssColour(background) + "; }\n";
    if (foreground.IsOk())
        css += "check:disabled, radio:disabled { color: " + cssColour(foreground) + "; }\n";
    GdkRGBA box{}, under{};
    const bool hasUnder = background.IsOk() || themeColour(button, "theme_bg_color", under);
    if (background.IsOk())
        under = {background.Red() / 255.0, background.Green() / 255.0, background.Blue() / 255.0, 1};
    if (hasUnder && themeColour(button, "theme_selected_bg_color", box)) {
        const std::string faded = cssColour(channel((box.red + under.red) / 2), channel((box.green + under.green) / 2),
                                            channel((box.blue + under.blue) / 2));
        css += "check:checked:disabled, radio:checked:disabled { background-image: image(" + faded +
               "); border-color: " + faded + "; }\n";
    }
    if (css == m_css)
        return;
    m_css = css;
    if (!m_provider) {
        m_provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(button), GTK_STYLE_PROVIDER(m_provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(m_provider, css.c_str(), -1, nullptr);
}

wxString controlLabelOf(const std::string& text)
{
    wxString label = codePageText(text.data(), int(text.size()));
    label.Replace("&", "&&");
    return label;
}

// ---- check box --------------------------------------------------------------

zqNativeCheckBoxControl::zqNativeCheckBoxControl(ScreenWindow* parent, SizerWindow* sizer,
                                                 term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, true)
{
    // Made here rather than by the base's constructor, so that the style it
    // inherits at creation already goes to the text alone.
    Create(parentClientWindow(), wxID_ANY, wxEmptyString, wxPoint(rect().x, rect().y),
           wxSize(rect().width, rect().height), control.alignment | wxWANTS_CHARS);
    applyThemeSetting(this, &control.normalAttribute);
    applyPixelRect();
    bindInput(this, false);
    for (const auto& type : MOUSE_EVENTS)
        Bind(type, &zqNativeCheckBoxControl::onMouseEvent, this);
    Bind(wxEVT_CHECKBOX, &zqNativeCheckBoxControl::onClicked, this);
}

void zqNativeCheckBoxControl::applyPixelRect()
{
    const PixelRect& r = rect();
    int top = 0;
    const int height = fittedHeight(this, r.height, top);
    SetSize(r.x, r.y + top, r.width, height, wxSIZE_AUTO);
}

void zqNativeCheckBoxControl::DoApplyWidgetStyle(GtkRcStyle* style)
{
    if (GtkWidget* text = buttonText(GetHandle()))
        GTKApplyStyle(text, style);
    m_look.apply(GetHandle(), UseBgCol() ? GetBackgroundColour() : wxNullColour,
                 UseForegroundColour() ? GetForegroundColour() : wxNullColour);
}

int zqNativeCheckBoxControl::displayText(const char* text, int length)
{
    SetValue(term::hasCheckMarker(text, length));
    SetLabel(controlLabelOf(term::checkLabel(text, length)));
    showProtected(this, screenControl());
    return 0;
}

void zqNativeCheckBoxControl::showActiveState(bool active)
{
    zqNativeControl::showActiveState(active);
    showProtected(this, screenControl());
}

int zqNativeCheckBoxControl::filterKey(term::FieldRecord&, int key, void* extra)
{
    return filterNonTextKey(key, extra);
}

void zqNativeCheckBoxControl::onMouseEvent(wxMouseEvent& event) { routeMouse(event, this, false); }

void zqNativeCheckBoxControl::onClicked(wxCommandEvent&)
{
    term::ScreenControl* c = screenControl();
    if (!c)
        return;
    term::setCheckMarker(*c, GetValue());
    enqueueKey(clickKey(c), keySourceOf(this));
}

// ---- radio button -----------------------------------------------------------

void zqEventRadioButton::DoApplyWidgetStyle(GtkRcStyle* style)
{
    if (GtkWidget* text = buttonText(GetHandle()))
        GTKApplyStyle(text, style);
    m_look.apply(GetHandle(), UseBgCol() ? GetBackgroundColour() : wxNullColour,
                 UseForegroundColour() ? GetForegroundColour() : wxNullColour);
}

zqEventRadioButton::zqEventRadioButton(wxWindow* parent, const wxSize& size, long style,
                                       zqNativeRadioButtonControl* owner)
    : m_owner(owner)
{
    // As a check box is made (see there).
    Create(parent, wxID_ANY, wxEmptyString, wxPoint(0, 0), size, style);
}

zqNativeRadioButtonControl::zqNativeRadioButtonControl(ScreenWindow* parent, SizerWindow* sizer,
                                                       term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, true),
      BaseWindow(parentClientWindow(), wxID_ANY, "ZQ radion button parent", wxPoint(rect().x, rect().y),
                 wxSize(rect().width, rect().height), wxCLIP_CHILDREN)
{
    m_radioButton = new zqEventRadioButton(this, wxSize(rect().width, rect().height),
                                           control.alignment | wxWANTS_CHARS | wxRB_SINGLE, this);
    m_partner = gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(m_radioButton->GetHandle()));
    g_object_ref_sink(m_partner);
    showSelected(false);
    applyThemeSetting(this, &control.normalAttribute);
    applyPixelRect();
    bindInput(m_radioButton, false);
    for (const auto& type : MOUSE_EVENTS)
        m_radioButton->Bind(type, &zqNativeRadioButtonControl::onMouseEvent, this);
    m_radioButton->Bind(wxEVT_RADIOBUTTON, &zqNativeRadioButtonControl::onSelected, this);
}

zqNativeRadioButtonControl::~zqNativeRadioButtonControl()
{
    if (m_partner) {
        gtk_widget_destroy(m_partner);
        g_object_unref(m_partner);
    }
}

wxWindow* zqNativeRadioButtonControl::outerWindow() { return this; }

void zqNativeRadioButtonControl::showSelected(bool on)
{
    if (on)
        m_radioButton->SetValue(true);
    else if (m_partner)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_partner), TRUE);
}

void zqNativeRadioButtonControl::applyColours(const wxColour& background, const wxColour& foreground)
{
    applyWindowColours(m_radioButton, background, foreground);
}

void zqNativeRadioButtonControl::showActiveState(bool active)
{
    zqNativeControl::showActiveState(active);
    showProtected(m_radioButton, screenControl());
}

void zqNativeRadioButtonControl::setFont(const wxFont& font) { m_radioButton->SetFont(font); }

void zqNativeRadioButtonControl::applyPixelRect()
{
    zqNativeControl::applyPixelRect();
    // The holder keeps to the cells and cuts what stands out of them.
    int top = 0;
    const int height = fittedHeight(m_radioButton, rect().height, top);
    m_radioButton->SetSize(0, top, rect().width, height, wxSIZE_AUTO);
}

int zqNativeRadioButtonControl::displayText(const char* text, int length)
{
    const bool selected = term::hasCheckMarker(text, length);
    showSelected(selected);
    if (selected)
        switchOffOthers();
    m_selected = selected ? 1 : 0;
    m_radioButton->SetLabel(controlLabelOf(term::checkLabel(text, length)));
    showProtected(m_radioButton, screenControl());
    return 0;
}

int zqNativeRadioButtonControl::filterKey(term::FieldRecord&, int key, void* extra)
{
    return filterNonTextKey(key, extra);
}

void zqNativeRadioButtonControl::setRadioSelected(bool on)
{
    if (on)
        switchOffOthers();
    m_selected = on ? 1 : 0;
}

void zqNativeRadioButtonControl::switchOffOthers()
{
    const term::ScreenControl* own = screenControl();
    term::ControlList* list = term::currentControlList();
    if (!own || !list)
        return;
    term::LinkedScreenControl* other = list->findRadioButton(own->screenNum, own->group);
    if (!other || other == own)
        return;
    if (auto* button = dynamic_cast<zqNativeRadioButtonControl*>(other->nativeControl)) {
        button->m_selected = 0;
        button->showSelected(false);
    }
    term::setCheckMarker(*other, false);
}

void zqNativeRadioButtonControl::onMouseEvent(wxMouseEvent& event) { routeMouse(event, this, true); }

void zqNativeRadioButtonControl::onSelected(wxCommandEvent&)
{
    // A selection that comes of the program giving the button the focus is
    // undone: only the user selects.
    if (focusSetByProgram()) {
        showSelected(m_selected != 0);
        return;
    }
    term::ScreenControl* c = screenControl();
    if (!c)
        return;
    setRadioSelected(m_radioButton->GetValue());
    term::setCheckMarker(*c, m_selected != 0);
    enqueueKey(clickKey(c), keySourceOf(this));
}

} // namespace zq::client
