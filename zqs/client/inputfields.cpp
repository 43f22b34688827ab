/*
 * Carries out one INPUT FIELDS style request of the interpreter: it decodes the call, turns the
 * field specs into records, shows their controls, lets the user edit them, converts the texts back
 * into the program's values and sends the reply. Control runs from the remote call through a
 * single run object that compiles, shows, prepares, loops over input and collects, in that order.
 * Field records and screen controls are two parallel arrays that share one index, and the current
 * index says which field is edited or at fault. A nonzero code from a step stops the later ones
 * and becomes the request's result.
 */
#include "zqs/client/keyboardfocus.h"
#include "zqs/client/inputfields.h"

#include "zqs/client/buttonrow.h"
#include "zqs/client/screenlibrary.h"
#include "zqs/client/datepicker.h"
#include "zqs/client/fieldactive.h"
#include "zqs/client/fieldhelp.h"
#include "zqs/client/fieldnavigation.h"
#include "zqs/client/fieldview.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/remote.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/fieldcontrol.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/termmodel/fieldbind.h"
#include "zqs/termmodel/fieldeditor.h"
#include "zqs/termmodel/fieldformat.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/fieldspec.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/multidata.h"
#include "zqs/termmodel/namedattrs.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/windows/clipboard.h"
#include "zqs/windows/screenactions.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/sizer.h"

#include <wx/app.h>

#include <algorithm>
#include <optional>

namespace zq::client {

using term::FieldRecord;
using term::FieldsRequest;
using term::FieldsState;
using term::ScreenControl;

namespace {

constexpr int STATUS_MODE_FIELD = 0;
constexpr int LETTER_S = 4;  // the SCREEN S attribute among H B U I S R N C
constexpr int HELP_ACTION = 100;
constexpr int TIMEOUT_ACTION = 101;
constexpr int PASTE_ACTION = 132;
constexpr int FIELD_MINUS_ACTION = 115;
constexpr int DOUBLE_CLICK_ACTION = 201;

// The window a GUI request's fields lie in: the program's window, or, for a
// window without one (the console's channel), the session's area in the
// main frame.
wxWindow* fieldsWindow(int windowNumber)
{
    // A GUI window of that number wins; without one the current screen chain's second fixed window
    // is used, and null comes back when there is no chain at all.
    if (ScreenWindow* window = findGuiScreenWindow(windowNumber))
        return window;
    const ScreenChain* chain = currentScreenChain();
    return chain ? chain->secondFixedWindow : nullptr;
}

bool isMultiValueType(int type) { return term::isMultiDataControlType(type); }

// The text is drawn with the configured SCREEN S attribute, so a configuration change shows with
// the next mode text. The input loop sets INPUT or SELECT here and goes back to RUN when it ends.
void showStatusMode(const char* text)
{
    setStatusLineText(STATUS_MODE_FIELD, clientFieldsConfig().letterAttributes[LETTER_S], text);
    refreshStatusLines();
}

// Callback for the spec compiler, also called directly for the request's own window. The context
// pointer is unused because the number alone finds the channel; an unknown number gives false and
// leaves out as it was.
bool findWindowForSpec(void*, std::int32_t number, term::FieldWindow& out)
{
    ScreenWindowChannel* w = findWindowChannel(number);
    if (!w)
        return false;
    out.number = number;
    // Rows and columns are at least 1, so a window smaller than one cell still counts as 1 by 1
    // and later position arithmetic has no empty window to deal with.
    out.rows = std::max(screenCell(w->rows()), 1);
    out.columns = std::max(screenCell(w->columns()), 1);
    out.defaultAttribute = w->attribute();
    return true;
}

// The field editor's view for INPUT FIELDS: a SEARCH or FILTER box acts on
// its grid or list as the user types.
class InputFieldView : public TerminalFieldView {
public:
    // The GUI flag is held by reference because the view is built before run() has found out
    // whether the chain is in console mode; a copy would stay false.
    InputFieldView(const int& window, bool& keyRead, bool& helpShown, const bool& gui)
        : TerminalFieldView(window, keyRead, helpShown), m_gui(gui)
    {
    }
    void searchTextChanged(const FieldRecord& field, const ScreenControl& control) override
    {
        transferGridSelection(field, control.data.text(), m_gui);
    }

private:
    const bool& m_gui;
};

// Holds everything one request needs while it runs. It refers to the request, its state and the
// client configuration instead of copying them, so all three must outlive it, and changes to the
// state reach the reply directly.
class FieldsRun {
public:
    // The view is bound to windowNumber, keyRead, helpShown and gui, which are declared after it
    // and get their values later. Only the references are taken here; nothing may read through
    // them in the constructor.
    explicit FieldsRun(FieldsRequest& r)
        : request(r), state(r.state), config(clientFieldsConfig()), set(fields), view(windowNumber, keyRead, helpShown, gui)
    {
        format.config = &config;
        format.state = &state;
        format.datePicker = [](void*, const FieldRecord& field, std::string_view text) {
            return client::runDatePicker(field, std::string(text));
        };
    }
    // Closes a help display that is still open however run() ended, including its early returns.
    ~FieldsRun()
    {
        closeFieldHelp(helpShown);
    }

    int run();

