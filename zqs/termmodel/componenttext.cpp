/*
 * Converts between the wire form of a method's string arguments and a block of equal slots, each a
 * length word followed by the text, and handles "name=value" texts. A call runs in order: unpack
 * fills the slots, open makes the block current, the counted-text functions read and write slots
 * in it, and repack gathers the result. Those functions reach the block through the single pointer
 * g_open and accept only an address that is the exact start of one of its slots. Lengths found in
 * slots are checked against the slot size before use.
 */
#include "zqs/termmodel/componenttext.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/fkeytext.h"

#include <algorithm>
#include <cstring>

namespace zq::term {

namespace {

// The block whose slots the text callbacks may touch.
const ComponentArguments* g_open = nullptr;

// Slots follow each other at whatever stride the string length gives, so the length word may be
// unaligned and is copied rather than read through an integer pointer.
std::int32_t slotLength(const char* slot)
{
    std::int32_t n;
    std::memcpy(&n, slot, sizeof n);
    return n;
}

void setSlotLength(char* slot, std::int32_t n) { std::memcpy(slot, &n, sizeof n); }

// The start of the open block's slot at text, or null when text is not one.
char* openSlot(const void* text)
{
    if (!g_open || !text)
        return nullptr;
    auto* block = const_cast<ComponentArguments*>(g_open);
    char* base = block->storage();
    const auto* p = static_cast<const char*>(text);
    if (!base || p < base)
        return nullptr;
    const std::size_t offset = std::size_t(p - base);
    const std::size_t stride = std::size_t(block->elementLength());
    // With a stride of 14 and 3 slots the offsets 0, 14 and 28 pass; 15 is inside a slot and 42 is
    // past the end.
    if (offset % stride != 0 || offset / stride >= std::size_t(block->elementCount()))
        return nullptr;
    return base + offset;
}

// A slot's length word when it lies inside the slot, else -1.
std::int32_t checkedLength(const char* slot, std::int32_t elementLength)
{
    const std::int32_t n = slotLength(slot);
    return n >= 0 && n <= elementLength - COUNTED_TEXT_PREFIX ? n : -1;
}

} // namespace

PropertyText splitPropertyText(std::string_view text)
{
    PropertyText out;
    // The first "=" divides: "A=B=C" is name "A" with value "B=C". "A=" has an empty value, which
    // is not the same as having none.
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        out.name = text;
        return out;
    }
    out.name = text.substr(0, eq);
    out.value = text.substr(eq + 1);
    out.hasValue = true;
    return out;
}

int parseEventText(std::string_view text, std::string_view& name, std::int32_t& keyCode)
{
    const PropertyText parts = splitPropertyText(text);
    if (!parts.hasValue)
        return ERR_PLX_NO_VALUE;
    int code = 0, used = 0;
    // The parser sees at most 64 bytes; the comparison of used with the full size then turns down
    // a longer value.
    const int length = parts.value.size() > 64 ? 64 : int(parts.value.size());
    if (const int error = parseFkeyValue(parts.value.data(), length, code, used))
        return error;
    // "F5x" is no key: the value must be the key and nothing more.
    if (std::size_t(used) != parts.value.size())
        return ERR_BAD_FKEY;
    name = parts.name;
    // A parsed code of -1 is passed on as 0. Both results are set only on success.
    keyCode = code == -1 ? 0 : code;
    return 0;
}

int composePropertyElement(std::string_view name, std::string_view value, std::int32_t elementLength,
                           std::string& out)
{
    // Worked out in 64 bits so that a long name makes the room negative instead of wrapping. The 1
    // is for the "=": 20 bytes after the prefix and a name of 7 leave 12 for the value.
    const std::int64_t room =
        std::int64_t(elementLength) - COUNTED_TEXT_PREFIX - std::int64_t(name.size()) - 1;
    if (room < std::int64_t(value.size()))
        return ERR_STRING_OVERFLOW_58;
    out.assign(name);
    out.push_back('=');
    out.append(value);
    return 0;
}

// ---- buffers ---------------------------------------------------------------------

char* ComponentBuffer::grow(std::int32_t n)
{
    // A refused size sets the flag and leaves the bytes held so far as they are.
    if (n < 0 || n > MAX_COMPONENT_BUFFER) {
        m_refused = true;
        return nullptr;
    }
    // The old content is not carried over: the buffer starts again as zero bytes, and a pointer
    // from an earlier call must no longer be used.
    m_bytes.assign(std::size_t(n), '\0');
    // A valid address even for no bytes.
    m_bytes.reserve(1);
    return m_bytes.data();
}

