/*
 * Keeps attributes for stretches of cells as inclusive ranges that do not overlap, in a map
 * ordered by first cell. Changes first split ranges at the edges of the affected cells, so that
 * whole ranges can then be erased or shifted. Because of this, find needs to look only at the last
 * range starting at or before a position.
 */
#include "zqs/termmodel/cellattrs.h"

#include <algorithm>
#include <vector>

namespace zq::term {

void CellAttributeMap::splitAt(std::int32_t position)
{
    auto it = m_ranges.upper_bound(position);
    if (it == m_ranges.begin())
        return;
    --it;
    if (it->first == position || it->second.last < position)
        return;
    // Splitting 10-20 at 15 leaves 10-14 and adds 15-20; both halves keep the same attribute and
    // serial.
    Range tail = it->second;
    it->second.last = position - 1;
    m_ranges.emplace(position, tail);
}

void CellAttributeMap::clear(std::int32_t first, std::int32_t last)
{
    first = std::max(first, 0);
    last = std::min(last, MAX_ATTRIBUTE_CELL);
    if (first > last)
        return;
    splitAt(first);
    if (last < MAX_ATTRIBUTE_CELL)
        splitAt(last + 1);
    // After the splits no range crosses either edge, so those whose first cell lies between first
    // and last are wholly inside.
    m_ranges.erase(m_ranges.lower_bound(first), m_ranges.upper_bound(last));
}

void CellAttributeMap::apply(std::int32_t first, std::int32_t last, CellAttribute attribute)
{
    first = std::max(first, 0);
    last = std::min(last, MAX_ATTRIBUTE_CELL);
    if (first > last)
        return;
    // The cells must be empty first: emplace does not replace an existing key, and an older range
    // could otherwise overlap the new one.
    clear(first, last);
    attribute.serial = m_nextSerial++;
    m_ranges.emplace(first, Range{last, attribute});
}

const CellAttribute* CellAttributeMap::find(std::int32_t position) const
{
    auto it = m_ranges.upper_bound(position);
    if (it == m_ranges.begin())
        return nullptr;
    --it;
    return position <= it->second.last ? &it->second.attribute : nullptr;
}

void CellAttributeMap::insertCells(std::int32_t position, std::int32_t count)
{
    if (count <= 0 || position < 0 || position > MAX_ATTRIBUTE_CELL)
        return;
    splitAt(position);
    // Shifted ranges wait here until the old ones are erased, since a new key may equal one not
    // yet moved. Inserting 3 cells at 15 into 10-20 gives 10-14 and 18-23, with 15-17 left without
    // an attribute.
    std::vector<std::pair<std::int32_t, Range>> moved;
    for (auto it = m_ranges.lower_bound(position); it != m_ranges.end();) {
        const std::int64_t first = std::int64_t(it->first) + count;
        const std::int64_t last = std::min<std::int64_t>(std::int64_t(it->second.last) + count, MAX_ATTRIBUTE_CELL);
        // A range pushed wholly past the last cell is dropped; one that crosses it was cut short
        // above.
        if (first <= MAX_ATTRIBUTE_CELL) {
            Range r = it->second;
            r.last = std::int32_t(last);
            moved.emplace_back(std::int32_t(first), r);
        }
        it = m_ranges.erase(it);
    }
    for (auto& m : moved)
        m_ranges.emplace(m.first, m.second);
}

void CellAttributeMap::deleteCells(std::int32_t position, std::int32_t count)
{
    if (count <= 0 || position < 0 || position > MAX_ATTRIBUTE_CELL)
        return;
    const std::int64_t end = std::int64_t(position) + count;  // first cell after the deleted ones
    // This also splits at end, so the loop below finds whole ranges. Deleting 3 cells at 5 moves
    // 8-12 to 5-9.
    clear(position, std::int32_t(std::min<std::int64_t>(end - 1, MAX_ATTRIBUTE_CELL)));
    if (end > MAX_ATTRIBUTE_CELL)
        return;
    std::vector<std::pair<std::int32_t, Range>> moved;
    for (auto it = m_ranges.lower_bound(std::int32_t(end)); it != m_ranges.end();) {
        Range r = it->second;
        r.last -= count;
        moved.emplace_back(it->first - count, r);
        it = m_ranges.erase(it);
    }
    for (auto& m : moved)
        m_ranges.emplace(m.first, m.second);
}

} // namespace zq::term
