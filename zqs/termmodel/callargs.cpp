/*
 * Turns a serialised value array into flat records that a called function can read and write, then
 * turns the result back into a serialised array. unpack decodes and checks the values, keeps them
 * in m_values and builds one record for each; numbers are shared with the record in place, while
 * strings are copied into separate slot blocks in m_slots. The accessors and repack read strings
 * from those slots, so they see what the callee left there. The pointers in the records last only
 * until the next unpack.
 */
#include "zqs/termmodel/callargs.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zq::client {
namespace {

constexpr std::uint8_t PASSED_FLAG = 0x20;
constexpr std::int32_t NUMBER_STRIDE = sizeof(double);

std::uint16_t slotLength(const std::uint8_t* slot)
{
    std::uint16_t n;
    // Copied bytewise because a slot may start at an odd address: with a maximum length of 5 the
    // slots are 7 bytes apart.
    std::memcpy(&n, slot, sizeof n);
    return n;
}

void setSlotLength(std::uint8_t* slot, std::uint16_t n) { std::memcpy(slot, &n, sizeof n); }

int refuse(const char** why, const char* reason, int error)
{
    if (why)
        *why = reason;
    return error;
}

} // namespace

int CallArguments::unpack(const std::uint8_t* block, std::uint32_t length, const char** why)
{
    // The old state goes first, so a refused block leaves count() at 0 instead of the records of
    // an earlier call.
    m_values.clear();
    m_records.clear();
    m_slots.clear();
    if (!block || length == 0)
        return refuse(why, "no values", ERR_PROCEDURE_CALL);
    SerializeArray array;
    if (!array.readFrom(block, length))
        return refuse(why, "the value array does not read", ERR_PROCEDURE_CALL);
    if (array.count() == 0)
        return refuse(why, "no values", ERR_PROCEDURE_CALL);
    // Every value is read and checked before anything is laid out.
    std::vector<WireValue> values(array.count());
    std::uint64_t slotBytes = 0;
    for (std::uint32_t i = 0; i < array.count(); ++i) {
        const SerializeObject& e = array.element(i);
        WireValue& v = values[i];
        if (!readWireValue(e.data(), e.length(), v))
            return refuse(why, "a value does not read", ERR_PROCEDURE_CALL);
        const std::size_t elements = v.isString() ? v.strings.size() : v.numbers.size();
        // elementCount is a signed 32-bit field, so a larger count could not be stored in it.
        if (elements > 0x7FFFFFFFu)
            return refuse(why, "a value has too many elements", ERR_PROCEDURE_CALL);
        if (!v.isString())
            continue;
        if (v.maxStringLength > MAX_CALL_STRING_LENGTH)
            return refuse(why, "a string variable is longer than 32767", ERR_LEGACY_LIMITS);
        // Three elements of maximum length 10 add 3 * (10 + 2) = 36 bytes. The sum is 64 bits wide
        // and is checked after each value, so it cannot wrap before the limit is seen.
        slotBytes += std::uint64_t(elements) * (v.maxStringLength + CALL_STRING_PREFIX);
        if (slotBytes > MAX_CALL_ARGUMENT_BYTES)
            return refuse(why, "the string arguments need too much memory", ERR_DLL_OUT_OF_MEMORY);
    }

    // The move comes before any record is filled, because the records point into the number
    // vectors held by m_values. Resizing one of those vectors later would leave its record's data
    // pointer dangling.
    m_values = std::move(values);
    m_records.resize(m_values.size());
    m_slots.resize(m_values.size());
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        WireValue& v = m_values[i];
        DllCallArgument& r = m_records[i];
        r.flag = (v.type & PASSED_FLAG) ? 1 : 0;
        if (!v.isString()) {
            r.kind = CALL_ARGUMENT_NUMBER;
            r.elementSize = NUMBER_STRIDE;
            r.elementCount = std::int32_t(v.numbers.size());
            r.data = v.numbers.data();
            continue;
        }
        r.kind = CALL_ARGUMENT_STRING;
        r.elementSize = std::int32_t(v.maxStringLength) + CALL_STRING_PREFIX;
        r.elementCount = std::int32_t(v.strings.size());
        const std::size_t bytes = std::size_t(r.elementSize) * std::size_t(r.elementCount);
        // The block is zeroed, so bytes after a short string read as NUL. An empty array still
        // gets one byte, and nothrow turns a failed allocation into an error code rather than an
        // exception.
        m_slots[i].reset(new (std::nothrow) std::uint8_t[bytes ? bytes : 1]());
        if (!m_slots[i]) {
            m_values.clear();
            m_records.clear();
            m_slots.clear();
            return refuse(why, "no memory for the string arguments", ERR_DLL_OUT_OF_MEMORY);
        }
        for (std::size_t k = 0; k < v.strings.size(); ++k) {
            std::uint8_t* slot = m_slots[i].get() + k * std::size_t(r.elementSize);
            const std::string& s = v.strings[k];
            setSlotLength(slot, std::uint16_t(s.size()));
            std::memcpy(slot + CALL_STRING_PREFIX, s.data(), s.size());
        }
        r.data = m_slots[i].get();
    }
    return 0;
}