    FieldsRequest& request;
    FieldsState& state;
    const FieldsConfig& config;
    std::vector<FieldRecord> fields;
    FieldControlSet set;
    InputFieldView view;
    term::FieldFormatContext format;
    int windowNumber = 0;
    int kind = 0;
    int mode = 0;
    bool gui = false;
    // True in button-row mode and wherever the chain is not in console mode. Drop buttons are then
    // drawn by a window action instead of being made as controls.
    bool cellMode = false;
    bool tabStops = false;
    // Shared with the view by reference. While it is true a USER_ENTRY field counts like a NOWAIT
    // field and is not edited.
    bool keyRead = false;
    bool helpShown = false;
    // Attention, debugger break or client shutdown met while editing. run() returns it in place of
    // the ordinary result and then reports no field.
    int pendingError = 0;
    int current = 0;          // the field being edited
    // Attributes for the visited field, by field index; fields past the end of the list take entry
    // 0. Empty when the request names none.
    std::vector<AttributeEntry> highlightList;
    std::vector<HelpRef> help;

private:
    int compile(int& failedField);
    int showFields(int& failedField);
    int showField(int i);
    void attachDropButton(int i);
    int inputLoop();
    int editOneField(int i, int cursor, int& action, bool& stay);
    int prepareMultiData(int& failedField);
    int collectMultiData(int& failedField);
    bool pendingKeyToControl(int action);
    // The request kind the field's value is shown for.
    int shownKind(int i) const;
    term::MultiDataContext multiDataContext(int i);
    int readBackCell(term::CellEdit& cell, bool fieldMinus);
    term::FieldEditRequest editRequest(int i, int cursor);
    void pasteLines();
    void placeButton(int i);
    int readBack(int i, bool fieldMinus = false);
    void applyVisitHighlight(int i, int& highlighted);
    std::string helpEntryOf(int i) const;
    term::FieldDatum datumOf(int i);
    // A date field's value as a day number.
    std::optional<double> dayNumberOf(int i);
    std::string textOf(int i) const;
    void reportField(int i);
};

// Finds the program value a field is bound to. An empty datum, with neither text nor number, comes
// back for an unbound field, a marker value or an element past the end; callers take that as
// nothing to convert. Cast to unsigned, a negative element index would become a huge number and
// fail the same bound check.
term::FieldDatum FieldsRun::datumOf(int i)
{
    const FieldRecord& f = fields[std::size_t(i)];
    if (f.valueIndex < 0 || std::size_t(f.valueIndex) >= request.values.size())
        return {};
    term::FieldValue& v = request.values[std::size_t(f.valueIndex)];
    if (v.isMarker() || std::uint32_t(f.elementIndex) >= v.elementCount())
        return {};
    return term::datumOf(v.value, std::uint32_t(f.elementIndex));
}

// The control's text without its trailing fill, as given by the trimmed length; empty for a field
// that has no control.
std::string FieldsRun::textOf(int i) const
{
    const ScreenControl* c = set.controls[std::size_t(i)];
    if (!c)
        return {};
    return std::string(c->data.bytes(), std::size_t(c->trimmedDataLength()));
}

// The reference names a help text and an offset into it, and the result runs from there to the end
// of that text. Empty until the help has been validated, and for fields without an entry.
std::string FieldsRun::helpEntryOf(int i) const
{
    if (std::size_t(i) >= help.size() || !help[std::size_t(i)].present())
        return {};
    const HelpRef& ref = help[std::size_t(i)];
    return request.helpTexts[std::size_t(ref.element)].substr(ref.offset);
}

// Tells the interpreter which value and element an error belongs to. An index outside the fields,
// such as the -1 of a spec error, is sent as 0 and 0.
void FieldsRun::reportField(int i)
{
    int valueIndex = 0, element = 0;
    if (i >= 0 && std::size_t(i) < fields.size()) {
        valueIndex = fields[std::size_t(i)].valueIndex;
        element = fields[std::size_t(i)].elementIndex;
    }
    CallFunctionRemote(ERROR_VARIABLE_ASYNC, {remoteInt(valueIndex), remoteInt(element)});
}

// Fills the field records in three steps: specs into records, a control type for each record, then
// the binding to the program's values. Binding comes last because it works on records whose
// control type is already chosen.
int FieldsRun::compile(int& failedField)
{
    std::size_t limit = 0;
    // The limit passed to the compiler is the number of elements the values offer. Markers add
    // nothing and an empty array still counts 1: a marker, an array of 3 and an empty array give 0
    // + 3 + 1 = 4.
    for (const term::FieldValue& v : request.values)
        if (!v.isMarker())
            limit += std::max<std::uint32_t>(v.elementCount(), 1);
    term::FieldCompileContext context;
    context.config = &config;
    context.names = &term::terminalNamedAttributes();
    findWindowForSpec(nullptr, windowNumber, context.window);
    context.findWindow = findWindowForSpec;
    context.buttonRowMode = mode == term::FIELDS_MODE_BUTTON_ROW;
    context.buttonRows = getButtonRowCount();
    term::FieldCompileResult compiled;
    if (const int r = term::compileFieldSpecs(context, request.specs, limit, fields, state, compiled)) {
        // A spec error is not tied to a record, so no field index is given.
        failedField = -1;
        return r;
    }
    tabStops = compiled.tabStops;
    // From here on the control array has one slot per field, null until the field is shown. Other
    // methods index both arrays with the same number and rely on this.
    set.controls.assign(fields.size(), nullptr);

    term::ControlChoice choice;
    choice.guiControls = gui;
    choice.option40 = config.option40 != 0;
    choice.option41 = config.option41 != 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        FieldRecord& f = fields[i];
        // An output field without an attribute of its own takes its window's default. The flag is
        // set as well, so later steps treat that attribute as the field's own.
        if ((kind & term::REQUEST_OUTPUT) && !(f.fieldFlags & fieldflag::OWN_ATTRIBUTE)) {
            f.attribute = f.window.defaultAttribute;
            f.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
        }
        if (const int r = term::chooseControlType(f, kind, mode, choice)) {
            failedField = int(i);
            return r;
        }
        // A kind without its control would show nothing and wait for a
        // click that cannot come.
        if (!controlKindCarried(f.controlType)) {
            logMessage(5, "Field %zu: control type %d is not carried by this terminal", i, int(f.controlType));
            failedField = int(i);
            return ERR_TERMINAL_NOT_AVAILABLE;
        }
    }
    term::BindFailure failure;
    const NumberSettings numbers = term::fieldNumberSettings(config, state);
    if (const int r = term::bindFieldValues(fields, request.values, kind, mode, numbers, state, failure)) {
        failedField = failure.field;
        return r;
    }
    // In SELECT mode with exactly output and input asked, V, C and G fields start out marked as
    // read back. The closing pass of the input loop then skips them, and only an edit that changes
    // them converts their text.
    if (mode == term::FIELDS_MODE_SELECT && kind == term::REQUEST_OUTPUT_INPUT)
        for (FieldRecord& f : fields)
            if (f.format == term::FORMAT_V || f.format == term::FORMAT_C || f.format == term::FORMAT_G)
                f.fieldFlags |= fieldflag::READ_BACK;
    return 0;
}

// Puts a one-cell button right after the field. In cell mode or outside the GUI it is drawn by a
// window action; otherwise it becomes a combo button control. Does nothing when the field has no
// control or there is no current control list.
void FieldsRun::attachDropButton(int i)
{
    FieldRecord& f = fields[std::size_t(i)];
    ScreenControl* control = set.controls[std::size_t(i)];
    term::ControlList* list = term::currentControlList();
    if (!control || !list)
        return;
    if (!gui || cellMode) {
        ScreenWindowChannel* w = findWindowChannel(f.window.number);
        if (!w)
            return;
        ScreenActionArgs a;
        a.action = SCREEN_DROP_BUTTON;
        a.row = f.row;
        // The first column behind the field: a field at column 10 with width 8 covers 10 to 17,
        // and the button goes to 18.
        a.column = f.column + f.width;
        a.attribute = &f.attribute;
        a.clickCode = f.hotKey;
        performScreenAction(w, a);
        return;
    }
    term::ControlSpec spec;
    spec.channel = f.window.number;
    spec.screenNum = f.window.number;
    spec.row = f.row;
    spec.column = f.column + f.width;
    spec.width = spec.height = spec.displayLength = 1;
    spec.datalen = 1;
    spec.hotKey = f.hotKey;
    spec.controlType = term::CONTROL_COMBO_BUTTON;
    auto* button = new term::LinkedScreenControl(*list, spec);
    button->setAttribute(f.attribute);
    button->showControl();
    // Linking ties the button to the field's control; no other pointer to it is kept here.
    control->appendLinked(button);
}

// Makes the field's control, formats the program's value into it and adds what depends on mode and
// type. Button-row fields leave early because their caption goes to the button row, and controls
// of arrays get their data last, once the control is prepared.
int FieldsRun::showField(int i)
{
    FieldRecord& f = fields[std::size_t(i)];
    const bool dropDown = (f.controlFlags & controlflag::DROP_DOWN) != 0;
    // Set on the record before the control is made. A visit highlight later copies this mark from
    // the record, so it has to be there.
    if (dropDown)
        f.attribute.attribute |= attr::SELECT_MARK;
    const int made = mode == term::FIELDS_MODE_BUTTON_ROW ? resolveFieldOverlaps(set, i)
                                                          : createFieldControl(set, i, cellMode);
    if (made)
        return made;
    ScreenControl* control = set.controls[std::size_t(i)];
    if (!isMultiValueType(f.controlType) && f.controlType != term::CONTROL_HIDDEN) {
        std::string display = control->data.text();
        const term::FieldDatum datum = datumOf(i);
        // Without a bound value the control keeps the text it already holds.
        if (datum.text || datum.number) {
            if (const int r = term::formatFieldForDisplay(f, datum, shownKind(i), format, display))
                return r;
            control->setData(display.data(), int(display.size()));
        }
    }
    if (mode == term::FIELDS_MODE_SELECT && f.controlType == term::CONTROL_LABEL) {
        // A SELECT label is lengthened to the smaller of data length and width: with a data length
        // of 20, a width of 12 and 5 characters of text it becomes 12 long. Longer texts are left
        // alone.
        const int padded = std::min(f.datalen, int(f.width));
        if (control->data.length() < padded)
            control->data.setLength(padded);
    }
    if (dropDown)
        attachDropButton(i);
    if (mode == term::FIELDS_MODE_BUTTON_ROW) {
        placeButton(i);
        return 0;
    }
    // The callback lets the preparation step convert this field's text into its value without
    // knowing about the run.
    if (const int r = prepareFieldControl(set, i, cellMode, kind, [&] { return readBack(i); }))
        return r;
    // Grids, lists and the other controls of arrays show the field's values.
    if (!isMultiValueType(f.controlType) || !(kind & term::REQUEST_OUTPUT))
        return 0;
    const term::MultiDataContext context = multiDataContext(i);
    // A combo without a grid operation is bound to a single value and uses the value calls; grids,
    // lists and the rest use the data calls. The collecting step makes the same distinction and
    // must stay in step with this one.
    if (f.controlType == term::CONTROL_COMBO && f.gridOperation == term::GRIDOP_NONE)
        return term::fieldControlDisplayValue(f, set.controls[std::size_t(i)], 0, context);
    return term::fieldControlDisplayData(f, set.controls[std::size_t(i)], context);
}

int FieldsRun::shownKind(int i) const
{
    // A check box or radio button shows its text as its label and reads it
    // back with its state: one that shows nothing yet takes the value even
    // where only input is asked, or it would stand bare and lose the text.
    const FieldRecord& f = fields[std::size_t(i)];
    const ScreenControl* control = set.controls[std::size_t(i)];
    const bool labelled = f.controlType == term::CONTROL_CHECK || f.controlType == term::CONTROL_RADIO;
    if (labelled && control && control->trimmedDataLength() == 0)
        return kind | term::REQUEST_OUTPUT;
    return kind;
}

// Bundles what the array controls need to reach the program's values. It holds pointers into this
// run and its request, so it is built afresh for each use and must not be kept beyond them.
term::MultiDataContext FieldsRun::multiDataContext(int i)
{
    term::MultiDataContext context;
    context.values = &request.values;
    context.config = &config;
    context.state = &state;
    context.names = &term::terminalNamedAttributes();
    context.window = fields[std::size_t(i)].window;
    context.requestKind = kind;
    return context;
}

// Runs after all fields are shown and before input starts, so a search box can find its grid or
// list even when that field comes later in the request. On failure failedField names the field at
// fault.
int FieldsRun::prepareMultiData(int& failedField)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A SEARCH or FILTER box needs its grid or list; a text it starts
        // with applies at once.
        if (fields[i].controlFlags & (controlflag::SEARCH | controlflag::FILTER)) {
            const std::string text = textOf(int(i));
            if (const int r = transferGridSelection(fields[i], text, gui, !text.empty())) {
                failedField = int(i);
                return r;
            }
        }
        if (!isMultiValueType(fields[i].controlType))
            continue;
        const term::MultiDataContext context = multiDataContext(int(i));
        if (const int r = term::fieldControlPrepareInput(fields[i], set.controls[i], context)) {
            failedField = int(i);
            return r;
        }
    }
    return 0;
}

