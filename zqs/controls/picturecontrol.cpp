/*
 * Shows a picture as a native control in a screen window. The field's text goes to displayText,
 * which has m_image load the picture or removes the control when the text is blank; paint and
 * erase events go straight to m_image.
 */
#include "zqs/controls/picturecontrol.h"

#include "zqs/termmodel/fieldeditor.h"

namespace zq::client {

int filterNonTextKey(int key, void* extra)
{
    int action = -1;
    const int kind = term::mapKeyToFieldAction(key, action);
    // Only kind 2 hands an action back; for other kinds the caller's int keeps its old value.
    if (kind == 2 && extra)
        *static_cast<int*>(extra) = action;
    return kind;
}

zqNativeImage::zqNativeImage(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false),
      BaseWindow(parentClientWindow(), wxID_ANY, "ZQ Image control", wxPoint(rect().x, rect().y),
                 wxSize(rect().width, rect().height), 0),
      m_image(this, false)
{
    bindInput(this, true);
    Bind(wxEVT_PAINT, &zqNativeImageBase::paint, &m_image);
    Bind(wxEVT_ERASE_BACKGROUND, &zqNativeImageBase::onEraseBackground, &m_image);
    setHandCursor(control.hotKey != 0);
}

zqNativeImage::~zqNativeImage() { m_image.releaseImage(); }

int zqNativeImage::displayText(const char* text, int length)
{
    std::string spec(text ? text : "", std::size_t(std::max(length, 0)));
    // Trailing blanks are padding, so a text of nothing but blanks counts as empty and removes the
    // control.
    while (!spec.empty() && spec.back() == ' ')
        spec.pop_back();
    if (spec.empty()) {
        // The control goes with its window: nothing of it may be touched.
        if (term::ScreenControl* c = screenControl())
            c->hideNativeControl();
        return 0;
    }
    return m_image.loadImage(spec);
}

int zqNativeImage::filterKey(term::FieldRecord&, int key, void* extra) { return filterNonTextKey(key, extra); }

void zqNativeImage::refreshState()
{
    const term::ScreenControl* c = screenControl();
    // The record can be missing here, and then the hand cursor is turned off.
    setHandCursor(c && c->hotKey != 0);
}

} // namespace zq::client
