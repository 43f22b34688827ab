// Native windows kept from controls that went, for the next controls of the
// same kind in the same parent. Making a toolkit window and destroying one
// cost far more than moving one: a screen of fields that turns its text
// boxes into labels and back would otherwise make and destroy every text
// box of the screen on each request.
//
// Windows are kept only while a NativeDestroyBatch is open (a field
// request). When the outermost batch closes, the windows kept during it and
// not taken again stay for the next batch, hidden just before the toolkit
// next draws their window (beforeframe.h: a field request that comes first
// takes them as they stand); those that were already waiting since an
// earlier batch are destroyed together. A window handed out is reset by its control's
// reattach() to the state of a new one.
// GUI thread only.
#pragma once

#include <wx/window.h>

namespace zq::client {

class zqNativeControl;

// What a kept window can be used for: its class and its toolkit style, in
// its wx parent. Windows whose style is fixed at making differ by style.
struct WidgetKind {
    int kind = -1;    // -1: never kept
    long style = 0;
    bool operator==(const WidgetKind&) const = default;
};

// The cells a control stands on in its window.
struct CellPlace {
    float row = 0, column = 0, width = 0, height = 0;
    bool operator==(const CellPlace&) const = default;
};

// Keeps the control's window when a batch is open and the control allows
// it; false when the caller destroys the window itself.
bool keepNativeWindow(zqNativeControl* control);
// A kept control of that kind whose window has that wx parent, taken out of
// the pool (its window may be hidden), or null. One that stood at place is
// preferred. The caller reattaches it.
zqNativeControl* takeKeptControl(wxWindow* parent, const WidgetKind& kind, const CellPlace& place);
// The end of the outermost batch: see above.
void settleKeptWindows();
// How many windows are kept now (for tests).
int keptWindowCount();

} // namespace zq::client
