// Screen controls: the terminal's record of one field, text run or caption
// shown in a window: where it stands (cells, fractions allowed), the data it
// holds, how that data is scrolled, aligned and marked, the attributes it is
// drawn with, and the native control that shows it in GUI mode.
//
// In text mode a control has no native control and draws itself into the
// window's character cells through the screen surface (ControlSurface); in
// GUI mode it hands text, attributes, cursor and marks to its NativeView.
// Both the surface and the factory of native views are hooks the higher
// layers install, so the record tests without a display.
//
// LinkedScreenControl is the kind made for fields: it also stands on the
// control list of its terminal session (ControlList), through which the
// session finds the controls at a cell, moves them when a window scrolls and
// removes them when a window closes or is cleared. The list owns its
// controls. GUI thread only.
#pragma once

#include "zqs/shared/records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zq::term {

struct FieldRecord;
class MultiDataControl;
class ScreenControl;
class LinkedScreenControl;
class ControlList;

// Alignment style words, in the toolkit's style bits.
inline constexpr std::int32_t ALIGN_LEFT = 0;
inline constexpr std::int32_t ALIGN_RIGHT = 512;        // also a text box's right alignment
inline constexpr std::int32_t ALIGN_CENTRE = 2304;
inline constexpr std::int32_t TEXT_ALIGN_CENTRE = 256;
inline constexpr std::int32_t BUTTON_ALIGN_RIGHT = 256;
inline constexpr std::int32_t BUTTON_ALIGN_LEFT = 64;

// Attribute word bits controls read.
inline constexpr std::uint32_t ATTRIBUTE_INVISIBLE = 0x10000;
inline constexpr std::uint32_t ATTRIBUTE_TRANSPARENT = 0x20000;
inline constexpr std::uint32_t ATTRIBUTE_NO_THEME = 0x400000;

// Window numbers with a meaning of their own.
inline constexpr int WINDOW_GUI_CONSOLE = 225;    // window 0 of a GUI console session
inline constexpr int WINDOW_FIELD_OVERLAY = 226;  // controls of mode-32 field requests
inline constexpr int WINDOW_INNER_PART = 227;     // inner part of a bordered screen window

// Control types of window areas and of the grid's own editor (never made by
// the control factory).
inline constexpr std::int32_t CONTROL_GRID_EDITOR = 12;
inline constexpr std::int32_t CONTROL_SCREEN_WINDOW = 16;
inline constexpr std::int32_t CONTROL_TAB_WINDOW = 18;
inline constexpr std::int32_t CONTROL_TAB_CONTAINER = 19;

// Everything a request asks a control to be is kept inside these bounds
// before the control is made: positions and sizes in cells, data bytes
// (a gap piece holds four bytes per cell of a field of at most 32767).
inline constexpr float MAX_CONTROL_CELLS = 10000;
inline constexpr std::int32_t MAX_CONTROL_DATA = 4 * 32767 + 4;

// Cell characters with a meaning of their own.
inline constexpr std::uint8_t CELL_SCROLL_LEFT = 17;
inline constexpr std::uint8_t CELL_SCROLL_RIGHT = 16;
inline constexpr std::uint8_t CELL_PLACEHOLDER = 254;
inline constexpr std::uint8_t LAYOUT_GAP = 5;
inline constexpr std::uint8_t LAYOUT_RIGHT = 6;

// A cell position of a control (fractions allowed).
struct CellPoint {
    float row = 0;
    float column = 0;
};

// The native control that shows a ScreenControl, as the record sees it. The
// wx classes implement it in the controls layer; the default of every
// operation is what a control without its own behaviour does.
class NativeView {
public:
    virtual ~NativeView() = default;

    // Destroys the native control; the ScreenControl's link to it is cleared
    // first. The view must not be used afterwards.
    virtual void destroyControl() = 0;
    virtual int controlType() const = 0;

