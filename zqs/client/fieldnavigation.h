// Moving between the fields of an input request by the action code that
// ended a field: previous and next (with wrap and tab stops), the nearest
// field up, down, left or right on the screen, the field under the mouse,
// and SELECT mode's first-letter selection. Pure: works on the field
// records, the fields' texts come through a callback.
#pragma once

#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldsstate.h"

#include <functional>
#include <string>
#include <vector>

namespace zq::client {

struct NavigationContext {
    int mode = 0;                 // FIELDS_MODE_...
    bool tabStops = false;        // some field is a tab stop: Tab visits only those
    float cursorRow = 0;          // the current field's cursor cell (0-based)
    float cursorColumn = 0;
    float clickRow = -1;          // the cell of a mouse key
    float clickColumn = -1;
    int clickedField = -1;        // the field whose native control took the click
    bool option53 = false;        // a click puts the cursor at the clicked character
    bool option24 = false;        // a first letter does not end input at an EXIT field
    // The text a field shows (first-letter selection, cursor at the end).
    std::function<std::string(int)> textOf;
};

// Moves index (and the cursor to start at, -1 the field's own) by the
// action code; returns true when the code ends input.
bool findNextField(std::vector<term::FieldRecord>& fields, int& index, int action, int& cursor,
                   const NavigationContext& context);

// Whether a navigation key ends input at the field (EXIT, changed CHGEXIT
// or DATACHG, KEYSTROKE); characters never do. The click code 210 instead
// takes the next key without waiting (nextKey) and ends input when that is a
// function key, whose number goes to fkey.
bool fieldExitsOnKey(const term::FieldRecord& field, int key, int& fkey, const std::function<int()>& nextKey);

// OPTION 48: input that ends reporting FKEY 0 (Enter, a NOWAIT field, a
// field ending by its own rule) reports the field's hot key instead, a
// function key's number, and tells so by clearing hotKeyReported. Fields
// without a function key as hot key keep 0.
void reportHotKeyAsFkey(const term::FieldRecord& field, term::FieldsState& state);

} // namespace zq::client
