/*
 * Defines the wire layout of the fixed records and reads two kinds of variable reply. Each
 * serialize() runs for measuring, writing and reading alike, so the order of its calls is the
 * layout, and both ends must change together. encodeRecord and decodeRecord drive these methods
 * and compare the size with WIRE_SIZE. The file entry ends in texts of varying length, so it has a
 * reader of its own.
 */
#include "zqs/shared/records.h"
#include "zqs/shared/wininfo_codec.h"

#include <cstring>

namespace zq {

void AttributeEntry::serialize(SerializeCursor& c)
{
    serializeInt32(c, attribute);
    serializeInt32(c, foreground);
    serializeInt32(c, background);
    serializeInt16(c, fontFace);
    serializeInt16(c, fontFlags);
}

void WireRect::serialize(SerializeCursor& c)
{
    serializeInt32(c, left);
    serializeInt32(c, top);
    serializeInt32(c, right);
    serializeInt32(c, bottom);
}

void DllCallState::serialize(SerializeCursor& c)
{
    serializeInt32(c, error);
    serializeInt32(c, argumentPosition);
    serializeInt32(c, field);
    serializeInt32(c, fkey);
}

void PositionPair::serialize(SerializeCursor& c)
{
    serializeFloat(c, row);
    serializeFloat(c, column);
}

void WindowBlock::serialize(SerializeCursor& c)
{
    // Fields follow each other without alignment padding: the pairs fill bytes 0 to 23, options
    // start at 24 and ufreclen at 29.
    for (auto& g : geometry)
        g.serialize(c);
    serializeBytes(c, options, sizeof options);
    serializeInt16(c, ufreclen);
    for (auto& v : values)
        serializeInt32(c, v);
    serializeInt32(c, ufnbr);
    attribute.serialize(c);
}

void InputState::serialize(SerializeCursor& c)
{
    for (auto& v : pair1)
        serializeInt32(c, v);
    for (auto& v : pair2)
        serializeInt32(c, v);
    serializeBytes(c, options, sizeof options);
    for (auto& v : values)
        serializeInt32(c, v);
    for (auto& v : extra)
        serializeInt32(c, v);
    attribute.serialize(c);
}

void StatusLineRecord::serialize(SerializeCursor& c)
{
    for (auto& a : attributes)
        a.serialize(c);
    serializeInt32(c, displayMode);
    for (int i = 0; i < FIELDS; ++i) {
        // The slot beyond the wire width keeps a terminator in memory.
        serializeBytes(c, texts[i], FIELD_WIDTHS[i]);
        // A slot as wide as its field (81) has no spare byte, so a terminator there would land
        // outside it. A width of 0 puts the terminator at the first byte and leaves the text
        // empty.
        if (c.reading() && FIELD_WIDTHS[i] < SLOT_SIZE)
            texts[i][FIELD_WIDTHS[i]] = 0;
    }
}

void FieldsConfig::serialize(SerializeCursor& c)
{
    for (auto& a : letterAttributes)
        a.serialize(c);
    for (auto& a : fieldHelp)
        a.serialize(c);
// The lists that declare the members also drive these calls, so reordering a list changes the wire
// format. The integers start after 11 attributes at byte 176; wsid, the fourteenth, is at 176 + 13
// x 4 = 228.
#define ZQ_FIELDSCONFIG_INT_FIELD(name) serializeInt32(c, name);
    ZQ_FIELDSCONFIG_INTS(ZQ_FIELDSCONFIG_INT_FIELD)
#undef ZQ_FIELDSCONFIG_INT_FIELD
    serializeBytes(c, substitutionText, sizeof substitutionText);
    serializeBytes(c, fieldHelpBorder, sizeof fieldHelpBorder);
    serializeBytes(c, loginName, sizeof loginName);
    // The login name is a text: keep it terminated whatever arrives.
    if (c.reading())
        loginName[sizeof loginName - 1] = 0;
#define ZQ_FIELDSCONFIG_BYTE_FIELD(name) serializeByte(c, name);
    ZQ_FIELDSCONFIG_BYTES(ZQ_FIELDSCONFIG_BYTE_FIELD)
#undef ZQ_FIELDSCONFIG_BYTE_FIELD
}

namespace {

// Copies a zero-terminated text that starts at c into slot; false when it
// is unterminated within the block or longer than the slot allows.
bool readText(SerializeCursor& c, char* slot, std::uint32_t slotSize, const std::uint8_t* block)
{
    std::uint32_t start = c.position();
    std::uint32_t left = c.remaining();
    // The search is bounded by the bytes left in the block, so an unterminated text cannot lead it
    // past the end.
    const void* end = std::memchr(block + start, 0, left);
    if (!end)
        return false;
    std::uint32_t n = std::uint32_t(static_cast<const std::uint8_t*>(end) - (block + start));
    // n excludes the zero, so equality is refused too: a 512-byte slot holds at most 511
    // characters.
    if (n >= slotSize)
        return false;
    std::memcpy(slot, block + start, n);
    slot[n] = 0;
    // Moves past the text and its zero, so that the next call starts at the following text.
    c.take(n + 1);
    return true;
}

} // namespace

bool readFileEntry(const std::uint8_t* block, std::uint32_t length, FileEntry& out)
{
    if (!block)
        return false;
    // Filled locally and copied at the end, so out is unchanged on failure.
    FileEntry entry;
    SerializeCursor c = SerializeCursor::reader(block, length);
    serializeInt64(c, entry.size);
    for (auto& v : entry.values)
        serializeInt16(c, v);
    for (auto& w : entry.words)
        serializeInt32(c, w);
    // Must come before the texts, which are located from the cursor's position.
    if (c.failed())
        return false;
    if (!readText(c, entry.text, FileEntry::NAME_SIZE, block) ||
        !readText(c, entry.text + FileEntry::NAME_SIZE, FileEntry::TEXT_SIZE - FileEntry::NAME_SIZE, block))
        return false;
    out = entry;
    return true;
}

bool readWindowInfoReply(const std::uint8_t* block, std::uint32_t length, std::int64_t* table, std::uint32_t n)
{
    if (!table)
        return false;
    return decodeGeometryReply(block, length, std::span<std::int64_t>(table, n));
}

} // namespace zq
