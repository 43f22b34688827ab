// Serialisation of records that travel inside remote-call arguments.
//
// One serialiser per record moves it between memory and a message buffer by
// a mode word, so that the same code measures, writes, reads and releases.
// Every integer on the wire is big-endian; there is no padding.
//
//   mode bits   1 IN_PLACE  with READ: byte blocks stay in the buffer
//               2 MEASURE   only advance the cursor
//               4 WRITE     memory -> buffer
//               8 READ      buffer -> memory
//              16 RELEASE   free what a read allocated
//
// Calls use 2 (measure), 6 (write), 9 (read in place), 8 (read with copy)
// and 16 (release).
//
// The cursor is bounded: a read or write past its end sets the failed flag,
// yields zeros and never touches memory outside the buffer. Data from the
// other side is parsed with a reader cursor and checked by the caller through
// failed(); nothing here asserts on outside input.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zq {

// ---- byte order (the one place that knows it) ------------------------------

inline std::uint16_t readBigEndian16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t readBigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// 64-bit values travel as two 32-bit halves, high half first.
inline std::uint64_t readBigEndian64(const std::uint8_t* p)
{
    return (std::uint64_t(readBigEndian32(p)) << 32) | readBigEndian32(p + 4);
}

inline void writeBigEndian16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

inline void writeBigEndian32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

inline void writeBigEndian64(std::uint8_t* p, std::uint64_t v)
{
    writeBigEndian32(p, std::uint32_t(v >> 32));
    writeBigEndian32(p + 4, std::uint32_t(v));
}

inline std::uint64_t readUInt64BigEndian(const std::uint8_t* p) { return readBigEndian64(p); }

// Reads a 32-bit value big-endian when bigEndian is 1, in native order otherwise.
std::uint32_t readUInt32BigEndianIf(const std::uint8_t* p, int bigEndian);

// File fields by mode (4 write, 8 read): big-endian when bigEndian is 1, else native.
void serializeInt16Field(std::uint8_t* field, std::uint16_t* value, int mode, int bigEndian);
void serializeInt32Field(std::uint8_t* field, std::uint32_t* value, int mode, int bigEndian);

// ---- modes and cursor --------------------------------------------------------

enum : int {
    SERIALIZE_IN_PLACE = 1,
    SERIALIZE_MEASURE = 2,
    SERIALIZE_WRITE = 4,
    SERIALIZE_READ = 8,
    SERIALIZE_RELEASE = 16,
};

constexpr int SERIALIZE_MODE_MEASURE = SERIALIZE_MEASURE;
constexpr int SERIALIZE_MODE_WRITE = SERIALIZE_MEASURE | SERIALIZE_WRITE;
constexpr int SERIALIZE_MODE_READ_IN_PLACE = SERIALIZE_READ | SERIALIZE_IN_PLACE;
constexpr int SERIALIZE_MODE_READ_COPY = SERIALIZE_READ;
constexpr int SERIALIZE_MODE_RELEASE = SERIALIZE_RELEASE;

// A position in a buffer together with its bounds and the mode of the pass.
class SerializeCursor {
public:
    static SerializeCursor measure() { return SerializeCursor(SERIALIZE_MODE_MEASURE, nullptr, 0xFFFFFFFFu); }
    static SerializeCursor writer(std::uint8_t* buffer, std::uint32_t capacity)
    {
        return SerializeCursor(SERIALIZE_MODE_WRITE, buffer, capacity);
    }
    static SerializeCursor reader(const std::uint8_t* buffer, std::uint32_t length, bool inPlace = true)
    {
        return SerializeCursor(inPlace ? SERIALIZE_MODE_READ_IN_PLACE : SERIALIZE_MODE_READ_COPY,
                               const_cast<std::uint8_t*>(buffer), length);
    }
    static SerializeCursor releaser() { return SerializeCursor(SERIALIZE_MODE_RELEASE, nullptr, 0xFFFFFFFFu); }

    int mode() const { return m_mode; }
    bool measuring() const { return m_mode == SERIALIZE_MODE_MEASURE; }
    bool writing() const { return (m_mode & SERIALIZE_WRITE) != 0; }
    bool reading() const { return (m_mode & SERIALIZE_READ) != 0; }
    bool inPlace() const { return (m_mode & SERIALIZE_IN_PLACE) != 0; }
    bool releasing() const { return (m_mode & SERIALIZE_RELEASE) != 0; }

    std::uint32_t position() const { return m_position; }
    std::uint32_t remaining() const { return m_failed ? 0 : m_limit - m_position; }
    bool failed() const { return m_failed; }
    void fail() { m_failed = true; }

    // Advances by n bytes. Returns the bytes' address in the buffer when
    // reading or writing, null when measuring or releasing or when the cursor
    // would pass its end (the cursor then fails and stays failed).
    std::uint8_t* take(std::uint32_t n);

private:
    SerializeCursor(int mode, std::uint8_t* base, std::uint32_t limit) : m_mode(mode), m_base(base), m_limit(limit) {}

    int m_mode;
    std::uint8_t* m_base;
    std::uint32_t m_limit;
    std::uint32_t m_position = 0;
    bool m_failed = false;
};

// ---- primitive fields ----------------------------------------------------------

