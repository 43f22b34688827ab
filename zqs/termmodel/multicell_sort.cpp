// Sorting, filtering and searching the display rows of a grid or list. The
// data rows never move: a sort installs a row order, a filter a row mask.
//
// Sorts are stable and start from the current order, so sorting by B after
// A orders by B and, among equal B, by A. sortRanks numbers the keys in
// force: 1 the most significant, negative for descending.
#include "zqs/termmodel/multicell.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

namespace zq::term {

namespace {

// Space, double quote, tab, CR, LF, backslash and the punctuation that
// separates words; the apostrophe is treated apart.
const std::string& defaultDelimiters()
{
    static const std::string set = std::string(" \"\t\r\n\\,.;:(){}[]!@#$%^&*-_=+/?|`~<>");
    return set;
}

std::string& delimiterStore()
{
    static std::string text;
    return text;
}

unsigned char upper(char c) { return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))); }

bool same(std::string_view t, std::size_t k, std::string_view f, bool exact)
{
    if (k > t.size() || t.size() - k < f.size())
        return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char a = t[k + i], b = f[i];
        if (exact ? a != b : upper(a) != upper(b))
            return false;
    }
    return true;
}

bool letterOrDigit(char c)
{
    const unsigned char u = upper(c);
    return (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// Leading characters two texts share, without case.
std::size_t sharedPrefix(std::string_view a, std::string_view b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && upper(a[n]) == upper(b[n]))
        ++n;
    return n;
}

// Compares without case over the shorter length.
int compareFolded(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = upper(a[i]), y = upper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

void setFilterDelimiters(const std::string& text) { delimiterStore() = text; }

const std::string& filterDelimiters()
{
    return delimiterStore().empty() ? defaultDelimiters() : delimiterStore();
}

bool filterMatches(std::string_view t, std::string_view f, int kind, int caseMode)
{
    const bool exact = caseMode == FILTER_CASE;
    switch (kind) {
    case FILTER_LEADING: return same(t, 0, f, exact);
    case FILTER_WORD: {
        if (same(t, 0, f, exact))
            return true;
        if (t.size() < f.size())
            return false;
        const std::string& delimiters = filterDelimiters();
        for (std::size_t k = 1; k <= t.size() - f.size(); ++k) {
            const char before = t[k - 1];
            bool starts = delimiters.find(before) != std::string::npos;
            if (!starts && before == '\'')
                starts = k == 1 || !letterOrDigit(t[k - 2]);
            if (starts && same(t, k, f, exact))
                return true;
        }
        return false;
    }
    case FILTER_ALL:
        if (t.size() < f.size())
            return false;
        for (std::size_t k = 0; k <= t.size() - f.size(); ++k)
            if (same(t, k, f, exact))
                return true;
        return false;
    default: return false;
    }
}

void normalizeSortKeys(const double* values, std::int32_t count, std::vector<std::int32_t>& ranks)
{
    struct Key {
        double magnitude;
        std::int32_t column;
        int sign;
    };
    const std::int32_t columns = std::int32_t(ranks.size());
    std::vector<Key> keys;
    for (std::int32_t c = 0; c < columns; ++c) {
        const double v = c < count && values && std::isfinite(values[c]) ? values[c] : 0;
        keys.push_back({std::fabs(v), c, v > 0 ? 1 : -1});
    }
    // Values less than 1 apart count as equal keys, whose order is not
    // defined: ordering them by their magnitude is one of the orders allowed.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.magnitude < b.magnitude; });
    std::fill(ranks.begin(), ranks.end(), 0);
    std::int32_t rank = 0;
    for (const Key& k : keys)
        if (k.magnitude != 0)
            ranks[std::size_t(k.column)] = ++rank * k.sign;
}

void MultiCellControl::sortByColumn(std::int32_t col, bool ascending)
{
    ColumnSpecifiers* c = columnSpec(col);
    if (!c)
        return;
    // The new key first; the keys in force move one down.
    std::vector<double> keys(std::size_t(internalColCount), 0.0);
    for (std::int32_t k = 0; k < internalColCount; ++k) {
        const std::int32_t r = m_sortRanks[std::size_t(k)];
        if (r != 0)
            keys[std::size_t(k)] = r > 0 ? std::abs(r) + 1 : -(std::abs(r) + 1);
    }
    keys[std::size_t(col)] = ascending ? 1 : -1;
    normalizeSortKeys(keys.data(), internalColCount, m_sortRanks);
    m_sortAscending = ascending;
    m_sortColumn = col;
    if (internalRowCount <= 0)
        return;
    std::vector<std::int32_t> order = m_rowOrder;
    if (order.size() != std::size_t(internalRowCount)) {
        order.resize(std::size_t(internalRowCount));
        std::iota(order.begin(), order.end(), 0);
    }
    if (c->numeric()) {
        const std::vector<double>& v = c->numbers;
        // A total order: a value that is no number comes first.
        auto less = [](double x, double y) { return std::isnan(x) ? !std::isnan(y) : !std::isnan(y) && x < y; };
        auto value = [&](std::int32_t r) { return std::size_t(r) < v.size() ? v[std::size_t(r)] : 0.0; };
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            const double x = value(a), y = value(b);
            return ascending ? less(x, y) : less(y, x);
        });
    } else {
        const std::vector<std::string>& v = c->texts;
        auto text = [&](std::int32_t r) -> std::string_view {
            return std::size_t(r) < v.size() ? std::string_view(v[std::size_t(r)]) : std::string_view();
        };
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            const int d = compareCountedStrings(text(a), text(b));
            return ascending ? d < 0 : d > 0;
        });
    }
    installRowOrder(std::move(order));
}

