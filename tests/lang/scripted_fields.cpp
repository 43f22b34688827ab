/*
 * Answers a field request without a screen: it compiles the specifications, binds the values,
 * formats each shown field to text and, for input, reads those texts or the scripted ones back
 * through the same formats. answerFieldsCall decodes the request and hands it to run, which fills
 * one FieldsAnswer and stops with the first error of any stage. The state is encoded whether or
 * not the call succeeds, while the values go back only after success and when valuesGoBack agrees.
 */
#include "scripted_fields.h"

#include "zqs/shared/records.h"
#include "zqs/termmodel/fieldbind.h"
#include "zqs/termmodel/fieldformat.h"
#include "zqs/termmodel/fieldscall.h"
#include "zqs/termmodel/fieldspec.h"

#include <cstdlib>

namespace scripted {

namespace {

using namespace zq::term;

struct Script {
    // Entry i belongs to compiled field i, fields that show no value included; an empty entry
    // keeps the displayed text.
    std::vector<std::string> typed;
    std::int32_t fkey = 0;
    std::int32_t currentField = 0;  // 1-based; 0: the last field
};

// Empty parts are kept so that later texts stay with their fields: "a||c" gives "a", "" and "c",
// and an empty text gives one empty part.
std::vector<std::string> splitBars(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '|') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

Script readScript(const std::vector<std::string>& words)
{
    Script s;
    for (const std::string& w : words) {
        // Only the first "=" splits, so typed=a=b types "a=b". Words without one and unknown keys
        // are skipped, and a repeated key takes the last value.
        const auto eq = w.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        if (key == "typed")
            s.typed = splitBars(value);
        else if (key == "fkey")
            s.fkey = std::int32_t(std::strtol(value.c_str(), nullptr, 10));
        else if (key == "curfld")
            s.currentField = std::int32_t(std::strtol(value.c_str(), nullptr, 10));
    }
    return s;
}

std::string bytesOf(const std::unique_ptr<zq::SerializeBuffer>& b)
{
    return b ? std::string(reinterpret_cast<const char*>(b->data()), b->length()) : std::string();
}

// Both loops of run() ask this, so a field that is not formatted is not read back either and its
// entry in displays stays empty.
bool showsValue(const FieldRecord& f)
{
    return f.controlType != CONTROL_HIDDEN && (f.controlFlags & zq::controlflag::MULTI_VALUE) == 0;
}

// Compiles and binds; shows every field and, for input, reads the typed
// texts back. 0 or the first error (state names the field).
int run(FieldsRequest& req, const Script& script, std::int32_t buttonRows, const std::string& sentConfig,
        FieldsAnswer& answer)
{
    std::string& shown = answer.shown;
    FieldsState& state = req.state;
    zq::FieldsConfig config;
    config.displayMode = 'Y';
    // Numbers are shown and read with the separators the interpreter sent
    // (its program may use the decimal comma) and its DECIMAL setting.
    zq::FieldsConfig sent;
    // Just these three members are taken over; displayMode stays as set above. A block that does
    // not deserialize leaves the defaults in place.
    if (zq::deserializeFieldsConfig(&sent, reinterpret_cast<const std::uint8_t*>(sentConfig.data()),
                                    static_cast<std::uint32_t>(sentConfig.size()))) {
        config.separator1 = sent.separator1;
        config.separator2 = sent.separator2;
        config.decimalPoint = sent.decimalPoint;
    }
    FieldCompileContext context;
    context.config = &config;
    context.window = {req.windowNumber, 24, 80, {}};
    context.buttonRowMode = state.mode == FIELDS_MODE_BUTTON_ROW;
    context.buttonRows = buttonRows;
    std::vector<FieldRecord> fields;
    FieldCompileResult compiled;
    auto names = [&answer](std::int32_t value, std::int32_t element, int e) {
        answer.errorValue = value;
        answer.errorElement = element;
        return e;
    };
    // A compile error is reported at value 0, element 0. Because that is not -1, the terminal
    // still sends ERROR_VARIABLE_ASYNC before the reply.
    if (int e = compileFieldSpecs(context, req.specs, 10000, fields, state, compiled))
        return names(0, 0, e);
    for (FieldRecord& f : fields)
        if (int e = chooseControlType(f, req.kind, state.mode, ControlChoice{}))
            return names(f.valueIndex, f.elementIndex, e);
    BindFailure failure;
    if (int e = bindFieldValues(fields, req.values, req.kind, state.mode, fieldNumberSettings(config, state), state,
                                failure))
        return names(failure.valueIndex, failure.elementIndex, e);
    const FieldFormatContext format{&config, &state, nullptr, nullptr};
    std::vector<std::string> displays(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!showsValue(fields[i]))
            continue;
        FieldDatum datum = datumOf(req.values[std::size_t(fields[i].valueIndex)].value,
                                   std::uint32_t(fields[i].elementIndex));
        // Texts are made for input-only requests too, because a field nobody typed into is read
        // back from its display.
        if (int e = formatFieldForDisplay(fields[i], datum, req.kind, format, displays[i]))
            return e;
        if (req.kind & REQUEST_OUTPUT)
            shown += (shown.empty() ? "" : "|") + displays[i];
    }
    state.fieldCount = std::int32_t(fields.size());
    if ((req.kind & REQUEST_INPUT) == 0)
        return 0;
    state.requestFlags = 0;
    state.fkey = script.fkey;
    const std::int32_t last = std::int32_t(fields.size());
    // With three fields, curfld=2 gives current field 2 and next field 3; without curfld the
    // current field is 3 and the next wraps to 1. With no fields they are 0 and 1, and the cursor
    // stays at 0, 0.
    state.currentField1 = script.currentField > 0 ? script.currentField : last;
    state.nextField = state.currentField1 < last ? state.currentField1 + 1 : 1;
    state.cursorRow = fields.empty() ? 0 : fields[std::size_t(state.currentField1 - 1)].row + 1;
    state.cursorColumn = fields.empty() ? 0 : fields[std::size_t(state.currentField1 - 1)].column + 1;
    state.cursorPosition = 1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!showsValue(fields[i]))
            continue;
        if (i < script.typed.size() && !script.typed[i].empty())
            displays[i] = script.typed[i];
        FieldDatum datum = datumOf(req.values[std::size_t(fields[i].valueIndex)].value,
                                   std::uint32_t(fields[i].elementIndex));
        if (int e = readFieldFromDisplay(fields[i], datum, displays[i], true, false, format)) {
            // Here i is both the 0-based index of the failing field and the number of fields
            // before it: if the third fails, both members become 2. currentField1 keeps its
            // 1-based value.
            state.currentField = std::int32_t(i);
            state.fieldCount = std::int32_t(i);
            state.errorFlag = 1;
            return names(fields[i].valueIndex, fields[i].elementIndex, e);
        }
    }
    return 0;
}

} // namespace

FieldsAnswer answerFieldsCall(const zq::RemoteArgs& request, const std::vector<std::string>& words,
                              std::int32_t buttonRows, const std::string& sentConfig)
{
    FieldsAnswer answer;
    FieldsRequest req;
    answer.result = decodeFieldsCall(request, req);
    if (answer.result) {
        // After a failed decode a default state is sent, not whatever the decoder left in req.
        FieldsState empty;
        answer.state = bytesOf(zq::encodeRecord(empty));
        return answer;
    }
    answer.result = run(req, readScript(words), buttonRows, sentConfig, answer);
    answer.state = bytesOf(zq::encodeRecord(req.state));
    if (answer.result == 0 && valuesGoBack(false, req.kind, req.state.mode)) {
        answer.hasValues = true;
        answer.values = bytesOf(encodeFieldValues(req.values));
    }
    return answer;
}

} // namespace scripted
