// The argument records of a terminal procedure call (a DLL function or the
// MSG statement): the program's values as the interpreter sent them, laid
// out as plain memory that outside code reads and writes, and written back
// into values afterwards.
//
// One record per value, in the order of the call:
//
//   kind          int32   1 number, 2 string
//   elementSize   int32   numbers 8 (doubles); strings maximum length + 2
//   elementCount  int32   1 for a scalar, else the array's elements
//   flag          int32   bit 0x20 of the value's type byte, passed through
//   data          void*   numbers: the values themselves (written in place);
//                         strings: elementCount slots of elementSize bytes,
//                         each a 16-bit length and the characters
//
// The value array comes from the other side of the link: every count, size
// and length is checked against the bytes received before any memory is
// laid out, and the memory laid out in all is bounded. Strings go back only
// within their variable's maximum length, whatever length the callee wrote.
#pragma once

#include "zqs/shared/serialize.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zq::client {

inline constexpr std::int32_t CALL_ARGUMENT_NUMBER = 1;
inline constexpr std::int32_t CALL_ARGUMENT_STRING = 2;
// Longer string variables are refused (370): a slot's length is 16 bits.
inline constexpr std::uint32_t MAX_CALL_STRING_LENGTH = 32767;
// All string slots of one call together.
inline constexpr std::uint64_t MAX_CALL_ARGUMENT_BYTES = 256u * 1024u * 1024u;
// Bytes of a string slot before its characters.
inline constexpr std::int32_t CALL_STRING_PREFIX = 2;

// The operations of DLLCALL_CALL.
inline constexpr std::int32_t CALL_OPERATION_DLL = 128;
inline constexpr std::int32_t CALL_OPERATION_MSG = 129;

// What the called function sees; the layout is the calling interface.
struct DllCallArgument {
    std::int32_t kind;
    std::int32_t elementSize;
    std::int32_t elementCount;
    std::int32_t flag;
    void* data;
};

class CallArguments {
public:
    // Lays out the records of a serialised value array: 0; 320 when there
    // are no values or the array cannot be read (why says which); 370 for a
    // string variable longer than 32767; 327 when the slots would need more
    // than MAX_CALL_ARGUMENT_BYTES.
    int unpack(const std::uint8_t* block, std::uint32_t length, const char** why = nullptr);

    int count() const { return int(m_records.size()); }
    // The records, contiguous; a valid address even for none.
    DllCallArgument* records() { return m_records.empty() ? &m_none : m_records.data(); }
    DllCallArgument& record(int i) { return m_records[std::size_t(i)]; }

    // Element i of a string argument: its slot, or null when the argument
    // is not a string or i is outside it. Slots are elementSize bytes.
    std::uint8_t* stringSlot(int argument, std::int32_t element);
    // The characters of a string element up to its length (and any NUL
    // among them); empty for anything else.
    std::string text(int argument, std::int32_t element) const;
    // The same with every character its length counts, NULs included.
    std::string countedText(int argument, std::int32_t element) const;
    bool isString(int argument) const;
    bool isNumber(int argument) const { return !isString(argument); }
    // The first number of a numeric argument (0 for a string).
    double number(int argument) const;

    // The values with what the callee left in them, serialised as they
    // came: numbers as the callee wrote them, each string element with the
    // length of its slot, never beyond the variable's maximum length.
    std::unique_ptr<SerializeBuffer> repack();

private:
    std::vector<WireValue> m_values;
    std::vector<DllCallArgument> m_records;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_slots;
    DllCallArgument m_none{};
};

} // namespace zq::client
