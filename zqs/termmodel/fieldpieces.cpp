/*
 * Turns one output field into a chain of controls and makes room for controls on the session's
 * list. splitFieldOutput takes the settings, lets cutFieldOutput plan the runs without touching
 * any control, builds one piece per run from the control's data, and destroys the control last.
 * replaceCoveredControls works on a finished piece and what lies under it, calling
 * splitControlAtCover for the ends that stay visible. displayTextLines and scrollWindowArea build
 * their controls directly from raw text. The functions share the current control list and the
 * control surface, whose callbacks may be unset, so they are tested before use.
 */
#include "zqs/termmodel/fieldpieces.h"

#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldsconfig.h"

#include <algorithm>
#include <cmath>

namespace zq::term {

namespace {

constexpr std::uint8_t FIRST_LINE_CHAR = 176;
constexpr std::uint8_t LAST_LINE_CHAR = 223;
// A gap piece holds this many bytes per cell, so that a proportional face
// still fills the gap.
constexpr int GAP_BYTES_PER_CELL = 4;

// The list a control stands on, else the current session's.
ControlList* listOf(ScreenControl& control)
{
    // The result can still be null when there is no current list either, so callers test it before
    // they use it.
    if (auto* linked = dynamic_cast<LinkedScreenControl*>(&control); linked && linked->list())
        return linked->list();
    return currentControlList();
}

// Judges by the type of the native control, not by the model's controlType. A control without a
// native one gives false, so replaceCoveredControls removes it whole and keeps no ends of it.
bool isTextNative(const ScreenControl& c)
{
    if (!c.nativeControl)
        return false;
    const int t = c.nativeControl->controlType();
    return t == CONTROL_LABEL || t == CONTROL_TEXT_OUTPUT || t == CONTROL_LINE_DRAW;
}

} // namespace

// These three classes join into one run, so a mark byte between blanks does not cut the gap.
// Underscores are not among them and form runs of their own.
bool isGapClass(int pieceClass)
{
    return pieceClass == PIECE_GAP || pieceClass == PIECE_GAP_MARK || pieceClass == PIECE_RIGHT_MARK;
}

// Copies the settings out of the client configuration, so that the cutting depends only on its
// arguments and one split uses the same values throughout.
PieceSettings currentPieceSettings()
{
    const FieldsConfig& config = client::clientFieldsConfig();
    PieceSettings s;
    s.gapCount = config.fieldBreakMinimumSpaces;
    s.underlineGaps = config.fieldBreakUnderscore != 0;
    s.colonKeepsAlignment = config.option39 != 0;
    return s;
}

int characterClass(const char* data, int length, int position, bool inGapGroup, const PieceSettings& settings)
{
    // The byte is taken as unsigned because char may be signed: 196 would otherwise read as -60
    // and miss the line-drawing range.
    const auto b = static_cast<std::uint8_t>(data[position]);
    // With a gap count of 0 a blank goes through this branch too and comes out as ordinary text.
    if (settings.gapCount == 0 || b != ' ') {
        if (b == LAYOUT_GAP)
            return PIECE_GAP_MARK;
        if (b == LAYOUT_RIGHT)
            return PIECE_RIGHT_MARK;
        if (b == '_')
            return settings.underlineGaps ? PIECE_UNDERLINE : PIECE_TEXT;
        if (b >= FIRST_LINE_CHAR && b <= LAST_LINE_CHAR)
            return PIECE_LINE;
        return PIECE_TEXT;
    }
    // A gap count of 1 needs no look-ahead, since a single blank is already a gap.
    if (inGapGroup || settings.gapCount < 2)
        return PIECE_GAP;
    // A run of fewer blanks than the gap count stays inside its text.
    for (int k = 1; k < settings.gapCount && position + k < length; ++k)
        if (data[position + k] != ' ')
            return PIECE_TEXT;
    // The look-ahead stops at the end of the data, so a shorter run of blanks there is a gap as
    // well. With a gap count of 3, the one blank ending "AB " is a gap, while the one in "A B" is
    // text.
    return PIECE_GAP;
}

// Each pass takes one run from i and extends it to j while the class holds. With width 10, height
// 1 and a gap count of 2, "Name:  Bob" gives "Name:" at column 0, a gap of 2 at column 5 and "Bob"
// at column 7. The runs follow each other without holes, so together they cover all n bytes.
std::vector<PieceRun> cutFieldOutput(const char* data, int n, float width, float height, int alignment,
                                     int controlType, const PieceSettings& settings)
{
    std::vector<PieceRun> runs;
    if (n <= 0)
        return runs;
    // A width below 1 counts as 1, which keeps the division by it valid, and a height below 1
    // still leaves row 0 as the last row.
    const double across = std::max(1.0, double(width));
    const int lastRow = std::max(0, int(height) - 1);
    int i = 0;
    while (i < n) {
        PieceRun run;
        // Data beyond the last row is held on that row, so its column index can exceed the width.
        run.rowIndex = std::min(int(i / across), lastRow);
        run.columnIndex = int(i - run.rowIndex * across);
        run.start = i;
        // A blank that starts a run is a gap whatever follows it, even a single one, for instance
        // at the start of the data or right after a line-drawing run.
        const bool blankGap = data[i] == ' ' && settings.gapCount != 0;
        const int runClass = blankGap ? PIECE_GAP : characterClass(data, n, i, false, settings);
        const bool lastRowRun = run.rowIndex == lastRow;
        const double rowEnd = (run.rowIndex + 1) * across;
        bool forcedText = false;
        int j = i + 1;
        for (; j < n; ++j) {
            const bool pastRowEnd = j >= rowEnd;
            // A run never crosses into another row, except that the last row takes all that is
            // left. 25 letters in 10 x 2 cells give a run of 10 and a run of 15.
            if (pastRowEnd && !lastRowRun)
                break;
            const int c = characterClass(data, n, j, isGapClass(runClass), settings);
            if (c == runClass || (isGapClass(c) && isGapClass(runClass)))
                continue;
            if (!pastRowEnd)
                break;
            // Past the end of the last row everything joins as text.
            forcedText = true;
        }
        run.length = j - i;
        if (forcedText) {
            run.fill = FILL_COPY;
            run.controlType = CONTROL_LABEL;
        } else if (isGapClass(runClass)) {
            run.fill = FILL_BLANKS;
        } else if (runClass == PIECE_UNDERLINE) {
            run.fill = FILL_UNDERSCORES;
        } else {
            run.fill = FILL_COPY;
            run.controlType = runClass == PIECE_LINE ? CONTROL_LINE_DRAW : CONTROL_LABEL;
        }
        run.alignment = alignment;
        if (run.fill == FILL_COPY) {
            // The byte that ended the run decides here. The right mark itself is not part of this
            // run; it opens the gap run that follows.
            const bool colon = data[j - 1] == ':' && !settings.colonKeepsAlignment;
            const bool marked = j < n && static_cast<std::uint8_t>(data[j]) == LAYOUT_RIGHT;
            if (colon || marked)
                run.alignment = ALIGN_RIGHT;
        }
        // Only the first run can meet this test, and only if it takes all the data. The empty
        // result tells splitFieldOutput to keep the control as it is.
        if (runs.empty() && run.fill == FILL_COPY && j >= n && run.controlType == controlType)
            return {};
        runs.push_back(run);
        i = j;
    }
    return runs;
}

// Reads the bytes straight from the control's data, so the control must outlive the call.
// Position, hot key, group, attributes and protection come from the control, while type, alignment
// and fill come from the run.
LinkedScreenControl* createFieldPiece(ScreenControl& control, const PieceRun& run, ControlList& list)
{
    ControlSpec spec;
    spec.screenWindow = control.screenWindow;
    if (!spec.screenWindow && controlSurface().screenWindowOf) {
        // The window is looked up by channel alone, which is right only while channel and screen
        // number agree.
        ZQ_ASSERT(control.channel == control.screenNum);
        spec.screenWindow = controlSurface().screenWindowOf(control.channel);
    }
    spec.channel = control.channel;
    spec.screenNum = control.screenNum;
    spec.row = control.row + float(run.rowIndex);
    spec.column = control.column + float(run.columnIndex);
    // The visible width is cut to what remains of the control's width, but the capacity keeps the
    // whole run: a run of 15 at column 0 of a 10 wide control shows 10 cells and holds 15 bytes.
    const int w = std::min(int(control.width - float(run.columnIndex)), run.length);
    spec.width = float(w);
    spec.height = 1;
    spec.displayLength = float(w);
    const int capacity = run.fill == FILL_COPY ? run.length : GAP_BYTES_PER_CELL * run.length;
    spec.datalen = capacity;
    spec.hotKey = control.hotKey;
    spec.group = control.group;
    spec.controlType = run.controlType;
    spec.alignment = run.alignment;
    spec.textPiece = run.fill == FILL_COPY && run.controlType == CONTROL_LABEL;
    auto* piece = new LinkedScreenControl(list, spec);
    if (run.fill == FILL_COPY) {
        piece->setData(control.data.bytes() + run.start, run.length);
    } else {
        // The fill takes the piece's full capacity, not its width: a gap of 3 cells gets 12
        // characters.
        const std::string fill(std::size_t(piece->data.capacity()), run.fill == FILL_UNDERSCORES ? '_' : ' ');
        piece->setData(fill.data(), int(fill.size()));
    }
    piece->normalAttribute = control.normalAttribute;
    piece->markedAttribute = control.markedAttribute;
    piece->protectedField = control.protectedField;
    return piece;
}

// After a split the passed pointer is dead and the caller must go on with the returned one. Null,
// an empty control and a missing list give the argument back unchanged.
ScreenControl* splitFieldOutput(ScreenControl* control)
{
    if (!control || control->data.length() <= 0)
        return control;
    const std::vector<PieceRun> runs =
        cutFieldOutput(control->data.bytes(), control->data.length(), control->width, control->height,
                       control->alignment, control->controlType, currentPieceSettings());
    if (runs.empty()) {
        if (control->controlType == CONTROL_LABEL)
            control->textPiece = true;
        return control;
    }
    ControlList* list = listOf(*control);
    if (!list)
        return control;
    ScreenControl* first = nullptr;
    for (const PieceRun& run : runs) {
        LinkedScreenControl* piece = createFieldPiece(*control, run, *list);
        if (first)
            first->appendLinked(piece);
        else
            first = piece;
    }
    // Must come after the loop, because every piece copies from this control's data.
    control->destroy();
    return first;
}

ScreenControl* replaceCoveredControls(ScreenControl* piece, bool commandMode,
                                      const std::function<bool(const ScreenControl&)>& isEarlierField)
{
    ControlList* listPointer = listOf(*piece);
    if (!listPointer)
        return piece;
    ControlList& list = *listPointer;
    std::vector<LinkedScreenControl*> covered;
    // The covered controls are gathered first, since the loop below removes controls from the list
    // and adds new ones to it.
    for (LinkedScreenControl* c = list.findOverlapping(*piece, commandMode); c;
         c = list.findOverlapping(*piece, commandMode, c))
        covered.push_back(c);
    for (LinkedScreenControl* c : covered) {
        // Handling one covered control may have taken another off the list, so membership is
        // checked before the pointer is followed.
        if (!list.contains(c))
            continue;
        if (!commandMode && c->datalen == piece->datalen && c->row == piece->row && c->column == piece->column &&
            c->width == piece->width && c->height == piece->height &&
            controlTypesCompatible(c->controlType, piece->controlType)) {
            // The reused control leaves its old chain before it takes the new content. The piece
            // gives up its data, is left with an empty buffer and is not destroyed here; the walk
            // ends with this control.
            c->detachFromChain();
            c->takeData(std::move(piece->data));
            piece->data = FieldData(0);
            c->alignment = piece->alignment;
            c->setHotKey(piece->hotKey);
            c->textPiece = piece->textPiece;
            c->normalAttribute = piece->normalAttribute;
            return c;
        }
        if (isEarlierField && isEarlierField(*c))
            continue;
        if (isTextNative(*c)) {
            const PieceWindow window{c->screenWindow, c->channel, c->screenNum};
            const int pieceColumn = int(piece->column);
            const int pieceEnd = int(piece->column) + int(piece->width);
            const int start = int(c->column);
            const int end = int(c->column) + int(c->width);
            // For a control on columns 10 to 29 and a piece on 15 to 19, the left end is 5 cells
            // from offset 0 at column 10, the right end 10 cells from offset 10 at column 20.
            if (start < pieceColumn)
                splitControlAtCover(*c, window, CellPoint{c->row, c->column}, pieceColumn - start, 0, list);
            if (end > pieceEnd)
                splitControlAtCover(*c, window, CellPoint{c->row, float(pieceEnd)}, end - pieceEnd, pieceEnd - start,
                                    list);
        }
        // Comes after both ends are copied, because they read this control's data.
        c->removeFromSession();
    }
    return piece;
}

LinkedScreenControl* splitControlAtCover(const ScreenControl& source, const PieceWindow& window, CellPoint cell,
                                         int count, int offset, ControlList& list)
{
    count = std::max(count, 0);
    // The offset stays within the source's data length, so an end lying past the data yields a
    // piece of capacity 0 rather than a negative one.
    offset = std::clamp(offset, 0, source.datalen);
    int capacity = std::max(std::min(count, source.datalen - offset), 0);
    // A copy as wide as the source's display length gets the full data length, which can be more
    // than the cells shown.
    if (count == int(source.displayLength))
        capacity = source.datalen;
    ControlSpec spec;
    spec.screenWindow = window.screenWindow;
    spec.channel = window.channel;
    spec.screenNum = window.number;
    spec.row = cell.row;
    spec.column = cell.column;
    spec.width = float(count);
    spec.height = 1;
    spec.displayLength = float(count);
    spec.datalen = capacity;
    spec.hotKey = source.hotKey;
    spec.controlType = source.controlType;
    spec.alignment = source.alignment;
    spec.textPiece = source.textPiece;
    auto* piece = new LinkedScreenControl(list, spec);
    // Limits the copy to the bytes the source buffer holds after the offset.
    const int available = std::max(0, source.data.capacity() - offset);
    piece->data.assign(source.data.bytes() + offset, std::min(capacity, available));
    piece->data.setLength(std::min(capacity, source.data.length()));
    // The native control is used below, so the piece has to be shown first. It may be missing only
    // when the surface cannot create native controls.
    piece->showControl();
    ZQ_ASSERT(piece->nativeControl || !controlSurface().createNative);
    piece->setAttribute(source.normalAttribute);
    if (NativeView* view = piece->nativeControl) {
        view->applyAttributes(source.normalAttribute, piece->windowFacts().attribute);
        view->displayText(piece->data.bytes(), piece->data.length());
        view->highlighted = false;
        view->setHighlight(false);
        view->activeWanted = (!piece->protectedField && piece->hotKey != 0) || view->isAlwaysActive();
    }
    return piece;
}

void displayTextLines(int channel, const char* text, int count, float width)
{
    const ControlSurface& surface = controlSurface();
    WindowFacts facts;
    if (!text || count <= 0 || !surface.window || !surface.window(channel, facts))
        return;
    const bool gui = surface.consoleMode && surface.consoleMode();
    if (!gui) {
        if (surface.writeLines)
            surface.writeLines(channel, text, count, facts.attribute);
        return;
    }
    ControlList* list = currentControlList();
    if (!list)
        return;
    NativeView* window = surface.screenWindowOf ? surface.screenWindowOf(channel) : nullptr;
    int lineStart = 0;
    int k = 0;
    // The pass at i == count acts as a final line break, so a last line without one is written
    // too.
    for (int i = 0; i <= count; ++i) {
        if (i < count && text[i] != '\n')
            continue;
        const int length = i - lineStart;
        if (length > 0 && k < int(MAX_CONTROL_CELLS)) {
            ControlSpec spec;
            spec.screenWindow = window;
            spec.channel = channel;
            spec.screenNum = channel;
            spec.row = float(k);
            spec.width = width;
            spec.height = 1;
            spec.displayLength = width;
            spec.datalen = length;
            spec.controlType = CONTROL_LABEL;
            spec.textPiece = true;
            auto* line = new LinkedScreenControl(*list, spec);
            line->setData(text + lineStart, length);
            line->showControl();
            if (line->visible)
                line->applyAttributes(facts.attribute);
            line->displayData();
        }
        // Empty lines advance the row without making a control: "A\n\nB" puts A on row 0 and B on
        // row 2.
        ++k;
        lineStart = i + 1;
    }
}

// Validates the mode before anything else, so a refused call scrolls nothing. An unknown or empty
// window gives 0, the same as success.
int scrollWindowArea(int channel, const char* text, int length, int mode)
{
    if (mode != 2 && mode != 3 && mode != 4) {
        logMessage(0, "FIELDSPRINTLN with scroll mode %d refused", mode);
        return -1;
    }
    const ControlSurface& surface = controlSurface();
    WindowFacts facts;
    if (!surface.window || !surface.window(channel, facts) || facts.columns <= 0 || facts.rows <= 0)
        return 0;
    length = text ? std::max(length, 0) : 0;
    const int across = facts.columns;
    // Rounds up to whole rows: in 80 columns, 80 characters take 1 row and 81 take 2.
    int rows = length == 0 ? 0 : (length - 1) / across + 1;
    // Text beyond the window's height scrolled away before it was seen.
    if (rows > facts.rows) {
        // Keeps the tail of the text: 30 rows for a window of 25 rows and 80 columns skip the
        // first 400 characters.
        const int dropped = (rows - facts.rows) * across;
        text += dropped;
        length -= dropped;
        rows = facts.rows;
    }
    auto scroll = [&](int n) {
        for (int k = 0; k < n && surface.scrollUp; ++k)
            surface.scrollUp(channel);
    };
    // For non-empty text modes 3 and 4 scroll equally far in total. Mode 3 holds back one step
    // until the text is shown; for empty text it still scrolls once, and mode 4 not at all.
    if (mode == 3)
        scroll(std::max(rows - 1, 0));
    else if (mode == 4)
        scroll(rows);
    ControlList* list = currentControlList();
    if (rows > 0 && list) {
        const float firstRow = float(facts.rows - rows);
        // Only command-mode controls of this window that touch the rows about to be written are
        // removed; others stay.
        for (LinkedScreenControl* c : list->collect([&](const LinkedScreenControl& x) {
                 return x.commandMode && x.screenNum == channel &&
                        cellsOverlap(firstRow, 0, float(across), float(rows), x.row, x.column, x.width, x.height);
             }))
            c->removeFromSession();
        ControlSpec spec;
        spec.channel = channel;
        spec.screenNum = channel;
        spec.row = firstRow;
        spec.width = float(across);
        spec.height = float(rows);
        spec.displayLength = float(rows * across);
        spec.datalen = rows * across;
        spec.controlType = CONTROL_CELLS;
        spec.commandMode = true;
        auto* line = new LinkedScreenControl(*list, spec);
        line->showControl();
        line->setData(text, std::min(length, rows * across));
        line->displayData();
    }
    if (mode == 3)
        scroll(1);
    return 0;
}

} // namespace zq::term