// Moves the contents of grids, lists and other array controls into the program's values. It runs
// only after input ended without an error; single-value fields were converted by then.
int FieldsRun::collectMultiData(int& failedField)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        FieldRecord& f = fields[i];
        if (!isMultiValueType(f.controlType))
            continue;
        const term::MultiDataContext context = multiDataContext(int(i));
        const int r = f.controlType == term::CONTROL_COMBO && f.gridOperation == term::GRIDOP_NONE
                          ? term::fieldControlCollectValue(f, set.controls[i], context)
                          : term::fieldControlCollectData(f, set.controls[i], context);
        if (r) {
            failedField = int(i);
            return r;
        }
    }
    return 0;
}

// A pending key goes to a current grid or list as the action it stands for.
bool FieldsRun::pendingKeyToControl(int action)
{
    FieldRecord& f = fields[std::size_t(current)];
    ScreenControl* control = set.controls[std::size_t(current)];
    if ((f.controlType != term::CONTROL_GRID && f.controlType != term::CONTROL_LIST) || !term::multiDataOf(control))
        return false;
    term::CellEdit cell;
    // A cell is released only when resolving it succeeded. The key counts as taken either way, so
    // the caller does not navigate with it as well.
    if (term::fieldControlResolveCell(f, control, cell) == 0) {
        term::fieldControlHandleKey(f, control, cell, action);
        term::fieldControlReleaseCell(f, control, cell);
    }
    return true;
}