    virtual int displayText(const char* text, int length) { return 0; }
    virtual void setInsertionPoint(int position) {}
    virtual void refreshSelection() {}
    virtual int translateKeystroke(int position, int key) { return position; }
    virtual void setSelection(int from, int to) {}
    virtual int filterKey(FieldRecord& field, int key, void* extra) { return 0; }
    virtual void cursorCellOffset(ScreenControl& control, CellPoint& cell) {}
    virtual void markCellOffset(ScreenControl& control, CellPoint& cell) {}
    virtual void showActiveState(bool active) {}
    virtual void setHighlight(bool on) {}
    virtual bool isAlwaysActive() const { return false; }
    virtual void commitText() {}
    virtual void refreshState() {}
    virtual void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) {}
    // A combo box's list: whether some item begins with the text.
    virtual bool hasItemStartingWith(const std::string& text) const { return true; }
    // A radio button that is the selected one of its group.
    virtual bool isSelected() const { return false; }
    virtual void setToolTip(const std::string& escapedText) {}
    // A screen window: the window number it stands for, and whether a
    // control of the session list lies inside it.
    virtual int windowNumber() const { return -1; }
    // The control's multi-data part (grids, lists, combo boxes, tool bars,
    // components); null for controls that show one value.
    virtual MultiDataControl* multiData() { return nullptr; }

    // Active states over input: what was last shown, what the current
    // input wants, and whether the control is drawn highlighted.
    bool activeShown = true;
    bool activeWanted = true;
    bool highlighted = true;
};

// Facts of a window channel the records read.
struct WindowFacts {
    int rows = 0;
    int columns = 0;
    AttributeEntry attribute;  // the window's current attribute
};

// The text-mode surface and the factory of native views, installed by the
// layers above. Window numbers address the session's window channels;
// positions are relative to the window's inside. Unset hooks do nothing.
struct ControlSurface {
    bool (*window)(int number, WindowFacts& out) = nullptr;
    // Screen actions: 241 text, 193 attribute, 257 read cells, 337 read an
    // attribute, 129 cursor, 80 beep.
    void (*writeText)(int window, float row, float column, const char* bytes, int count, int hotKey) = nullptr;
    void (*paintAttribute)(int window, float row, float column, int count, const AttributeEntry& entry,
                           int hotKey) = nullptr;
    // Screen action 353: text in the attribute, a line feed blanking the
    // rest of its row.
    void (*writeLines)(int window, const char* bytes, int count, const AttributeEntry& entry) = nullptr;
    std::string (*readCells)(int window, float row, float column, int count) = nullptr;
    bool (*readAttribute)(int window, float row, float column, AttributeEntry& out) = nullptr;
    void (*moveCursor)(int window, float row, float column) = nullptr;
    void (*beep)() = nullptr;
    // Screen action 48 on the window: its area up one line.
    void (*scrollUp)(int window) = nullptr;
    int (*writeClipboard)(const std::string& bytes) = nullptr;
    // The native control for a shown control (null for types 0 and 1).
    NativeView* (*createNative)(ScreenControl& control) = nullptr;
    // The screen window that shows a window channel in GUI mode, or null.
    NativeView* (*screenWindowOf)(int windowNumber) = nullptr;
    // The current session runs in GUI console mode.
    bool (*consoleMode)() = nullptr;
};
void setControlSurface(const ControlSurface& surface);
const ControlSurface& controlSurface();

// What a new control is made with (the constructor's arguments).
struct ControlSpec {
    NativeView* screenWindow = nullptr;  // null: directly in the channel's window
    std::int32_t channel = 0;            // window number of the window channel
    std::int32_t screenNum = 0;
    float row = 0, column = 0, width = 0, height = 0;
    float displayLength = 0;
    std::int32_t datalen = 0;
    std::int32_t hotKey = 0;
    std::int32_t controlType = 0;
    std::int32_t alignment = ALIGN_LEFT;
    std::int32_t group = 0;
    bool commandMode = false;
    bool textPiece = false;
    bool noWrap = false;
};

// Bounds a spec's cells and capacity (non-numbers become 0).
void boundControlSpec(ControlSpec& spec);

// A counted data buffer: length, then capacity bytes (blanks past the
// length), then a 0 byte.
class FieldData {
public:
    explicit FieldData(std::int32_t capacity = 0);
    std::int32_t length() const { return m_length; }
    std::int32_t capacity() const { return std::int32_t(m_bytes.size()); }
    const char* bytes() const { return m_bytes.c_str(); }
    char* bytes() { return m_bytes.data(); }
    void setLength(std::int32_t n);
    // Copies bytes in from offset 0 (cut to the capacity); the length is
    // the count copied.
    void assign(const char* text, std::int32_t count);
    std::string text() const { return m_bytes.substr(0, std::size_t(m_length)); }

private:
    std::string m_bytes;
    std::int32_t m_length = 0;
};

