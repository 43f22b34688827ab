// The picture field (control type 7): its text is a picture name with options
// whose picture is asked of the interpreter; an empty text removes the
// control. Always active. GUI thread only.
#pragma once

#include "zqs/controls/imagebase.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/basewindow.h"

namespace zq::client {

class zqNativeImage : public zqNativeControl, public BaseWindow {
public:
    zqNativeImage(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    ~zqNativeImage() override;

    wxWindow* window() override { return this; }
    int displayText(const char* text, int length) override;
    int filterKey(term::FieldRecord& field, int key, void* extra) override;
    bool isAlwaysActive() const override { return true; }
    void refreshState() override;
    const zqNativeImageBase& image() const { return m_image; }

private:
    zqNativeImageBase m_image;
};

// The key mapping of fields that edit no text, with the action written to
// extra (an int) when the key ends the field.
int filterNonTextKey(int key, void* extra);

} // namespace zq::client