// A cell's edited text into the cell's own value.
int FieldsRun::readBackCell(term::CellEdit& cell, bool fieldMinus)
{
    // Nothing is converted for a cell without its own value, record or control, or without a datum
    // to receive the result.
    if (!cell.ownValue || !cell.record || !cell.control || (!cell.datum.text && !cell.datum.number))
        return 0;
    std::string display = cell.control->data.text();
    const std::string before = display;
    if (const int r = term::readFieldFromDisplay(*cell.record, cell.datum, display, true, fieldMinus, format))
        return r;
    // Conversion may reshape the text, so it is written back and redrawn, but only when it differs
    // from what the user sees.
    if (display != before) {
        cell.control->setData(display.data(), int(display.size()));
        cell.control->displayData();
    }
    return 0;
}

// A field of button-row mode is a button of the session's button row that
// queues its hot key when clicked; an empty text only clears its columns.
void FieldsRun::placeButton(int i)
{
    const FieldRecord& f = fields[std::size_t(i)];
    const ScreenControl* control = set.controls[std::size_t(i)];
    const std::string caption = control ? textOf(i) : std::string();
    // A negative hot key stands for none and is passed as 0.
    addButtonRowButton(int(f.row), int(f.column), int(f.width), f.attribute, caption.c_str(), std::max(f.hotKey, 0),
                       f.isProtected());
}

// Shows the fields in order and stops at the first failure. With a start highlight asked, the
// starting field is shown in the highlight attribute, which is put into its record only while the
// fields are being shown.
int FieldsRun::showFields(int& failedField)
{
    const bool input = (kind & term::REQUEST_INPUT) != 0;
    const int start = current;
    AttributeEntry kept{};
    const bool highlightStart = input && (state.requestFlags & term::REQUEST_HIGHLIGHT_START) && start >= 0 &&
                                std::size_t(start) < fields.size();
    if (highlightStart) {
        FieldRecord& f = fields[std::size_t(start)];
        kept = f.attribute;
        f.attribute = state.highlight;
        // KEEP_HIGHLIGHT makes the visit highlight leave this field alone, which would otherwise
        // redraw it with another attribute.
        f.fieldFlags |= state.extraFlags | fieldflag::KEEP_HIGHLIGHT;
        // A start cursor of -1 means none was given. Others must lie inside the data: with a data
        // length of 10, position 9 is taken and 10 is ignored.
        if (state.startCursor != -1 && state.startCursor < f.datalen)
            f.startPosition = state.startCursor;
    }
    state.fieldCount = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (const int r = showField(int(i))) {
            failedField = int(i);
            return r;
        }
        // Counts the fields shown so far, so if the third field fails the program sees 2.
        ++state.fieldCount;
    }
    if (highlightStart)
        fields[std::size_t(start)].attribute = kept;
    return 0;
}

