// Hosted components without the toolkit: the texts a program feeds a
// component field (name=value properties, event=key bindings), the element
// a property read back becomes, the terminal buffers the component library
// fills, and the argument block of a method call (INVOKE$), laid out as the
// counted texts the library reads and rewrites in place.
//
// Everything here comes from a program or from the library: every length
// is checked before it is used, and what the library wrote is checked again
// before it goes back.
#pragma once

#include "zqs/shared/serialize.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zq::term {

// The transfer kinds of a component field's arrays (the operation argument
// of its transfers).
inline constexpr std::int32_t COMPONENT_SET_PROPERTY = 28;
inline constexpr std::int32_t COMPONENT_GET_PROPERTY = 29;
inline constexpr std::int32_t COMPONENT_BIND_EVENT = 30;

// The most a buffer the library grows may hold.
inline constexpr std::int32_t MAX_COMPONENT_BUFFER = 64 * 1024 * 1024;
// The longest text of one method argument, and all arguments together.
inline constexpr std::uint32_t MAX_COMPONENT_ARGUMENT = 1024 * 1024;
inline constexpr std::uint64_t MAX_COMPONENT_ARGUMENTS = 64u * 1024u * 1024u;
// Bytes of a counted text before its characters.
inline constexpr std::int32_t COUNTED_TEXT_PREFIX = 4;

// name=value split at the first equals sign; without one the whole text is
// the name and there is no value.
struct PropertyText {
    std::string_view name;
    std::string_view value;
    bool hasValue = false;
};
PropertyText splitPropertyText(std::string_view text);

// event=key: the name and the key code the library gets (0 for -1, F5
// 0x500, F0 10000 * 256, X0D 0x0D). 0; 530 without an equals sign; 853 when
// the key part is not exactly one key value.
int parseEventText(std::string_view text, std::string_view& name, std::int32_t& keyCode);

// The element a property read back becomes: name=value, when it fits an
// element of elementLength bytes (its length word included). 0, or 58.
int composePropertyElement(std::string_view name, std::string_view value, std::int32_t elementLength,
                           std::string& out);

// A buffer the library sizes through the grow callback. A size below 0 or
// above MAX_COMPONENT_BUFFER is refused (null) and remembered.
class ComponentBuffer {
public:
    char* grow(std::int32_t n);
    bool refused() const { return m_refused; }
    std::string_view bytes() const;

private:
    std::vector<char> m_bytes;
    bool m_refused = false;
};

// Callbacks 4 and 5 on a counted text inside the current argument block:
// a pointer outside it, or a length word outside its slot, reads as empty
// and cannot be written (58).
void readCountedText(const void* text, const char** data, std::int32_t* length);
std::int32_t writeCountedText(void* text, std::int32_t capacity, const char* data, std::int32_t length);

// The arguments of a method call: a value array holding one string value
// (a scalar is one element), as the interpreter serialises the values of
// procedure calls, laid out as elementCount counted texts of elementLength
// bytes each.
class ComponentArguments {
public:
    ComponentArguments() = default;
    ~ComponentArguments();
    ComponentArguments(const ComponentArguments&) = delete;
    ComponentArguments& operator=(const ComponentArguments&) = delete;

    // 0, or 536 when the block is not one string value within the bounds.
    int unpack(const std::uint8_t* block, std::uint32_t length);
    char* storage() { return m_storage.empty() ? nullptr : m_storage.data(); }
    std::int32_t elementLength() const { return m_elementLength; }
    std::int32_t elementCount() const { return m_elementCount; }
    // The counted texts the callbacks may touch are these, from now until
    // the block goes (or another one opens).
    void open();
    // The value with what the library left in the slots, serialised as it
    // came. A slot whose length word lies outside it keeps the text sent.
    std::unique_ptr<SerializeBuffer> repack() const;

private:
    WireValue m_value;
    std::vector<char> m_storage;
    std::int32_t m_elementLength = 0;
    std::int32_t m_elementCount = 0;
};

} // namespace zq::term