bool CallArguments::isString(int argument) const
{
    return argument >= 0 && std::size_t(argument) < m_values.size() && m_values[std::size_t(argument)].isString();
}

std::uint8_t* CallArguments::stringSlot(int argument, std::int32_t element)
{
    if (!isString(argument))
        return nullptr;
    const WireValue& v = m_values[std::size_t(argument)];
    if (element < 0 || std::size_t(element) >= v.strings.size())
        return nullptr;
    return m_slots[std::size_t(argument)].get() + std::size_t(element) * (v.maxStringLength + CALL_STRING_PREFIX);
}

std::string CallArguments::countedText(int argument, std::int32_t element) const
{
    if (!isString(argument))
        return {};
    const WireValue& v = m_values[std::size_t(argument)];
    if (element < 0 || std::size_t(element) >= v.strings.size())
        return {};
    const std::uint8_t* slot =
        m_slots[std::size_t(argument)].get() + std::size_t(element) * (v.maxStringLength + CALL_STRING_PREFIX);
    // The callee may have written any length: with a maximum of 10 and a stored length of 500, 10
    // characters are taken, which keeps the read inside the slot.
    const std::size_t n = std::min<std::size_t>(slotLength(slot), v.maxStringLength);
    return std::string(reinterpret_cast<const char*>(slot + CALL_STRING_PREFIX), n);
}

std::string CallArguments::text(int argument, std::int32_t element) const
{
    std::string s = countedText(argument, element);
    // The text ends at the first NUL even when the slot's length counts further, as it does if a
    // callee writes a C string without updating the length.
    if (const std::size_t nul = s.find('\0'); nul != std::string::npos)
        s.resize(nul);
    return s;
}

double CallArguments::number(int argument) const
{
    if (argument < 0 || std::size_t(argument) >= m_values.size() || isString(argument))
        return 0;
    const WireValue& v = m_values[std::size_t(argument)];
    return v.numbers.empty() ? 0 : v.numbers.front();
}

std::unique_ptr<SerializeBuffer> CallArguments::repack()
{
    SerializeArray array(std::uint32_t(m_values.size()));
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        WireValue& v = m_values[i];
        if (v.isString()) {
            // The slot size comes from m_values and not from the record, which is handed out
            // writable. Numbers need no copying here, since the callee wrote straight into
            // v.numbers.
            const std::size_t size = v.maxStringLength + CALL_STRING_PREFIX;
            for (std::size_t k = 0; k < v.strings.size(); ++k) {
                const std::uint8_t* slot = m_slots[i].get() + k * size;
                const std::size_t n = std::min<std::size_t>(slotLength(slot), v.maxStringLength);
                v.strings[k].assign(reinterpret_cast<const char*>(slot + CALL_STRING_PREFIX), n);
            }
        }
        // One value that fails to serialise gives up the whole result; the strings handled so far
        // already hold the callee's text in m_values.
        auto buffer = toSerializeBuffer(v);
        if (!buffer)
            return nullptr;
        array.setElement(std::uint32_t(i), std::move(buffer));
    }
    return array.toBuffer();
}

} // namespace zq::client