// Converts a single-value field's text into its program value and redraws it when conversion
// changed the text. Array controls have their own collecting step, hidden fields have nothing to
// read, and unbound fields have no target; these all give 0.
int FieldsRun::readBack(int i, bool fieldMinus)
{
    FieldRecord& f = fields[std::size_t(i)];
    ScreenControl* control = set.controls[std::size_t(i)];
    if (!control || isMultiValueType(f.controlType) || f.controlType == term::CONTROL_HIDDEN)
        return 0;
    term::FieldDatum datum = datumOf(i);
    if (!datum.text && !datum.number)
        return 0;
    std::string display = control->data.text();
    const std::string before = display;
    if (const int r = term::readFieldFromDisplay(f, datum, display, true, fieldMinus, format))
        return r;
    // Set only after a successful conversion; it keeps the closing pass of the input loop from
    // converting the field a second time.
    f.fieldFlags |= fieldflag::READ_BACK;
    if (display != before) {
        control->setData(display.data(), int(display.size()));
        control->displayData();
    }
    return 0;
}

// Moves the visit highlight to field i. The field highlighted before is first redrawn from its
// record, which still has the plain attribute because the highlight is applied to the control
// alone. On return highlighted holds i, or -1 when this field gets no highlight.
void FieldsRun::applyVisitHighlight(int i, int& highlighted)
{
    if (highlighted >= 0 && std::size_t(highlighted) < fields.size()) {
        if (ScreenControl* c = set.controls[std::size_t(highlighted)]) {
            c->applyAttributes(fields[std::size_t(highlighted)].attribute);
            c->displayData();
        }
        highlighted = -1;
    }
    FieldRecord& f = fields[std::size_t(i)];
    ScreenControl* c = set.controls[std::size_t(i)];
    if (!c || (f.fieldFlags & fieldflag::KEEP_HIGHLIGHT))
        return;
    AttributeEntry shown = f.attribute;
    if (!highlightList.empty()) {
        // With three entries, field 1 takes entry 1 and field 5 falls back to entry 0.
        shown = highlightList[std::size_t(i) < highlightList.size() ? std::size_t(i) : 0];
        // The mark of a drop-down field comes from the field and not from the list; otherwise a
        // highlight could add or remove it.
        shown.attribute = (shown.attribute & ~attr::SELECT_MARK) | (f.attribute.attribute & attr::SELECT_MARK);
    } else if (mode == term::FIELDS_MODE_SELECT || mode == term::FIELDS_MODE_BUTTON_ROW) {
        shown.attribute |= 0x3400;
    } else {
        return;
    }
    c->applyAttributes(shown);
    c->displayData();
    highlighted = i;
}

// Gathers what the field editor needs for one field. The pointers lead to this run's records and
// flags, so changes the editor makes there are seen by the input loop at once.
term::FieldEditRequest FieldsRun::editRequest(int i, int cursor)
{
    term::FieldEditRequest edit;
    edit.field = &fields[std::size_t(i)];
    edit.control = set.controls[std::size_t(i)];
    edit.state = &state;
    edit.config = &config;
    edit.view = &view;
    edit.helpText = helpEntryOf(i);
    edit.wait = request.waitSeconds;
    edit.helpShown = &helpShown;
    edit.startPosition = cursor;
    // False only in SELECT mode with a highlight list while OPTION 36 is off.
    edit.caretFlag = !(mode == term::FIELDS_MODE_SELECT && !highlightList.empty() && !config.option36);
    edit.guiControls = gui && !cellMode;
    edit.hotKeyAsFkey = false;  // OPTION 48 is the input loop's, for every ending
    edit.format = format;
    edit.dayNumber = dayNumberOf(i);
    return edit;
}

// Only date fields have a day number. One bound to a string uses the numeric copy kept in its
// record, one bound to a number uses the program's value, and an unbound one gives nothing.
std::optional<double> FieldsRun::dayNumberOf(int i)
{
    const FieldRecord& f = fields[std::size_t(i)];
    if (f.format != term::FORMAT_DATE)
        return std::nullopt;
    if (f.stringTarget)
        return f.numericCopy;
    const term::FieldDatum datum = datumOf(i);
    if (!datum.number)
        return std::nullopt;
    return *datum.number;
}

// Several lines of clipboard text pasted into a single-line field: a line a
// field from the current one on. The fields that took a line are read back
// again at the end of input.
void FieldsRun::pasteLines()
{
    std::string text;
    if (!view.readClipboard(text))
        return;
    // One target per field, including those that cannot take text, so that a target's index is
    // also the field's index. Both the starting position and the list of filled fields depend on
    // that.
    std::vector<term::PasteTarget> targets;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        term::PasteTarget t;
        t.field = &fields[i];
        t.control = set.controls[i];
        t.takesNoText = !t.control || isMultiValueType(fields[i].controlType) ||
                        fields[i].controlType == term::CONTROL_HIDDEN;
        targets.push_back(t);
    }
    term::FieldEditRequest shared = editRequest(current, -1);
    std::vector<int> filled;
    term::pasteIntoFields(targets, current, text, shared, &filled);
    // Clearing the flag makes the closing pass convert the pasted text, even for a field that had
    // been read back before.
    for (int i : filled)
        fields[std::size_t(i)].fieldFlags &= ~fieldflag::READ_BACK;
}

