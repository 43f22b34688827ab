/*
 * Moves numbers, byte blocks and compound values between memory and a byte buffer, with one
 * routine per type for measuring, writing, reading and releasing. The cursor's mode picks the
 * direction, and the order of calls is the wire layout, so a reordered call changes the format for
 * both directions at once. Space is claimed through SerializeCursor::take, which checks the limit
 * and remembers a failure, so a caller may run a whole sequence and test failed() afterwards.
 * SerializeObject refers to bytes held elsewhere, SerializeBuffer owns a copy, and SerializeArray
 * keeps an object per element plus a buffer for those it owns.
 */
#include "zqs/shared/serialize.h"

#include <bit>

namespace zq {

// Only the value 1 selects big-endian; any other flag takes the bytes in the machine's own order.
// memcpy is used because p need not be aligned.
std::uint32_t readUInt32BigEndianIf(const std::uint8_t* p, int bigEndian)
{
    if (bigEndian == 1)
        return readBigEndian32(p);
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Works on a fixed field without a cursor, so the caller must provide the 2 bytes. Write is tested
// first and wins if both bits are set; with neither bit nothing is touched.
void serializeInt16Field(std::uint8_t* field, std::uint16_t* value, int mode, int bigEndian)
{
    if (mode & SERIALIZE_WRITE) {
        if (bigEndian == 1)
            writeBigEndian16(field, *value);
        else
            std::memcpy(field, value, 2);
    } else if (mode & SERIALIZE_READ) {
        if (bigEndian == 1)
            *value = readBigEndian16(field);
        else
            std::memcpy(value, field, 2);
    }
}

void serializeInt32Field(std::uint8_t* field, std::uint32_t* value, int mode, int bigEndian)
{
    if (mode & SERIALIZE_WRITE) {
        if (bigEndian == 1)
            writeBigEndian32(field, *value);
        else
            std::memcpy(field, value, 4);
    } else if (mode & SERIALIZE_READ) {
        *value = readUInt32BigEndianIf(field, bigEndian);
    }
}

// Claims the next n bytes and advances. Measuring moves the position as well, which is how a size
// is found, but gets null back. Null alone is therefore no proof of failure; failed() is.
std::uint8_t* SerializeCursor::take(std::uint32_t n)
{
    if (m_failed)
        return nullptr;
    // Compared with the space left rather than as position + n, which could wrap for a huge n
    // taken from the wire. A failed claim leaves the position where it was.
    if (n > m_limit - m_position) {
        m_failed = true;
        return nullptr;
    }
    std::uint8_t* at = m_base ? m_base + m_position : nullptr;
    m_position += n;
    return (reading() || writing()) ? at : nullptr;
}

// The pattern of the number routines below: a read without bytes gives 0 rather than leaving the
// old value, and the other modes leave v unchanged.
void serializeByte(SerializeCursor& c, std::uint8_t& v)
{
    std::uint8_t* p = c.take(1);
    if (c.reading())
        v = p ? *p : 0;
    else if (p)
        *p = v;
}

void serializeInt16(SerializeCursor& c, std::uint16_t& v)
{
    std::uint8_t* p = c.take(2);
    if (c.reading())
        v = p ? readBigEndian16(p) : 0;
    else if (p)
        writeBigEndian16(p, v);
}

void serializeInt16(SerializeCursor& c, std::int16_t& v)
{
    std::uint16_t u = std::uint16_t(v);
    serializeInt16(c, u);
    v = std::int16_t(u);
}

void serializeInt32(SerializeCursor& c, std::uint32_t& v)
{
    std::uint8_t* p = c.take(4);
    if (c.reading())
        v = p ? readBigEndian32(p) : 0;
    else if (p)
        writeBigEndian32(p, v);
}

void serializeInt32(SerializeCursor& c, std::int32_t& v)
{
    std::uint32_t u = std::uint32_t(v);
    serializeInt32(c, u);
    v = std::int32_t(u);
}

void serializeInt64(SerializeCursor& c, std::uint64_t& v)
{
    std::uint8_t* p = c.take(8);
    if (c.reading())
        v = p ? readBigEndian64(p) : 0;
    else if (p)
        writeBigEndian64(p, v);
}

void serializeInt64(SerializeCursor& c, std::int64_t& v)
{
    std::uint64_t u = std::uint64_t(v);
    serializeInt64(c, u);
    v = std::int64_t(u);
}

// Sends the bit pattern as an integer, so 1.0f goes out as 3F 80 00 00.
void serializeFloat(SerializeCursor& c, float& v)
{
    std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    serializeInt32(c, u);
    v = std::bit_cast<float>(u);
}

void serializeDouble(SerializeCursor& c, double& v)
{
    std::uint64_t u = std::bit_cast<std::uint64_t>(v);
    serializeInt64(c, u);
    v = std::bit_cast<double>(u);
}

// No length goes on the wire, so both sides must use the same width. A failed read clears the
// block.
void serializeBytes(SerializeCursor& c, void* block, std::uint32_t width)
{
    std::uint8_t* p = c.take(width);
    if (c.reading()) {
        if (p)
            std::memcpy(block, p, width);
        else
            std::memset(block, 0, width);
    } else if (p && width) {
        std::memcpy(p, block, width);
    }
}

void SerializeObject::serialize(SerializeCursor& c)
{
    std::uint32_t length = m_length;
    serializeInt32(c, length);
    // When reading, the object keeps this pointer instead of a copy, so the cursor's block must
    // outlive it.
    const std::uint8_t* p = c.take(length);
    if (c.reading()) {
        m_length = p ? length : 0;
        m_data = p;
    } else if (c.writing() && p && length) {
        // The const is cast away only when writing, where p points into the output buffer.
        std::memcpy(const_cast<std::uint8_t*>(p), m_data, length);
    }
}

bool SerializeObject::toCountedString(std::string& out) const
{
    out.clear();
    if (m_length < 4)
        return false;
    // Reads the layout newSerializeBufferWithLength builds: a count, then the bytes. The 4-byte
    // test above keeps m_length - 4 from wrapping.
    std::uint32_t n = readBigEndian32(m_data);
    if (n > m_length - 4)
        return false;
    out.assign(reinterpret_cast<const char*>(m_data + 4), n);
    return true;
}

// Replaces the old contents with n zeroed bytes. One byte is allocated even for n = 0, so the data
// pointer is not null.
void SerializeBuffer::reserve(std::uint32_t n)
{
    m_owned.reset(new std::uint8_t[n ? n : 1]());
    m_data = m_owned.get();
    m_length = n;
}

void SerializeBuffer::serialize(SerializeCursor& c)
{
    if (!c.reading()) {
        SerializeObject::serialize(c);
        // Released only after the base call, which still needs the length.
        if (c.releasing()) {
            m_owned.reset();
            m_data = nullptr;
            m_length = 0;
        }
        return;
    }
    // Reading copies the bytes instead of calling the base, so the buffer stays valid after the
    // cursor's block is gone.
    std::uint32_t length = 0;
    serializeInt32(c, length);
    const std::uint8_t* p = c.take(length);
    if (!p) {
        m_owned.reset();
        m_data = nullptr;
        m_length = 0;
        return;
    }
    reserve(length);
    if (length)
        std::memcpy(m_owned.get(), p, length);
}

std::unique_ptr<SerializeBuffer> newSerializeBufferWithLength(const void* bytes, std::uint32_t n)
{
    // For n = 3 this makes 7 bytes: 00 00 00 03 and the three bytes.
    auto buffer = std::make_unique<SerializeBuffer>(n + 4);
    writeBigEndian32(buffer->bytes(), n);
    if (n)
        std::memcpy(buffer->bytes() + 4, bytes, n);
    return buffer;
}

void SerializeArray::resize(std::uint32_t n)
{
    m_elements.resize(n);
    m_buffers.resize(n);
}

void SerializeArray::setElement(std::uint32_t i, std::unique_ptr<SerializeBuffer> buffer)
{
    // The element must be set before the move empties buffer. Its pointer stays valid because the
    // owned block itself does not move. The index is not checked.
    m_elements[i] = buffer ? SerializeObject(buffer->data(), buffer->length()) : SerializeObject();
    m_buffers[i] = std::move(buffer);
}

// Drops an owned buffer, if any; the caller must keep data alive as long as the element is used.
void SerializeArray::setElementView(std::uint32_t i, const std::uint8_t* data, std::uint32_t length)
{
    m_buffers[i].reset();
    m_elements[i] = SerializeObject(data, length);
}

void SerializeArray::serialize(SerializeCursor& c)
{
    std::uint32_t n = count();
    serializeInt32(c, n);
    if (c.reading()) {
        // Every element needs at least its 4 length bytes: a count beyond
        // that is a lie and must not size an allocation.
        if (c.failed() || n > c.remaining() / 4) {
            // With 10 bytes left, at most 2 elements are accepted.
            c.fail();
            resize(0);
            return;
        }
        m_elements.clear();
        m_buffers.clear();
        resize(n);
        for (std::uint32_t i = 0; i < n && !c.failed(); ++i) {
            // In place, elements point into the cursor's block; otherwise each gets a buffer of
            // its own.
            if (c.inPlace()) {
                m_elements[i].serialize(c);
            } else {
                auto buffer = std::make_unique<SerializeBuffer>();
                buffer->serialize(c);
                setElement(i, std::move(buffer));
            }
        }
        // A failed read leaves an empty array rather than the first few elements.
        if (c.failed())
            resize(0);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        m_elements[i].serialize(c);
    if (c.releasing())
        resize(0);
}

bool SerializeArray::readFrom(const std::uint8_t* block, std::uint32_t length)
{
    SerializeCursor c = SerializeCursor::reader(block, length);
    serialize(c);
    // The block must be used up exactly. One element holding one byte takes 4 + 4 + 1 = 9 bytes,
    // so a 10-byte block with it is refused.
    if (c.failed() || c.position() != length) {
        resize(0);
        return false;
    }
    return true;
}

// Layout: type, maximum string length, one size per dimension, then the elements. A 2 by 3 array
// of numbers takes 1 + 4 + 8 + 48 = 61 bytes.
void WireValue::serialize(SerializeCursor& c)
{
    serializeByte(c, type);
    serializeInt32(c, maxStringLength);
    std::uint32_t d = type & DIMENSION_MASK;
    if (c.reading())
        dimensions.assign(d, 0);
    // Starts at 1, so a value without dimensions has one element.
    std::uint64_t elements = 1;
    for (std::uint32_t i = 0; i < d; ++i) {
        std::uint32_t size = i < dimensions.size() ? dimensions[i] : 0;
        serializeInt32(c, size);
        if (c.reading())
            dimensions[i] = size;
        elements *= size;
        // Tested after each factor, so the 64-bit product cannot overflow: 65536 times 65536
        // already fails here.
        if (elements > 0xFFFFFFFFu) {
            c.fail();
            return;
        }
    }
    if (c.failed())
        return;
    if (isString()) {
        if (c.reading()) {
            // Each string needs at least its 4 length bytes, which bounds the allocation by the
            // bytes present.
            if (elements > c.remaining() / 4) {
                c.fail();
                return;
            }
            strings.assign(std::size_t(elements), std::string());
        } else if (strings.size() != elements) {
            // When not reading, the contents must match the dimensions, or the reader would
            // misjudge where the elements end.
            c.fail();
            return;
        }
        for (auto& s : strings) {
            std::uint32_t n = std::uint32_t(s.size());
            serializeInt32(c, n);
            if (c.reading() && n > maxStringLength) {
                c.fail();
                return;
            }
            std::uint8_t* p = c.take(n);
            // Must come before the assign, since p is null after a failed claim.
            if (c.failed())
                return;
            if (c.reading())
                s.assign(reinterpret_cast<const char*>(p), n);
            else if (p && n)
                std::memcpy(p, s.data(), n);
        }
    } else {
        if (c.reading()) {
            if (elements > c.remaining() / 8) {
                c.fail();
                return;
            }
            numbers.assign(std::size_t(elements), 0.0);
        } else if (numbers.size() != elements) {
            c.fail();
            return;
        }
        for (auto& v : numbers)
            serializeDouble(c, v);
    }
    if (c.releasing()) {
        numbers.clear();
        strings.clear();
    }
}

// Trailing bytes count as a fault too. When the result is false, out may hold a partly read value
// and should not be used.
bool readWireValue(const std::uint8_t* block, std::uint32_t length, WireValue& out)
{
    SerializeCursor c = SerializeCursor::reader(block, length);
    out.serialize(c);
    return !c.failed() && c.position() == length;
}

} // namespace zq
