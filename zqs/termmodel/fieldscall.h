// The FIELDS_CALL request as the terminal reads it and the FIELDS_RET reply
// it writes. The request comes from the peer: every argument, length and
// count is checked, and a request that does not have this shape is refused
// with 871 before anything is compiled.
//
// FIELDS_CALL arguments (remote-call layout of remoteargs.h):
//
//   #  kind     content
//   0  integer  window number of the request
//   1  integer  request kind: 1 output only, 2 input, 3 output then input
//   2  integer  wait per keystroke in seconds: 0 none, below 0 times out at once
//   3  87 bytes fields state (fieldsstate.h)
//   4  value    the field specifications: a string or string array
//   5  value    the ATTR texts (one per field) or null
//   6  value    field help texts (one per field) or null
//   7  array    the program values: a SerializeArray whose elements are value
//               wire forms (serialize.h), or one byte 1-255 for a grouping
//               marker (the n values after it are parallel arrays); an empty
//               array or null when there are none
//
// FIELDS_RET arguments: 0 integer result (0 or a language error), 1 the
// 87-byte fields state, 2 the values serialised back in the same array form,
// or null when they do not go back (valuesGoBack).
#pragma once

#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/fieldsstate.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq::term {

inline constexpr int FIELDS_CALL_ARGUMENTS = 8;
inline constexpr int FIELDS_RET_ARGUMENTS = 3;

// The longest string a program variable holds; a value claiming more is not
// from a program.
inline constexpr std::uint32_t MAX_VALUE_STRING = 32767;

// One entry of the request's value list: a grouping marker or a value.
struct FieldValue {
    std::uint8_t marker = 0;  // 1-255: a grouping marker; 0: a value
    WireValue value;

    bool isMarker() const { return marker != 0; }
    // Elements the value holds (a scalar one).
    std::uint32_t elementCount() const;
};

struct FieldsRequest {
    std::int32_t windowNumber = 0;
    std::int32_t kind = 0;
    std::int32_t waitSeconds = 0;
    FieldsState state;
    std::vector<std::string> specs;
    bool hasHighlights = false;
    std::vector<std::string> highlights;
    bool hasHelp = false;
    std::vector<std::string> helpTexts;
    std::vector<FieldValue> values;
};

// Reads the arguments of a FIELDS_CALL; 0, or 871 when the request is
// malformed (out is then unspecified).
int decodeFieldsCall(const RemoteArgs& args, FieldsRequest& out);

// The value array in its wire form (also the form FIELDS_RET carries back).
std::unique_ptr<SerializeBuffer> encodeFieldValues(const std::vector<FieldValue>& values);
// Reads a value array; false when it is malformed.
bool decodeFieldValues(const std::uint8_t* block, std::uint32_t length, std::vector<FieldValue>& out);

// Whether the values go back in FIELDS_RET: when OPTION 63 allows input
// under INPUT SELECT, or the request includes input in FIELDS mode.
bool valuesGoBack(bool option63, std::int32_t kind, std::int32_t mode);

// The FIELDS_RET arguments; the buffers live as long as the reply object.
class FieldsReply {
public:
    // values null: the values do not go back.
    FieldsReply(std::int32_t result, FieldsState state, const std::vector<FieldValue>* values);
    bool ok() const { return m_state != nullptr; }
    std::array<RemoteArg, FIELDS_RET_ARGUMENTS> arguments() const;

private:
    std::int32_t m_result;
    std::unique_ptr<SerializeBuffer> m_state;
    std::unique_ptr<SerializeBuffer> m_values;
};

} // namespace zq::term
