/*
 * Turns the action code that ended a field into the next field's index and starting cursor.
 * findNextField clamps the index and then branches: steps and tabs wrap around the list, arrows go
 * to geometricSearch, first letters to firstLetter and mouse keys to mouseField. It keeps no
 * state; index, cursor and records belong to the caller. fieldExitsOnKey and reportHotKeyAsFkey
 * stand apart from moving and settle whether a key ends input and which function key is reported.
 */
#include "zqs/client/fieldnavigation.h"

#include "zqs/termmodel/fieldeditor.h"
#include "zqs/termmodel/fieldsstate.h"
#include "zqs/termmodel/keycodes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zq::client {

using term::FieldRecord;

namespace {

// Which directions a field may be the next one in, by where it lies from
// the reference (row a, column b) and from the best candidate so far (row
// c, column d): bit 1 up, 2 down, 4 left, 8 right.
constexpr std::uint8_t DIRECTION_TABLE[9][9] = {
    {5, 5, 5, 5, 5, 0, 0, 0, 0},          // above, left
    {5, 5, 5, 5, 5, 0, 0, 0, 0},          // above, within
    {4, 4, 4, 4, 4, 0, 0, 0, 0},          // above, right
    {4, 4, 4, 4, 4, 0, 4, 4, 4},          // same row, left
    {0, 0, 0, 0, 0, 0, 0, 0, 0},          // same row, within
    {8, 8, 8, 0, 0, 8, 8, 8, 8},          // same row, right
    {0, 0, 0, 0, 0, 10, 10, 10, 10},      // below, left
    {0, 0, 0, 0, 0, 10, 10, 10, 10},      // below, within
    {0, 0, 0, 0, 0, 8, 8, 8, 8},          // below, right
};

constexpr int UP = 105, DOWN = 106, LEFT = 108, RIGHT = 109;

// Gives 0 left of the range, 1 inside and 2 from high on; high itself is already outside.
int compare3(float value, float low, float high) { return value < low ? 0 : value < high ? 1 : 2; }
// 0 greater, 1 equal, 2 less.
int againstBest(float value, float best) { return value > best ? 0 : value == best ? 1 : 2; }

int directionBit(int action)
{
    switch (action) {
    case UP: return 1;
    case DOWN: return 2;
    case LEFT: return 4;
    default: return 8;
    }
}

// The nearest field in the direction; cursor as the move asks.
void geometricSearch(const std::vector<FieldRecord>& fields, int& index, int action, int& cursor,
                     const NavigationContext& context)
{
    const FieldRecord& current = fields[std::size_t(index)];
    const bool select = context.mode == term::FIELDS_MODE_SELECT;
    // SELECT mode measures from the field's own start, other modes from the cursor cell.
    float refRow = select ? current.row : context.cursorRow;
    float refColumn = select ? current.column : context.cursorColumn;
    // A cursor just behind the field's last cell counts as on it: column 10, width 5 and cursor 15
    // give 14.
    if (refColumn == current.column + current.width)
        refColumn -= 1;
    const int count = int(fields.size());
    const int bit = directionBit(action);
    const bool backward = action == UP || action == LEFT;
    int choice = backward ? count - 1 : 0;
    bool accepted = false;
    // If the first pass finds nothing, the second starts from beyond the opposite edge, which
    // makes the move wrap around the screen.
    for (int pass = 0; pass < 2 && !accepted; ++pass) {
        if (pass == 1) {
            if (action == UP) refRow = 999;
            if (action == DOWN) refRow = -1;
            if (action == LEFT) refColumn = 999;
            if (action == RIGHT) refColumn = -1;
        }
        float refEnd = refColumn + current.width;
        // These values lie outside the screen on the far side, so the first suitable field beats
        // them.
        float bestRow = backward ? -1 : 999, bestColumn = backward ? -1 : 999;
        choice = backward ? count - 1 : 0;
        for (int i = 0; i < count; ++i) {
            const FieldRecord& f = fields[std::size_t(i)];
            const int a = f.row < refRow ? 0 : f.row == refRow ? 1 : 2;
            const int b = compare3(f.column, refColumn, refEnd);
            const int c = againstBest(f.row, bestRow);
            const int d = againstBest(f.column, bestColumn);
            // Going down from row 5, column 10, width 8: a field at 7, 12 gives table row 2 * 3 +
            // 1 = 7 and, against 999, column 8; the entry 10 contains bit 2, so it is taken. A
            // later field at 9, 10 is then in column 2, where the entry is 0.
            if (!(DIRECTION_TABLE[a * 3 + b][c * 3 + d] & bit))
                continue;
            // Vertical moves skip fields that end at or before the reference column: column 10
            // with width 20 ends at 30 and is skipped for reference 30.
            if ((action == UP || action == DOWN) && !(f.column + f.width > refColumn))
                continue;
            // Moving left may land on a protected field; the other three directions pass over
            // them.
            if (f.isProtected() && action != LEFT)
                continue;
            choice = i;
            accepted = true;
            bestRow = f.row;
            bestColumn = f.column;
            // Going up, later fields are judged against the right end of the field just taken, not
            // that of the current one.
            if (action == UP)
                refEnd = f.column + f.width;
        }
    }
    // If neither pass accepts a field, this is the last field for up and left and the first for
    // down and right.
    index = choice;
    // Vertical moves keep the screen column: reference 14 and a field at 10 give cursor 4, and
    // never less than 0. Sideways moves leave the cursor to the field.
    cursor = action == UP || action == DOWN ? std::max(0, int(refColumn - fields[std::size_t(choice)].column)) : -1;
}

bool containsCell(const FieldRecord& f, float row, float column)
{
    // A field of width 0 can still be hit on its first cell.
    return row >= f.row && row < f.row + 1 && column >= f.column && column < f.column + std::max(f.width, 1.0f);
}

// The field under the mouse; true when one was found.
bool mouseField(const std::vector<FieldRecord>& fields, int& index, int& cursor, const NavigationContext& context)
{
    const int count = int(fields.size());
    for (int i = 0; i < count; ++i) {
        const FieldRecord& f = fields[std::size_t(i)];
        if (f.isProtected())
            continue;
        if (i == context.clickedField || containsCell(f, context.clickRow, context.clickColumn)) {
            index = i;
            // With option53, a click in column 17 on a field starting at 12 gives cursor 5, at
            // most the field's datalen.
            cursor = context.option53 ? std::clamp(int(context.clickColumn - f.column), 0, f.datalen) : -1;
            return true;
        }
    }
    return false;
}

// For a letter, the first capital in the text decides: "save As" matches "a" but not "s", and a
// text without capitals matches no letter. For a digit the first digit decides; other characters
// match anywhere.
bool matchesLetter(const std::string& text, int key)
{
    const char wanted = char(std::toupper(key));
    const bool letter = std::isalpha(static_cast<unsigned char>(wanted)) != 0;
    const bool digit = std::isdigit(static_cast<unsigned char>(wanted)) != 0;
    for (char c : text) {
        const bool stop = (letter && std::isupper(static_cast<unsigned char>(c))) ||
                          (digit && std::isdigit(static_cast<unsigned char>(c)));
        if (stop)
            return c == wanted;
        if (!letter && !digit && std::toupper(static_cast<unsigned char>(c)) == wanted)
            return true;
    }
    return false;
}

// SELECT mode: the first field after the current one whose text matches,
// else the first at or before it.
bool firstLetter(const std::vector<FieldRecord>& fields, int& index, int key, const NavigationContext& context)
{
    const int count = int(fields.size());
    auto matches = [&](int i) {
        const FieldRecord& f = fields[std::size_t(i)];
        // Without a text callback nothing matches, and the index stays as it is.
        if (f.isProtected() || f.dataType == term::DATATYPE_NUMERIC || !context.textOf)
            return false;
        return matchesLetter(context.textOf(i), key);
    };
    // The current field comes last: from index 2 of 4 the order is 3, 0, 1, 2.
    for (int step = 1; step <= count; ++step) {
        const int i = (index + step) % count;
        if (matches(i)) {
            index = i;
            return true;
        }
    }
    return false;
}

int nextTabField(const std::vector<FieldRecord>& fields, int index, int step, bool tabStops)
{
    const int count = int(fields.size());
    int i = index;
    for (int n = 0; n < count; ++n) {
        // Adding count keeps the remainder from going negative: 0 - 1 + 4 gives 3.
        i = (i + step + count) % count;
        if (!tabStops || (fields[std::size_t(i)].fieldFlags & fieldflag::TAB))
            return i;
    }
    // No field is a tab stop, so the move stays put.
    return index;
}

} // namespace