// Lets the user edit one field and returns an error code. On success action holds the key that
// ended the edit, and stay is true when an array control used that key itself and input should go
// on in the same field.
int FieldsRun::editOneField(int i, int cursor, int& action, bool& stay)
{
    FieldRecord& f = fields[std::size_t(i)];
    ScreenControl* control = set.controls[std::size_t(i)];
    action = 0;
    stay = false;
    if (!control)
        return 0;
    showActiveControls();
    if (config.typeAheadOff)
        keyboardRoutine(3, 0);
    if ((f.fieldFlags & fieldflag::NOWAIT) || ((f.fieldFlags & fieldflag::USER_ENTRY) && keyRead))
        return 0;
    // Grids, lists and the other controls of arrays hand over the cell, item
    // or element being edited and the record it is edited with.
    term::CellEdit cell;
    // An array control without its data attached is edited like a plain field.
    const bool multi = isMultiValueType(f.controlType) && term::multiDataOf(control);
    if (multi)
        if (const int r = term::fieldControlResolveCell(f, control, cell))
            return r;
    // The cell's record and control replace the field's where the cell supplies them; f and
    // control remain the owners that the cell is resolved from and released to.
    FieldRecord& edited = cell.record ? *cell.record : f;
    ScreenControl* editedControl = cell.control ? cell.control : control;
    // A position supplied by the cell wins over the cursor asked for; a negative one means the
    // cell has none.
    term::FieldEditRequest edit = editRequest(i, cell.editorPosition >= 0 ? cell.editorPosition : cursor);
    edit.field = &edited;
    edit.control = editedControl;
    if (multi)
        edit.dayNumber.reset();  // a cell shows its own text
    control->editing = true;
    editedControl->editing = true;
    int r = term::prepareFieldForInput(edit, action);
    editedControl->editing = false;
    control->editing = false;
    // These three end the whole request and are no fault of the field. Keeping the code in
    // pendingError makes run() return it without reporting a field.
    if (r == ERR_ATTENTION || r == ERR_DEBUGGER_BREAK || r == ERR_SHUTTING_DOWN_CLIENT) {
        pendingError = r;
        if (multi)
            term::fieldControlReleaseCell(f, control, cell);
        return r;
    }
    if (!r && action == HELP_ACTION) {
        // The help viewer's line on the console may lie over this field (on
        // the last row): marked as being edited, its control stays.
        control->editing = true;
        editedControl->editing = true;
        // The interpreter is asked to handle the help key, and this waits for its answer. 0 keeps
        // the help action as an ordinary ending key; anything else ends the input with
        // ERR_HELP_KEY.
        CallFunctionRemote(CTRLYHELP_CALL, {});
        std::int32_t answer = 0;
        ReceiveFunctionRemote(CTRLYHELP_RET, {&answer});
        editedControl->editing = false;
        control->editing = false;
        if (answer != 0) {
            action = 0;
            r = ERR_HELP_KEY;
        }
    }
    if (!r && multi) {
        // A paste ends the edit before its lines are spread over the fields, so the text is not
        // converted here but after the paste.
        if ((edited.fieldFlags & fieldflag::CHANGED) && action != PASTE_ACTION)
            r = readBackCell(cell, action == FIELD_MINUS_ACTION);
        // The control sees the key only after the cell's text was accepted, so it cannot move off
        // a cell whose text failed to convert.
        if (!r)
            stay = term::fieldControlHandleKey(f, control, cell, action) != 0;
        term::fieldControlReleaseCell(f, control, cell);
        return r;
    }
    if (r)
        return r;
    // A picture with literals may have been reshaped on screen even when no
    // key changed it, so such a field is read back as it is left too.
    if (action != PASTE_ACTION && ((f.fieldFlags & fieldflag::CHANGED) || term::FormatField(f).hasFixedLiterals()))
        return readBack(i, action == FIELD_MINUS_ACTION);
    return 0;
}

