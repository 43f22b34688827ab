/*
 * Moves the fields state through a cursor, one call per member, so the order of the calls is
 * itself the wire layout.
 */
#include "zqs/termmodel/fieldsstate.h"

namespace zq::term {

void FieldsState::serialize(SerializeCursor& c)
{
    serializeFloat(c, cursorRow);
    serializeFloat(c, cursorColumn);
    serializeFloat(c, nextRow);
    serializeFloat(c, nextColumn);
    serializeByte(c, allowOverflow);
    serializeByte(c, hotKeyReported);
    serializeByte(c, currencySign);
    // Four floats and three bytes put mode at offset 19, unaligned; the 13 integers end at 71 and
    // highlight's 16 bytes complete WIRE_SIZE, 87.
    serializeInt32(c, mode);
    serializeInt32(c, fieldCount);
    serializeInt32(c, fkey);
    serializeInt32(c, pendingKey);
    serializeInt32(c, requestFlags);
    serializeInt32(c, currentField);
    serializeInt32(c, exitStyle);
    serializeInt32(c, errorFlag);
    serializeInt32(c, nextField);
    serializeInt32(c, currentField1);
    serializeInt32(c, startCursor);
    serializeInt32(c, extraFlags);
    serializeInt32(c, cursorPosition);
    highlight.serialize(c);
}

} // namespace zq::term