// The length without trailing bytes 0, 5, 8-13, 27 and 32.
std::int32_t trimmedLength(const char* bytes, std::int32_t length);
// The alignment word of a field's control (controlFlags 0x2 right, 0x1 centre).
std::int32_t alignmentFor(std::uint32_t controlFlags, std::int32_t controlType);
// Equal types, or both text boxes (4 and 6).
bool controlTypesCompatible(std::int32_t a, std::int32_t b);

class ScreenControl {
public:
    explicit ScreenControl(ControlSpec spec);
    virtual ~ScreenControl();
    ScreenControl(const ScreenControl&) = delete;
    ScreenControl& operator=(const ScreenControl&) = delete;

    // Deletes the object (a linked one leaves its list first).
    virtual void destroy() { delete this; }
    // Called after row or height changed: a linked control is filed again
    // where its list looks for it.
    virtual void cellsMoved() {}

    // ---- chain of pieces that show one field
    ScreenControl* detachFromChain();
    void appendLinked(ScreenControl* other);
    ScreenControl* linkedNext() const { return next; }
    ScreenControl* linkedPrevious() const { return previous; }
    // Puts other where this control stands in its chain (this one leaves).
    void replaceInChain(ScreenControl* other);

    // ---- data editing (false for a locked SELECT field)
    bool insertData(const char* text, int count, int position, bool overwrite, bool redisplay);
    bool truncateData(int newLength);
    bool deleteRange(int start, int end);
    int validateEdit();
    void setHotKey(int key);
    void setData(const char* text, int count);
    // Replaces the data buffer (pieces that take over a reused control).
    void takeData(FieldData&& data);

    // ---- display
    int displayData();
    // Draws the data positions [from, to) again on the cells, blanks past
    // the data; false (nothing drawn) when the display is scrolled, aligned
    // or native and only displayData draws it right.
    bool displayDataRange(int from, int to);
    void paintText(const char* text, int count, int leading);
    void paintScrollIndicators();
    void setScrollOffset(int n);
    void setCursorPosition(int position);
    CellPoint cellOfDataPosition(int position) const;
    int dataIndexOfCell(float row, float column) const;
    std::int32_t trimmedDataLength() const { return trimmedLength(data.bytes(), data.length()); }

    // ---- attributes
    void setAttribute(const AttributeEntry& entry);
    void paintAttribute(int a, int b, AttributeEntry entry);
    void applyAttributes(const AttributeEntry& entry);
    void takeFieldAttribute(FieldRecord& field, const AttributeEntry& candidate, bool commandModeRead);

    // ---- marks
    bool isMarked() const { return markAnchor != -1; }
    int markStart() const;
    int markEnd() const;
    void setSelection(int anchor, int other, int cursor);
    void extendSelection(int anchor, int end);
    int copyMarkedText();

    // ---- the native control
    int translateKeystroke(int position, int key);
    void refreshNativeSelection();
    void commitNativeText();
    void hideNativeControl();
    void updateActiveState();
    void showControl();
    void setToolTip(const std::string& escapedText);

    // Window facts of the channel (zero size when it is gone).
    WindowFacts windowFacts() const;

    // Fields in record order.
    std::int32_t previousKey = 0;
    std::int32_t hotKey = 0;
    std::int32_t scrollOffset = 0;
    std::int32_t cursorPosition = -1;
    std::int32_t markAnchor = -1;
    std::int32_t markOther = -1;
    NativeView* screenWindow = nullptr;
    std::int32_t channel = 0;
    FieldData* preEditCopy = nullptr;
    std::int32_t screenNum = 0;
    float row = 0, column = 0, width = 0, height = 0;
    float displayLength = 0;
    std::int32_t datalen = 0;
    std::int32_t controlType = 0;
    FieldData data;
    std::int32_t alignment = 0;
    std::int32_t group = 0;
    bool textPiece = false;
    bool editing = false;
    bool commandMode = false;
    bool visible = false;
    bool protectedField = false;
    std::uint32_t flags = 0;
    bool noWrap = false;
    NativeView* nativeControl = nullptr;
    AttributeEntry normalAttribute;
    AttributeEntry markedAttribute;

