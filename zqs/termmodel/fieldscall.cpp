/*
 * Turns the argument list of a field request into a FieldsRequest and packs the result, state and
 * values into the three reply arguments. Decoding checks the argument count and the integers
 * first, then the state record, the text arguments and the value array, and stops at the first
 * failure. Values go out in the same array form that decodeFieldValues reads.
 */
#include "zqs/termmodel/fieldscall.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"

namespace zq::term {

namespace {

// A value argument that must hold texts: a string or a string array.
bool readTexts(const RemoteArgs& args, int i, std::vector<std::string>& texts)
{
    // Numbers and strings longer than a program variable holds are refused; texts is assigned only
    // after that, so a failed read leaves it as it was.
    WireValue value;
    if (!readWireValue(args.bytesAt(i), args.bytesLength(i), value) || !value.isString() ||
        value.maxStringLength > MAX_VALUE_STRING)
        return false;
    texts = std::move(value.strings);
    return true;
}

// An optional text argument: null, or texts as above.
bool readOptionalTexts(const RemoteArgs& args, int i, bool& present, std::vector<std::string>& texts)
{
    // Clearing first means a null argument leaves no texts from an earlier use of the same
    // request.
    present = !args.isNull(i);
    texts.clear();
    return !present || readTexts(args, i, texts);
}

} // namespace

std::uint32_t FieldValue::elementCount() const
{
    return static_cast<std::uint32_t>(value.isString() ? value.strings.size() : value.numbers.size());
}

bool decodeFieldValues(const std::uint8_t* block, std::uint32_t length, std::vector<FieldValue>& out)
{
    out.clear();
    SerializeArray array;
    if (!array.readFrom(block, length))
        return false;
    out.resize(array.count());
    for (std::uint32_t i = 0; i < array.count(); ++i) {
        const SerializeObject& e = array.element(i);
        FieldValue& v = out[i];
        if (e.length() == 1) {
            v.marker = e.data()[0];
            // A marker byte of 0 would be taken for a value by isMarker(), so it is refused.
            if (v.marker == 0)
                return false;
            continue;
        }
        if (!readWireValue(e.data(), e.length(), v.value))
            return false;
        if (v.value.isString() && v.value.maxStringLength > MAX_VALUE_STRING)
            return false;
    }
    return true;
}

int decodeFieldsCall(const RemoteArgs& args, FieldsRequest& out)
{
    // The count is checked before any argument is touched, so the fixed indices 0 to 7 used below
    // exist.
    if (args.count != FIELDS_CALL_ARGUMENTS || !args.isInteger(0) || !args.isInteger(1) || !args.isInteger(2))
        return ERR_INVALID_PARAMETER_COUNT;
    out.windowNumber = args.intAt(0);
    out.kind = args.intAt(1);
    out.waitSeconds = args.intAt(2);
    if (out.kind < REQUEST_OUTPUT || out.kind > REQUEST_OUTPUT_INPUT)
        return ERR_INVALID_PARAMETER_COUNT;
    if (!decodeRecord(args.bytesAt(3), args.bytesLength(3), out.state))
        return ERR_INVALID_PARAMETER_COUNT;
    if (!readTexts(args, 4, out.specs))
        return ERR_INVALID_PARAMETER_COUNT;
    if (!readOptionalTexts(args, 5, out.hasHighlights, out.highlights) ||
        !readOptionalTexts(args, 6, out.hasHelp, out.helpTexts))
        return ERR_INVALID_PARAMETER_COUNT;
    out.values.clear();
    if (!args.isNull(7) && !decodeFieldValues(args.bytesAt(7), args.bytesLength(7), out.values))
        return ERR_INVALID_PARAMETER_COUNT;
    return 0;
}

std::unique_ptr<SerializeBuffer> encodeFieldValues(const std::vector<FieldValue>& values)
{
    SerializeArray array(static_cast<std::uint32_t>(values.size()));
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        const FieldValue& v = values[i];
        std::unique_ptr<SerializeBuffer> element;
        if (v.isMarker()) {
            element = std::make_unique<SerializeBuffer>(1);
            element->bytes()[0] = v.marker;
        } else {
            // The conversion works on a copy, so the caller's list stays unchanged.
            WireValue copy = v.value;
            element = toSerializeBuffer(copy);
            if (!element)
                return nullptr;
        }
        array.setElement(i, std::move(element));
    }
    return array.toBuffer();
}

bool valuesGoBack(bool option63, std::int32_t kind, std::int32_t mode)
{
    // Kind 3 includes the input bit 2, so its values go back in FIELDS mode; kind 1 needs the
    // option.
    return option63 || ((kind & REQUEST_INPUT) != 0 && mode == FIELDS_MODE_FIELDS);
}

FieldsReply::FieldsReply(std::int32_t result, FieldsState state, const std::vector<FieldValue>* values)
    : m_result(result), m_state(encodeRecord(state))
{
    if (values != nullptr) {
        m_values = encodeFieldValues(*values);
        // Dropping the state makes ok() false, so values that failed to encode are not mistaken
        // for values that do not go back.
        if (!m_values)
            m_state.reset();
    }
}

std::array<RemoteArg, FIELDS_RET_ARGUMENTS> FieldsReply::arguments() const
{
    auto bytes = [](const std::unique_ptr<SerializeBuffer>& b) {
        return b && b->length() ? remoteBytes(b->data(), static_cast<std::int32_t>(b->length())) : remoteNull();
    };
    return {remoteInt(m_result), bytes(m_state), bytes(m_values)};
}

} // namespace zq::term
