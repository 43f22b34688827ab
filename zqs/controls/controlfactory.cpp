/*
 * Turns a field record's control type into a window object by way of one table of maker functions,
 * indexed by type. Creation refuses types without a control class, then looks up the maker, then
 * prefers a kept text window over a new one while a destroy batch is open, and last links the
 * result to the record. Registration writes to the same table, so a maker set later takes effect
 * from the next creation on.
 */
#include "zqs/controls/controlfactory.h"

#include "zqs/controls/buttoncontrol.h"
#include "zqs/controls/checkcontrol.h"
#include "zqs/controls/combocharcontrol.h"
#include "zqs/controls/combocontrol.h"
#include "zqs/controls/componentcontrol.h"
#include "zqs/controls/gridcontrol.h"
#include "zqs/controls/labelcontrol.h"
#include "zqs/controls/linedrawcontrol.h"
#include "zqs/controls/listcontrol.h"
#include "zqs/controls/picturecontrol.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/controls/textcontrol.h"
#include "zqs/controls/toolbarcontrol.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/windows/windowhooks.h"

#include <array>

namespace zq::client {

namespace {

template <class C>
zqNativeControl* make(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
{
    return new C(parent, sizer, control);
}

// Built on the first call, so a registration made during another file's static initialization
// still finds the table filled. Slots without an entry stay null, which callers read as "not
// carried".
std::array<ControlMaker, MAX_CONTROL_TYPE + 1>& makers()
{
    static std::array<ControlMaker, MAX_CONTROL_TYPE + 1> table = [] {
        std::array<ControlMaker, MAX_CONTROL_TYPE + 1> t{};
        t[term::CONTROL_LABEL] = make<zqNativeLabel>;
        t[term::CONTROL_TEXT_OUTPUT] = make<zqNativeTextControl>;
        t[term::CONTROL_TEXT] = make<zqNativeTextControl>;
        t[term::CONTROL_BUTTON] = make<zqNativeButton>;
        t[term::CONTROL_LINE_DRAW] = make<zqNativeLineDrawControl>;
        t[term::CONTROL_PICTURE] = make<zqNativeImage>;
        t[term::CONTROL_CHECK] = make<zqNativeCheckBoxControl>;
        t[term::CONTROL_RADIO] = make<zqNativeRadioButtonControl>;
        t[term::CONTROL_COMBO_BUTTON] = make<zqNativeComboCharControl>;
        t[term::CONTROL_GRID] = make<zqNativeGridControl>;
        t[term::CONTROL_LIST] = make<zqNativeListControl>;
        t[term::CONTROL_COMPONENT] = make<zqNativeComponent>;
        t[term::CONTROL_COMBO] = make<zqNativeComboBoxControl>;
        t[term::CONTROL_TOOL_BAR] = make<zqNativeToolBar>;
        return t;
    }();
    return table;
}

// A kept window for the record's kind, bound to it; null when none waits.
zqNativeControl* reuseKeptControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
{
    // Labels have no window to keep: they are painted by their holder.
    if ((control.controlType != term::CONTROL_TEXT && control.controlType != term::CONTROL_TEXT_OUTPUT) ||
        makers()[std::size_t(control.controlType)] != make<zqNativeTextControl>)
        return nullptr;
    // Reached only while the type's slot still holds the built-in text maker; with another maker
    // registered, a kept window would be of the wrong class.
    const WidgetKind kind = zqNativeTextControl::kindFor(control);
    SizerWindow* owner = parent ? parent->owner() : sizer;
    // Same choice of holder as for a new control: the parent's client window first, else the sizer
    // window's canvas.
    wxWindow* holder = parent ? parent->clientWindow() : (owner ? owner->canvas() : nullptr);
    zqNativeControl* kept =
        takeKeptControl(holder, kind, CellPlace{control.row, control.column, control.width, control.height});
    if (kept)
        kept->reattach(parent, sizer, control);
    return kept;
}

} // namespace

bool isPaintedControlType(int type) { return type == term::CONTROL_LABEL || type == term::CONTROL_LINE_DRAW; }

// Also the bounds check for the table: callers ask here before they index it with a type.
bool isNativeControlType(int type)
{
    switch (type) {
    case term::CONTROL_LABEL:
    case term::CONTROL_TEXT_OUTPUT:
    case term::CONTROL_BUTTON:
    case term::CONTROL_TEXT:
    case term::CONTROL_PICTURE:
    case term::CONTROL_LINE_DRAW:
    case term::CONTROL_RADIO:
    case term::CONTROL_CHECK:
    case term::CONTROL_GRID:
    case term::CONTROL_LIST:
    case term::CONTROL_COMBO:
    case term::CONTROL_COMBO_BUTTON:
    case term::CONTROL_TOOL_BAR:
    case term::CONTROL_COMPONENT:
        return true;
    default:
        return false;
    }
}

// A type without a control class counts as carried without a look at the table; a native type
// whose slot was set to null does not.
bool controlKindCarried(int controlType)
{
    return !isNativeControlType(controlType) || makers()[std::size_t(controlType)] != nullptr;
}

// Replaces a built-in maker too; a type without a control class is ignored, and a null maker makes
// the type uncarried.
void registerControlMaker(int controlType, ControlMaker maker)
{
    if (isNativeControlType(controlType))
        makers()[std::size_t(controlType)] = maker;
}

zqNativeControl* createNativeControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
{
    const int type = control.controlType;
    if (type == term::CONTROL_CELLS || type == term::CONTROL_HIDDEN)
        return nullptr;
    if (!isNativeControlType(type)) {
        ZQ_ASSERT(!"Unknown controlType");
        return nullptr;
    }
    ControlMaker maker = makers()[std::size_t(type)];
    if (!maker) {
        logWindowEvent(5, "Control type %d is not carried by this terminal", type);
        return nullptr;
    }
    // Must precede the reuse and the maker, which need one of the two windows.
    if (!parent && !sizer)
        return nullptr;
    zqNativeControl* made = destroyBatchOpen() ? reuseKeptControl(parent, sizer, control) : nullptr;
    if (!made)
        made = maker(parent, sizer, control);
    // Set for kept and new controls alike; the early returns above leave the record's link as it
    // was.
    control.nativeControl = made;
    return made;
}

} // namespace zq::client
