// The checked state of check boxes and radio buttons travels in the field's
// data as a leading "^": what the interpreter reads back. These keep that
// marker in step with the control. No toolkit.
#pragma once

#include "zqs/termmodel/screencontrol.h"

#include <string>

namespace zq::term {

inline constexpr char CHECK_MARKER = '^';

// Whether the text begins with the marker.
bool hasCheckMarker(const char* text, int length);
// The label: the text after the marker.
std::string checkLabel(const char* text, int length);
// Adds or removes the marker: removing moves the rest left and blanks the
// freed last byte; adding moves it right, dropping the last byte of full
// data. The length follows.
void setCheckMarker(FieldData& data, bool on);
void setCheckMarker(ScreenControl& control, bool on);

} // namespace zq::term