void serializeByte(SerializeCursor& c, std::uint8_t& v);
void serializeInt16(SerializeCursor& c, std::uint16_t& v);
void serializeInt16(SerializeCursor& c, std::int16_t& v);
void serializeInt32(SerializeCursor& c, std::uint32_t& v);
void serializeInt32(SerializeCursor& c, std::int32_t& v);
void serializeInt64(SerializeCursor& c, std::uint64_t& v);
void serializeInt64(SerializeCursor& c, std::int64_t& v);
void serializeFloat(SerializeCursor& c, float& v);   // IEEE single, big-endian
void serializeDouble(SerializeCursor& c, double& v); // IEEE double, big-endian
// A block of fixed width, copied as is.
void serializeBytes(SerializeCursor& c, void* block, std::uint32_t width);

// ---- objects ---------------------------------------------------------------------

// A length and a block it does not own. Wire form: length (4), then the bytes.
// Reading points the block into the buffer (valid while the buffer lives).
class SerializeObject {
public:
    SerializeObject() = default;
    SerializeObject(const std::uint8_t* data, std::uint32_t length) : m_length(length), m_data(data) {}
    SerializeObject(const SerializeObject&) = default;
    SerializeObject& operator=(const SerializeObject&) = default;
    virtual ~SerializeObject() = default;

    virtual void serialize(SerializeCursor& c);

    std::uint32_t length() const { return m_length; }
    const std::uint8_t* data() const { return m_data; }

    // The block read as a serialised counted string (big-endian length, then
    // the bytes). False when the block is shorter than it says.
    bool toCountedString(std::string& out) const;

protected:
    std::uint32_t m_length = 0;
    const std::uint8_t* m_data = nullptr;
};

// A SerializeObject that owns its block.
class SerializeBuffer : public SerializeObject {
public:
    SerializeBuffer() = default;
    explicit SerializeBuffer(std::uint32_t length) { reserve(length); }
    SerializeBuffer(const SerializeBuffer&) = delete;
    SerializeBuffer& operator=(const SerializeBuffer&) = delete;

    // Replaces the block by one of exactly n zeroed bytes.
    void reserve(std::uint32_t n);
    std::uint8_t* bytes() { return m_owned.get(); }

    // Reading always copies: the buffer owns what it holds.
    void serialize(SerializeCursor& c) override;

private:
    std::unique_ptr<std::uint8_t[]> m_owned;
};

// A buffer of n + 4 bytes: n big-endian, then the bytes.
std::unique_ptr<SerializeBuffer> newSerializeBufferWithLength(const void* bytes, std::uint32_t n);

// Flattens any object with a serialize(SerializeCursor&) member: measure,
// reserve, write. Null when the written length differs from the measured one.
template <class T>
std::unique_ptr<SerializeBuffer> toSerializeBuffer(T& object)
{
    SerializeCursor m = SerializeCursor::measure();
    object.serialize(m);
    auto buffer = std::make_unique<SerializeBuffer>(m.position());
    SerializeCursor w = SerializeCursor::writer(buffer->bytes(), m.position());
    object.serialize(w);
    if (w.failed() || w.position() != m.position())
        return nullptr;
    return buffer;
}

// A count and that many elements. Wire form: count (4), then each element in
// its own wire form (length + bytes).
class SerializeArray : public SerializeObject {
public:
    SerializeArray() = default;
    explicit SerializeArray(std::uint32_t count) { resize(count); }

    std::uint32_t count() const { return std::uint32_t(m_elements.size()); }
    const SerializeObject& element(std::uint32_t i) const { return m_elements[i]; }

    // New elements are empty; surplus ones are dropped with the buffers they own.
    void resize(std::uint32_t n);
    // The array owns the buffer from now on.
    void setElement(std::uint32_t i, std::unique_ptr<SerializeBuffer> buffer);
    // The element points at bytes the caller keeps alive.
    void setElementView(std::uint32_t i, const std::uint8_t* data, std::uint32_t length);

    void serialize(SerializeCursor& c) override;

    // Reads an array in place from a block; the bytes consumed must equal the
    // block's length. False (and an empty array) on any mismatch.
    bool readFrom(const std::uint8_t* block, std::uint32_t length);

    std::unique_ptr<SerializeBuffer> toBuffer() { return toSerializeBuffer(*this); }

private:
    std::vector<SerializeObject> m_elements;
    std::vector<std::unique_ptr<SerializeBuffer>> m_buffers;
};

// ---- values of program variables ------------------------------------------------
//
//   type            1   bits 0-2 dimension count d, 0x08 data on the heap, 0x40 string
//   max string len  4
//   dimension sizes 4 x d
//   elements            count = product of the sizes (1 for a scalar);
//                       number: IEEE double big-endian (8);
//                       string: length (4) then the bytes
//
// The wire-level form of a value; the interpreter's value descriptors convert
// to and from it.
struct WireValue {
    static constexpr std::uint8_t DIMENSION_MASK = 0x07;
    static constexpr std::uint8_t HEAP_DATA = 0x08;
    static constexpr std::uint8_t STRING = 0x40;

    std::uint8_t type = 0;
    std::uint32_t maxStringLength = 0;
    std::vector<std::uint32_t> dimensions;
    std::vector<double> numbers;       // numeric values
    std::vector<std::string> strings;  // string values

    bool isString() const { return (type & STRING) != 0; }
    void serialize(SerializeCursor& c);
};

// Reads one value from a block that must hold exactly that value.
bool readWireValue(const std::uint8_t* block, std::uint32_t length, WireValue& out);

} // namespace zq
