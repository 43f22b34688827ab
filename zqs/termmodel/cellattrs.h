// Attributes of single cells of a grid or list, kept as ranges of internal
// positions: one ATTR text over cells 0 to 99,999,999 costs one entry. A
// range keeps its attribute when rows are inserted or deleted before it
// (it moves with its cells), and is cut where an overlapping range or a
// clear lands on it. Positions stop at MAX_ATTRIBUTE_CELL.
#pragma once

#include "zqs/shared/records.h"

#include <cstdint>
#include <map>

namespace zq::term {

inline constexpr std::int32_t MAX_ATTRIBUTE_CELL = 99999999;

struct CellAttribute {
    AttributeEntry entry{};
    std::uint32_t flags = 0;  // field flags of the ATTR text (PROTECT, SELECT ...)
    std::uint32_t serial = 0; // the same for every piece of one applied text
};

class CellAttributeMap {
public:
    // The attribute of cells first to last (both within 0..MAX_ATTRIBUTE_CELL
    // after clipping); earlier attributes of those cells go.
    void apply(std::int32_t first, std::int32_t last, CellAttribute attribute);
    void clear(std::int32_t first, std::int32_t last);
    void clearAll() { m_ranges.clear(); }
    // The attribute of a cell, or null.
    const CellAttribute* find(std::int32_t position) const;
    // count cells inserted at position: attributes there and after move up
    // by count (those pushed past the last cell go).
    void insertCells(std::int32_t position, std::int32_t count);
    // count cells deleted from position: their attributes go, later ones
    // move down by count.
    void deleteCells(std::int32_t position, std::int32_t count);
    std::size_t rangeCount() const { return m_ranges.size(); }

private:
    struct Range {
        std::int32_t last = 0;
        CellAttribute attribute;
    };
    // Splits the range holding position so that one starts there.
    void splitAt(std::int32_t position);
    std::map<std::int32_t, Range> m_ranges;  // by first cell
    std::uint32_t m_nextSerial = 1;
};

} // namespace zq::term
