// The native side of the multi-data base: a control that shows arrays (combo
// boxes with an operation, tool bars, hosted components) is a native control
// and a term::MultiDataControl, and the field handling finds the second
// through the first. Grids and lists reach the same base through their
// multi-cell model (gridbase.h).
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/termmodel/multidata.h"

namespace zq::client {

class zqNativeMultiDataControl : public zqNativeControl, public term::MultiDataControl {
public:
    using zqNativeControl::zqNativeControl;
    term::MultiDataControl* multiData() override { return this; }
};

} // namespace zq::client