std::string_view ComponentBuffer::bytes() const { return {m_bytes.data(), m_bytes.size()}; }

// ---- counted texts ---------------------------------------------------------------

void readCountedText(const void* text, const char** data, std::int32_t* length)
{
    const char* slot = openSlot(text);
    // An address that is no slot, a length outside the slot and an empty text all come out the
    // same: "" with length 0.
    const std::int32_t n = slot ? checkedLength(slot, g_open->elementLength()) : -1;
    if (data)
        *data = n > 0 ? slot + COUNTED_TEXT_PREFIX : "";
    if (length)
        *length = n > 0 ? n : 0;
}

std::int32_t writeCountedText(void* text, std::int32_t capacity, const char* data, std::int32_t length)
{
    char* slot = openSlot(text);
    if (!slot)
        return ERR_STRING_OVERFLOW_58;
    // The caller's capacity can only narrow the slot, never widen it.
    const std::int32_t room = std::min(capacity, g_open->elementLength()) - COUNTED_TEXT_PREFIX;
    if (length < 0 || length > room || (length > 0 && !data))
        return ERR_STRING_OVERFLOW_58;
    // The source may lie in the same slot, so the ranges can overlap.
    if (length > 0)
        std::memmove(slot + COUNTED_TEXT_PREFIX, data, std::size_t(length));
    setSlotLength(slot, length);
    return 0;
}

// ---- method arguments ------------------------------------------------------------

ComponentArguments::~ComponentArguments()
{
    // Without this the callbacks would go on using a block that no longer exists.
    if (g_open == this)
        g_open = nullptr;
}

// One block is open at a time; opening another takes its place.
void ComponentArguments::open() { g_open = this; }

int ComponentArguments::unpack(const std::uint8_t* block, std::uint32_t length)
{
    // Emptied first, so a failed unpack leaves no slots of an earlier call.
    m_storage.clear();
    m_elementLength = m_elementCount = 0;
    SerializeArray array;
    WireValue value;
    if (!block || !array.readFrom(block, length) || array.count() != 1 ||
        !readWireValue(array.element(0).data(), array.element(0).length(), value) || !value.isString())
        return ERR_PLX_CONVERSION;
    if (value.maxStringLength > MAX_COMPONENT_ARGUMENT)
        return ERR_PLX_CONVERSION;
    // Widened before adding and multiplying, so the size test below sees the true total and
    // nothing is allocated for a block that is too large.
    const std::uint64_t stride = std::uint64_t(value.maxStringLength) + COUNTED_TEXT_PREFIX;
    if (stride * value.strings.size() > MAX_COMPONENT_ARGUMENTS)
        return ERR_PLX_CONVERSION;
    // A string longer than its declared maximum would run into the next slot when copied below.
    for (const std::string& s : value.strings)
        if (s.size() > value.maxStringLength)
            return ERR_PLX_CONVERSION;
    m_value = std::move(value);
    m_elementLength = std::int32_t(stride);
    m_elementCount = std::int32_t(m_value.strings.size());
    m_storage.assign(std::size_t(stride) * m_value.strings.size(), '\0');
    for (std::size_t i = 0; i < m_value.strings.size(); ++i) {
        char* slot = m_storage.data() + i * std::size_t(stride);
        const std::string& s = m_value.strings[i];
        setSlotLength(slot, std::int32_t(s.size()));
        std::memcpy(slot + COUNTED_TEXT_PREFIX, s.data(), s.size());
    }
    return 0;
}

std::unique_ptr<SerializeBuffer> ComponentArguments::repack() const
{
    // Works on a copy, so the unpacked value stays as received and repacking can be repeated.
    WireValue value = m_value;
    for (std::size_t i = 0; i < value.strings.size(); ++i) {
        const char* slot = m_storage.data() + i * std::size_t(m_elementLength);
        const std::int32_t n = checkedLength(slot, m_elementLength);
        // A slot whose length word no longer fits keeps the string it was unpacked with.
        if (n >= 0)
            value.strings[i].assign(slot + COUNTED_TEXT_PREFIX, std::size_t(n));
    }
    std::unique_ptr<SerializeBuffer> element = toSerializeBuffer(value);
    if (!element)
        return nullptr;
    // One element in an array, the same shape that unpack requires.
    SerializeArray array(1);
    array.setElement(0, std::move(element));
    return array.toBuffer();
}

} // namespace zq::term
