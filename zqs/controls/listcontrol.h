// The list control (control type 13): the grid base selecting whole rows,
// without grid lines and without editing; the keys move from row to row and
// Space selects. Until it is prepared for input once it leaves the toolkit
// selection alone. GUI thread only.
#pragma once

#include "zqs/controls/gridbase.h"

namespace zq::client {

class zqNativeListControl : public zqNativeGridBase {
public:
    zqNativeListControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    int focusPenWidth() const override { return 3; }
    void showFocus() override;
    void setCursor(std::int32_t position, bool select) override;
    void restrictSelection() override;
};

} // namespace zq::client