// Visits fields until a key, a field flag or an error ends the input, then converts what has not
// been read back yet. Inside the loop current is the field being edited and target the one
// navigation chose; they are made equal only when input goes on, so that afterwards both the field
// left and the next one are known.
int FieldsRun::inputLoop()
{
    term::InputStart start = term::InputStart::EDIT;
    term::FieldWindow window;
    findWindowForSpec(nullptr, windowNumber, window);
    const std::size_t before = fields.size();
    if (const int r = term::prepareInputStart(fields, term::isS36Mode(config), !cellMode, window, current, start))
        return r;
    if (start == term::InputStart::END_WITHOUT_INPUT)
        return 0;
    // Preparing the start may append a field. The control array grows with it and the new last
    // field gets a control, which keeps both arrays parallel.
    if (fields.size() > before) {
        set.controls.resize(fields.size(), nullptr);
        if (const int r = createInitScreenControl(set, int(fields.size()) - 1, cellMode))
            return r;
    }
    if (request.hasHighlights) {
        term::FieldCompileContext context;
        context.config = &config;
        context.names = &term::terminalNamedAttributes();
        context.window = window;
        const int r = term::parseAttributeSpecs(context, request.highlights, fields.size(), highlightList);
        // A faulty highlight list ends the input only when nothing of it could be used; otherwise
        // the entries parsed before the error are applied.
        if (r && highlightList.empty())
            return r;
    }
    showStatusMode(mode == term::FIELDS_MODE_SELECT ? "SELECT" : "INPUT");

    const int count = int(fields.size());
    int cursor = -1;
    // Start as if a forward key had been pressed, so protected fields at the beginning are skipped
    // forwards.
    int lastAction = 104;
    NavigationContext nav;
    nav.mode = mode;
    nav.tabStops = tabStops;
    nav.option53 = config.option53 != 0;
    nav.option24 = config.option24 != 0;
    nav.textOf = [this](int i) { return textOf(i); };
    // Refreshes the cursor cell and the last mouse click, then asks for the next field. A true
    // result means the action ends the input; otherwise index and at receive the new field and
    // cursor. It reads current when called, so current must still be the field being left.
    auto navigate = [&](int action, int& index, int& at) {
        if (ScreenControl* c = set.controls[std::size_t(current)]) {
            const term::CellPoint cell = getFieldCursorCell(fields[std::size_t(current)], *c, true);
            nav.cursorRow = cell.row;
            nav.cursorColumn = cell.column;
        }
        KeyExtraData extra;
        getLastKeyExtra(extra);
        // Row and column are -1 when the last key carried no mouse position, and the clicked field
        // stays -1 unless a control's native window sent the click.
        nav.clickRow = extra.hasExtra ? extra.row : -1;
        nav.clickColumn = extra.hasExtra ? extra.column : -1;
        nav.clickedField = -1;
        for (int i = 0; i < count && extra.source; ++i)
            if (ScreenControl* c = set.controls[std::size_t(i)]; c && c->nativeControl == extra.source)
                nav.clickedField = i;
        return findNextField(fields, index, action, at, nav);
    };
    if (state.requestFlags & term::REQUEST_PENDING_KEY) {
        // For navigation, pending keys 114 and 115 act as 104, a step forward. A current grid or
        // list is offered the key first and gets it unchanged.
        int action = state.pendingKey == 114 || state.pendingKey == 115 ? 104 : state.pendingKey;
        int target = current;
        if (!pendingKeyToControl(state.pendingKey) && !navigate(action, target, cursor))
            current = target;
        // The pending key is used up here; it must not act again in a later request with the same
        // state.
        state.requestFlags &= ~term::REQUEST_PENDING_KEY;
        state.pendingKey = 0;
    }

    int highlighted = -1;
    int result = 0;
    int target = current;
    int key = 0;
    for (;;) {
        closeFieldHelp(helpShown);
        FieldRecord& f = fields[std::size_t(current)];
        if (f.isProtected()) {
            // Skipped in the direction of travel: Up and Left out of a field go back too.
            const bool back = lastAction == 102 || lastAction == 103 || lastAction == 111 || lastAction == 113 ||
                              lastAction == 124;
            const int forward = back ? 102 : 104;
            int next = current;
            if (navigate(forward, next, cursor)) {
                key = 0;
                break;
            }
            // When the step back leads nowhere, say because field 0 is itself protected and is
            // returned again, a step forward is tried instead.
            if (next == current)
                navigate(104, next, cursor);
            // Every field protected was handled before the loop; a loop of
            // protected fields cannot happen.
            current = next;
            lastAction = forward;
            continue;
        }
        applyVisitHighlight(current, highlighted);
        // Such a field ends the input as soon as it is reached, without waiting for a key, so the
        // function key number is cleared.
        if ((f.fieldFlags & fieldflag::NOWAIT) || ((f.fieldFlags & fieldflag::USER_ENTRY) && keyRead)) {
            key = 0;
            state.fkey = 0;
            target = current;
            if (config.option48)
                reportHotKeyAsFkey(f, state);
            break;
        }
        if (BaseFrame* frame = mainWinTerm())
            frame->showMainArea();  // a frozen screen thaws for input
        int action = 0;
        bool stay = false;
        result = editOneField(current, cursor, action, stay);
        closeFieldHelp(helpShown);
        if (result)
            break;
        // The position applied to that one visit; navigation sets a new one for the next field
        // when it needs to.
        cursor = -1;
        if (stay)
            continue;  // the control kept the key: input goes on in it
        if (action == DOUBLE_CLICK_ACTION && !config.option52)
            continue;
        if (action == PASTE_ACTION) {
            pasteLines();
            continue;
        }
        lastAction = action;
        target = current;
        const bool ends = navigate(action, target, cursor);
        key = ends ? 0 : action;
        if (action == TIMEOUT_ACTION) {
            result = ERR_INPUT_TIMEOUT;
            break;
        }
        // With OPTION 43, an ending key in SELECT mode also picks: the target becomes the current
        // field, so the program is told the field chosen and not the one left.
        const bool pick = mode == term::FIELDS_MODE_SELECT && config.option43 &&
                          (key == 0 || key == 200 || key == 205 || key == 206 || key == 208 || key == 209 || key == 210);
        if (pick)
            current = target;
        // Placed after the pick so that the hot key reported is the picked field's.
        if (config.option48)
            reportHotKeyAsFkey(fields[std::size_t(current)], state);
        if (ends || pick)
            break;
        // Codes below 100 and from 1000 to 10000 end the input; 104, for example, goes on to the
        // checks below.
        if (key < 100 || (key >= 1000 && key <= 10000))
            break;
        if (fieldExitsOnKey(f, key, state.fkey, [] { return readTerminalKey(true); })) {
            key = 0;
            break;
        }
        // A LEAVE field at either end of the list ends the input when the user moves outwards.
        // With three fields in INPUT mode, 104 in field 2 ends it, while the same key in field 1
        // moves on. SELECT mode uses 105 and 106 for these steps.
        if (f.fieldFlags & fieldflag::LEAVE) {
            const bool select = mode == term::FIELDS_MODE_SELECT;
            const bool backward = current == 0 && (key == 124 || key == (select ? 105 : 102));
            const bool forward = current == count - 1 &&
                                 (key == 125 || (select ? key == 106 : (key == 104 || key == 116)));
            if (backward || forward) {
                key = 0;
                break;
            }
        }
        current = target;
    }
    // Redraws the last visited field with its own attribute so no highlight is left behind.
    if (highlighted >= 0)
        if (ScreenControl* c = set.controls[std::size_t(highlighted)]) {
            c->applyAttributes(fields[std::size_t(highlighted)].attribute);
            c->displayData();
        }
    // The program counts fields from 1: leaving index 1 towards index 2 stores 3 as the next field
    // and 2 as the current one.
    state.nextField = target + 1;
    state.currentField1 = current + 1;
    placeFieldCaret(set, current, target, state);
    (void)key;

    int readCount = 0;
    if (result == 0) {
        // Converts the fields that were not read back while editing, such as those never visited
        // or those filled by a paste. At the first failure current moves to that field, so the
        // error is reported there and the field count becomes its index.
        for (int i = 0; i < count; ++i) {
            FieldRecord& f = fields[std::size_t(i)];
            if (!(f.fieldFlags & fieldflag::READ_BACK)) {
                if (const int r = readBack(i)) {
                    result = r;
                    current = i;
                    break;
                }
            }
            ++readCount;
        }
    }
    showStatusMode("RUN");
    state.fieldCount = result == 0 ? readCount : current;
    return result;
}

