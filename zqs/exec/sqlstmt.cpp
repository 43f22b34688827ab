/*
 * Runs READ and WRITE on an SQL channel by flattening the I/O list into one run of value pointers,
 * which the SQL service reads as parameters or fills from a row, after the channel's access has
 * been checked.
 */
#include "zqs/exec/sqlstmt.h"

#include "zqs/compiler/clause.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/runtime/values.h"
#include "zqs/services/sqlstatement.h"
#include "zqs/shared/errnums.h"

#include <vector>

namespace zq {

namespace {

// The elements of the I/O list in order; the list keeps its room between
// statements.
const std::vector<SqlValue>& elementsOf(DictEntry* const* values, int count)
{
    // The returned reference holds only until the next call, which clears and refills the list.
    static std::vector<SqlValue> elements;
    elements.clear();
    for (int v = 0; v < count; ++v) {
        DictEntry* e = values[v];
        // A scalar is presented as storage of one element, so the loop below handles both cases.
        const Storage st =
            e->dimensions() > 0 ? e->getStorage() : Storage{static_cast<char*>(e->valuePointer()), 0, 1};
        const std::int64_t size = e->elementSize();
        for (std::int64_t k = 0; k < st.elementCount; ++k)
            elements.push_back({st.data + k * size, size, e->isString()});
    }
    return elements;
}

} // namespace

int executeSqlRecordStatement(ufcb& u, int code, DictEntry* const* values, int count, int& itemsMoved)
{
    itemsMoved = 0;
    // Any other statement leaves needed at 0, which the next test turns into the conflict error.
    const int needed = code == ST_READ ? ACCESS_INPUT : code == ST_WRITE ? ACCESS_OUTPUT : 0;
    if (needed == 0 || (u.ufaccess & needed) != needed || !u.uffcb)
        return ERR_IO_CONFLICT;
    const std::vector<SqlValue>& elements = elementsOf(values, count);
    const int n = static_cast<int>(elements.size());
    if (code == ST_WRITE) {
        const int e = executeSqlWrite(*u.uffcb, elements.data(), n, builtinDateSettings());
        if (e == 0)
            itemsMoved = n;
        return e;
    }
    SqlReadSettings settings;
    settings.soflowIgnored = isSoflowIgnored();
    settings.dates = builtinDateSettings();
    const int e = readSqlRow(*u.uffcb, elements.data(), n, settings, itemsMoved);
    // On failure itemsMoved serves as the index of the element that failed: 2 means the third. End
    // of file concerns no element, and the bound keeps the index inside the list.
    if (e && e != ERR_END_OF_FILE && itemsMoved < n)
        noteErrorValue(elements[static_cast<std::size_t>(itemsMoved)].value);
    return e;
}

} // namespace zq
