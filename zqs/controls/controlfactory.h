// The control factory: the native control for a control type. Types 0 and 1
// are drawn as text (no control); labels, text boxes, buttons, line drawings
// and the character-combo button are built in; the other kinds (pictures,
// radio buttons, check boxes, grids, lists, combo boxes, tool bars, hosted
// components) register their makers when they arrive. Types that no control
// has (2, 12, 16, 18, 19, above 20) are an internal error. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"

namespace zq::client {

using ControlMaker = zqNativeControl* (*)(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

inline constexpr int MAX_CONTROL_TYPE = 20;

// Types with a control class (whether or not its maker is registered).
bool isNativeControlType(int controlType);
// Types painted by the window they lie in, without a window of their own
// (labels, line drawings).
bool isPaintedControlType(int controlType);
// Whether this terminal shows the type: drawn as text, or its maker is
// registered. Field requests refuse the others (a field nothing would show),
// so registering a maker is all a new kind needs.
bool controlKindCarried(int controlType);
void registerControlMaker(int controlType, ControlMaker maker);

// The control for the record, made in the parent window (or the sizer
// window without one) and linked to the record; null for types drawn as
// text and for kinds whose maker is not registered.
zqNativeControl* createNativeControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

} // namespace zq::client