    // flags bits.
    static constexpr std::uint32_t EDITABLE = 0x1;
    static constexpr std::uint32_t SELECT_FIELD = 0x2;

protected:
    ScreenControl* previous = nullptr;
    ScreenControl* next = nullptr;

private:
    bool editLocked() const { return (flags & SELECT_FIELD) && !(flags & EDITABLE); }
    // Text mode draws on the character screen; in GUI console mode only
    // controls made for it do, never one that waits for its native control.
    bool drawsOnCells() const;
    // Text from the shown field's cell offset on (wrapping by the width).
    void writeCells(int offset, const char* bytes, int count);
    void takePreEditCopy();
    void repaintMarked(bool marked);
    void repaintRange(int a, int b, bool marked);
};

class LinkedScreenControl : public ScreenControl {
public:
    // Made on a list: pushed at its head.
    LinkedScreenControl(ControlList& list, ControlSpec spec);
    ~LinkedScreenControl() override;
    void destroy() override { delete this; }
    void removeFromSession() { delete this; }
    void cellsMoved() override;

    LinkedScreenControl* sessionNext() const { return m_next; }
    ControlList* list() const { return m_list; }

private:
    friend class ControlList;
    ControlList* m_list = nullptr;
    LinkedScreenControl* m_next = nullptr;
    LinkedScreenControl* m_previous = nullptr;
    std::uint64_t m_order = 0;      // place on the list: higher is newer
    std::uint64_t m_filedUnder = 0; // the list's index key it stands under
    bool m_filedTall = false;
};

// The session list: its controls, newest first. Owns them.
class ControlList {
public:
    ControlList() = default;
    ~ControlList();
    ControlList(const ControlList&) = delete;
    ControlList& operator=(const ControlList&) = delete;

    LinkedScreenControl* head() const { return m_head; }
    int count() const { return m_count; }

    // The first control of the window overlapping the rectangle whose
    // commandMode equals the argument, searched after `after` (from the
    // head when null).
    LinkedScreenControl* findAt(int screenNum, float row, float column, float width, float height,
                                bool commandMode, LinkedScreenControl* after = nullptr) const;
    LinkedScreenControl* findOverlapping(const ScreenControl& control, bool commandMode,
                                         LinkedScreenControl* after = nullptr) const;
    LinkedScreenControl* findRadioButton(int screenNum, int group) const;

    void destroyAll();
    void removeWindow(int screenNum);
    // The window's text moved up one line / down from row.
    void scrollUp(int screenNum);
    void scrollDown(int screenNum, int row);
    // The controls of the window with that commandMode overlapping the
    // rectangle, newest first, found through the index (not a walk of the
    // list).
    std::vector<LinkedScreenControl*> overlapping(int screenNum, bool commandMode, float row, float column, float width,
                                                  float height) const;
    // Every control for which the predicate holds (the list may change
    // while f runs on the controls it returned: they are collected first).
    std::vector<LinkedScreenControl*> collect(const std::function<bool(const LinkedScreenControl&)>& keep) const;
    bool contains(const ScreenControl* control) const;

private:
    friend class LinkedScreenControl;
    void push(LinkedScreenControl* control);
    void unlink(LinkedScreenControl* control);
    // The index: controls of one row or less under their window, command
    // mode and first row; taller ones under their window and command mode.
    void file(LinkedScreenControl* control);
    void unfile(LinkedScreenControl* control);
    LinkedScreenControl* m_head = nullptr;
    int m_count = 0;
    std::uint64_t m_nextOrder = 1;
    std::unordered_set<const ScreenControl*> m_members;
    std::unordered_map<std::uint64_t, std::vector<LinkedScreenControl*>> m_byRow;
    std::unordered_map<std::uint64_t, std::vector<LinkedScreenControl*>> m_tall;
};

// The list of the current session (set by the sessions as they switch).
ControlList* currentControlList();
void setCurrentControlList(ControlList* list);

// Whether two cell rectangles overlap (extents of at least one cell).
bool cellsOverlap(float row1, float column1, float width1, float height1, float row2, float column2,
                  float width2, float height2);

// The terminal's current field: the control being edited; its destruction
// clears it.
ScreenControl* currentFieldControl();
void setCurrentFieldControl(ScreenControl* control);

// A plain control of a screen window's own native control (types 16, 18,
// 19): no data, centred, already visible.
ScreenControl* createCaptionScreenControl(int channel, int controlType, int screenNum, float row, float column,
                                          float width, float height, int hotKey);
// A plain control holding an editing buffer (grid cell editors, combo
// boxes): blank data of that capacity, centred, visible.
ScreenControl* createDetachedScreenControl(int channel, int controlType, int datalen);

} // namespace zq::term
