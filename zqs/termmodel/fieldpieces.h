// Field output in GUI mode: a label field whose text mixes ordinary
// characters, box-drawing characters and gaps is cut into a chain of pieces,
// each a LinkedScreenControl of its own: text runs become labels, runs of
// box-drawing characters line drawings, gaps blank or underlined labels.
// Controls a new piece covers are reused, trimmed or removed. Also the text
// lines written into a window and the one-line output that scrolls a
// window's area.
//
// The cutting itself (cutFieldOutput) is a pure function of the data and the
// settings; the rest works on the session's control list.
#pragma once

#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/screencontrol.h"

#include <functional>
#include <string>
#include <vector>

namespace zq::term {

// Character classes of field-output text.
enum PieceClass : int {
    PIECE_TEXT = 0,
    PIECE_LINE = 1,       // 176-223, code page 437 box drawing
    PIECE_GAP = 2,        // a blank, when gaps are counted
    PIECE_UNDERLINE = 3,  // '_' when underscores make gaps
    PIECE_GAP_MARK = 4,   // byte 5
    PIECE_RIGHT_MARK = 5, // byte 6: the run before it is right-aligned
};
bool isGapClass(int pieceClass);

// Fill of a piece's data.
enum PieceFill : int { FILL_COPY = 0, FILL_UNDERSCORES = 1, FILL_BLANKS = 2 };

// The fields configuration's settings of the cutting.
struct PieceSettings {
    int gapCount = 0;                  // blanks that make a gap (0: none)
    bool underlineGaps = false;        // '_' makes a gap
    bool colonKeepsAlignment = false;  // a run ending in ':' is not right-aligned
};
PieceSettings currentPieceSettings();

// The class of the byte at position; inGapGroup: the run it would join is a
// gap, so a blank joins it without looking ahead.
int characterClass(const char* data, int length, int position, bool inGapGroup, const PieceSettings& settings);

// One run of the data as a piece.
struct PieceRun {
    int rowIndex = 0;
    int columnIndex = 0;
    int start = 0;
    int length = 0;
    int controlType = CONTROL_LABEL;
    int fill = FILL_COPY;
    int alignment = ALIGN_LEFT;
};

// The runs of a field of width x height cells; empty when the data needs no
// split (one copied run reaching the end, of the field's own control type).
std::vector<PieceRun> cutFieldOutput(const char* data, int length, float width, float height, int alignment,
                                     int controlType, const PieceSettings& settings);

// Cuts a label control into pieces on its list: returns the first piece
// (the control is destroyed), or the control itself when no split is
// needed (a label then becomes a text piece).
ScreenControl* splitFieldOutput(ScreenControl* control);
LinkedScreenControl* createFieldPiece(ScreenControl& control, const PieceRun& run, ControlList& list);

// Walks the controls the piece covers: one of exactly its cells, capacity
// and a compatible type is reused (returned in the piece's place, taking
// its data); one that isEarlierField accepts is left alone; any other is
// removed, the parts of labels, text boxes and line drawings the piece does
// not cover kept as new pieces.
ScreenControl* replaceCoveredControls(ScreenControl* piece, bool commandMode,
                                      const std::function<bool(const ScreenControl&)>& isEarlierField);

// Where a copy of part of a control goes: a screen window and the window
// channel and number it stands for.
struct PieceWindow {
    NativeView* screenWindow = nullptr;
    int channel = 0;
    int number = 0;
};
// A new piece in the window at the cell from count cells of the source's
// data starting at offset; shown, in the source's attribute, its highlight
// off.
LinkedScreenControl* splitControlAtCover(const ScreenControl& source, const PieceWindow& window, CellPoint cell,
                                         int count, int offset, ControlList& list);

// Writes a text into a window line by line: one screen action in text mode,
// a text-piece label per non-empty line in GUI mode.
void displayTextLines(int channel, const char* text, int count, float width);

// One-line output into the bottom rows of a window, scrolling its area by
// mode (2 none, 3 before and after, 4 before); 0, or -1 for another mode
// (nothing changes).
int scrollWindowArea(int channel, const char* text, int length, int mode);

} // namespace zq::term