// Runs the steps of the request in order and records in the state how far it came. The window is
// checked before anything else changes, so an unknown one gives ERR_FILE_NOT_OPEN without touching
// the screen. After that there is no early return, because the window actions at the end must undo
// those at the start.
int FieldsRun::run()
{
    pendingError = 0;
    windowNumber = request.windowNumber;
    kind = request.kind;
    mode = state.mode;
    ScreenChain* chain = currentScreenChain();
    gui = chain && chain->consoleMode();
    cellMode = mode == term::FIELDS_MODE_BUTTON_ROW || !gui;
    set.options.guiMode = gui;
    current = (state.requestFlags & term::REQUEST_START_AT_CURRENT) ? state.currentField : 0;
    state.fieldCount = 0;
    keyRead = false;
    if (!findWindowChannel(windowNumber))
        return ERR_FILE_NOT_OPEN;
    // The status flag is set back to 1 near the end; anything added in between has to fall through
    // to there.
    windowAction(windowNumber, SCREEN_STATUS_FLAG, 0);

    int failed = -1;
    int result = 0;
    {
        // The scope ends before pending events are processed, so the destruction it gathers
        // belongs to the compile and show steps only.
        NativeDestroyBatch batch;  // the covered controls' windows go together
        result = compile(failed);
        if (result == 0)
            result = showFields(failed);
    }
    if (result == 0) {
        wxTheApp->ProcessPendingEvents();
        std::vector<HelpRef> refs;
        if (request.hasHelp) {
            result = validateFieldHelp(int(fields.size()), request.helpTexts, help);
            if (result == 0 && gui)
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    HelpText text;
                    // A tooltip is an extra: an entry that does not parse leaves the field without
                    // one and is not an error.
                    if (help.size() > i && help[i].present() && parseHelpText(helpEntryOf(int(i)), text) == 0)
                        setFieldToolTip(set.controls[i], helpToolTip(text).c_str());
                }
        }
    }
    if (result == 0 && (kind & term::REQUEST_INPUT) && !fields.empty()) {
        if (ScreenWindow* page = gui ? findGuiScreenWindow(windowNumber) : nullptr)
            page->selectOwnTabPage();  // input where the user sees it
        int preparing = -1;
        result = prepareMultiData(preparing);
        if (result == 0) {
            {
                // The scope covers just the input loop, so its keyboard handling ends before
                // values are collected. Outside the GUI it is given no window.
                FieldInputScope keys(gui ? fieldsWindow(windowNumber) : nullptr);
                result = inputLoop();
            }
            // The request flags apply to one input only and are cleared even when that input
            // failed.
            state.requestFlags = 0;
        } else {
            current = preparing;
            state.fieldCount = preparing;
        }
        // Reached with an error from either preparing or input; both have left the field at fault
        // in current.
        if (result) {
            failed = current;
            state.currentField = current;
            state.errorFlag = 1;
        } else if ((result = collectMultiData(failed)) != 0) {
            state.currentField = failed;
            state.fieldCount = failed;
            state.errorFlag = 1;
        }
    }
    // Compile errors name value 0, element 0.
    if (result && pendingError == 0)
        reportField(failed);
    windowAction(windowNumber, SCREEN_STATUS_FLAG, 1);
    windowAction(windowNumber, SCREEN_DISABLE_DROP_BUTTONS, 0);
    settleActiveControls();
    return pendingError ? pendingError : result;
}

} // namespace

// Each byte of an invisible field becomes an asterisk, so "abc" is given as "***"; other texts are
// returned unchanged.
std::string maskedFieldText(const std::string& text, bool invisible)
{
    return invisible ? std::string(text.size(), '*') : text;
}

// Runs a request and, at log level 10 and above, logs the fields' final texts. The run object is
// kept until after that because the records and controls belong to it.
int handleInputFields(FieldsRequest& request)
{
    FieldsRun run(request);
    const int result = run.run();
    if (logLevel() >= 10)
        for (std::size_t i = 0; i < run.fields.size(); ++i) {
            const ScreenControl* c = run.set.controls[i];
            // Decided by the record's attribute, so the text of an invisible field reaches the log
            // only in its masked form.
            const bool hidden = (run.fields[i].attribute.attribute & attr::INVISIBLE) != 0;
            logMessage(10, "field %zu: %s", i, maskedFieldText(c ? c->data.text() : std::string(), hidden).c_str());
        }
    return result;
}

// Entry point for the interpreter's call. Both branches answer with exactly one FIELDS_RET, also
// when the call cannot be decoded, since the caller expects a reply.
void fieldsCallRequest(const RemoteArgs& args)
{
    FieldsRequest request;
    int result = term::decodeFieldsCall(args, request);
    if (result != 0) {
        // The state is decoded on its own from argument 3, so that even a refused call sends a
        // state record back. No values go with it.
        decodeRecord(args.bytesAt(3), args.bytesLength(3), request.state);
        term::FieldsReply refused(result, request.state, nullptr);
        const auto a = refused.arguments();
        CallFunctionRemote(FIELDS_RET, {a[0], a[1], a[2]});
        return;
    }
    result = isLibraryWindow(request.windowNumber) ? runLibraryFields(args, request) : handleInputFields(request);
    // Values are sent back only when the request kind, its mode and OPTION 63 call for it;
    // otherwise the reply carries just the result and the state.
    const bool back = term::valuesGoBack(clientFieldsConfig().option63 != 0, request.kind, request.state.mode);
    term::FieldsReply reply(result, request.state, back ? &request.values : nullptr);
    const auto a = reply.arguments();
    CallFunctionRemote(FIELDS_RET, {a[0], a[1], a[2]});
}

} // namespace zq::client