bool findNextField(std::vector<FieldRecord>& fields, int& index, int action, int& cursor,
                   const NavigationContext& context)
{
    const int count = int(fields.size());
    cursor = -1;
    // With no fields or action 0 there is nowhere to move, and the caller is told that input ends.
    if (count == 0 || action == 0)
        return true;
    index = std::clamp(index, 0, count - 1);
    switch (action) {
    case 102:
    case 103:
    case 124:
        index = index == 0 ? count - 1 : index - 1;
        // Action 103 starts behind the last character of the text, within datalen; the other two
        // leave the cursor to the field.
        if (action == 103 && context.mode == term::FIELDS_MODE_FIELDS && context.textOf)
            cursor = std::min(int(context.textOf(index).size()), fields[std::size_t(index)].datalen);
        return false;
    case 104:
    case 107:
    case 114:
    case 115:
    case 116:
    case 125:
        index = (index + 1) % count;
        return false;
    case UP:
    case DOWN:
    case LEFT:
    case RIGHT:
        geometricSearch(fields, index, action, cursor, context);
        return false;
    case 110:
    case 111:
        index = nextTabField(fields, index, action == 110 ? 1 : -1, context.tabStops);
        return false;
    case 112:
        index = 0;
        return false;
    case 100:
        // Back from the help key's topic: the editing goes on where it was,
        // nothing marked, so a key typed next adds to the text.
        cursor = fields[std::size_t(index)].cursor;
        return false;
    case 113:
        // Jumps to the last field and clears the stored cursor of the one left. When already
        // there, it resumes at the stored cursor, which must be read before it is cleared.
        if (count > 1 && index != count - 1) {
            fields[std::size_t(index)].cursor = 0;
            index = count - 1;
        } else {
            cursor = fields[std::size_t(index)].cursor;
            fields[std::size_t(index)].cursor = 0;
        }
        return false;
    default:
        break;
    }
    if (action >= 256 && action <= 512 && context.mode == term::FIELDS_MODE_SELECT) {
        // A selection made from a CHGEXIT field (or an EXIT field, unless
        // OPTION 24) is the choice: input ends there.
        const std::uint32_t from = fields[std::size_t(index)].fieldFlags;
        // The search changes index, so the flags of the field being left are fetched before it.
        // Codes carry the character plus 256: 321 is "A".
        if (!firstLetter(fields, index, action - 256, context))
            return false;
        return (from & fieldflag::CHGEXIT) || ((from & fieldflag::EXIT) && !context.option24);
    }
    // Mouse keys move to the field under the pointer; other codes stay.
    if (action < 200 || action > 299)
        return false;
    const bool found = mouseField(fields, index, cursor, context);
    // Of the mouse codes, 201 alone ends input, and then only on an unprotected field.
    return found && action == 201;
}

bool fieldExitsOnKey(const FieldRecord& field, int key, int& fkey, const std::function<int()>& nextKey)
{
    if (key >= 256 && key <= 512)
        return false;
    if (key == term::fieldaction::CLICK_THEN_KEY) {
        int number = 0;
        // A missing callback counts as no key waiting.
        if (!nextKey || !isFunctionKeyCode(nextKey(), &number))
            return false;
        fkey = number;
        return true;
    }
    const std::uint32_t f = field.fieldFlags;
    const bool changed = (f & fieldflag::CHANGED) != 0;
    return (f & fieldflag::EXIT) || ((f & fieldflag::CHGEXIT) && changed) || ((f & fieldflag::DATACHG) && changed) ||
           (f & fieldflag::KEYSTROKE);
}

void reportHotKeyAsFkey(const FieldRecord& field, term::FieldsState& state)
{
    int number = 0;
    // A function key already reported is kept, and a hot key numbered 0 is ignored.
    if (state.fkey != 0 || !isFunctionKeyCode(field.hotKey, &number) || number == 0)
        return;
    state.fkey = number;
    state.hotKeyReported = 0;
}

} // namespace zq::client