void MultiCellControl::toggleSortByColumn(std::int32_t col)
{
    sortByColumn(col, !(col == m_sortColumn && m_sortAscending));
}

void MultiCellControl::applyFilter(std::string_view text, std::int32_t col, int kind, int caseMode)
{
    // A FILTER box written without LEADING, WORD or ALL filters by words.
    if (kind == GRIDOP_NONE)
        kind = FILTER_WORD;
    if (kind != FILTER_LEADING && kind != FILTER_WORD && kind != FILTER_ALL)
        return;
    std::vector<std::int32_t> tested;
    if (col == FILTER_FULL_ROW) {
        tested = m_displayColMap;
    } else {
        const std::int64_t internal = std::int64_t(col) - arrayBase();
        if (internal < 0 || internal >= internalColCount)
            return;
        tested.push_back(std::int32_t(internal));
    }
    const FieldFormatContext format = formatContext();
    std::vector<std::uint8_t> mask(std::size_t(internalRowCount), 0);
    for (std::int32_t r = 0; r < internalRowCount; ++r)
        for (std::int32_t c : tested) {
            const ColumnSpecifiers* spec = columnSpec(c);
            if (spec && filterMatches(spec->displayText(r, format), text, kind, caseMode)) {
                mask[std::size_t(r)] = 1;
                break;
            }
        }
    saveCursor();
    m_rowMask = std::move(mask);
    m_maskValues.clear();
    rebuildDisplayMap();
}

void MultiCellControl::searchRows(std::string_view s)
{
    const ColumnSpecifiers* c = columnSpec(m_sortColumn);
    if (displayRowCount <= 0 || displayColCount <= 0 || !c)
        return;
    const FieldFormatContext format = formatContext();
    auto rowText = [&](std::int32_t displayRow) { return c->displayText(displayToInternalRow(displayRow), format); };
    // The first row whose text is not before s.
    std::int32_t low = 0, high = displayRowCount;
    while (low < high) {
        const std::int32_t mid = low + (high - low) / 2;
        const std::string t = rowText(mid);
        const bool notBefore = m_sortAscending ? compareCountedStrings(s, t) <= 0 : compareFolded(s, t) >= 0;
        if (notBefore)
            high = mid;
        else
            low = mid + 1;
    }
    std::int32_t r = std::min(low, displayRowCount - 1);
    if (r > 0 && sharedPrefix(rowText(r - 1), s) > sharedPrefix(rowText(r), s))
        r -= 1;
    std::int32_t shownColumn = std::size_t(m_sortColumn) < m_internalColMap.size()
                                   ? m_internalColMap[std::size_t(m_sortColumn)]
                                   : -1;
    if (shownColumn < 0)
        shownColumn = 0;
    moveToCell(r, shownColumn, true);
    applyNextPosition();
}

} // namespace zq::term
