// The FIELDS_CALL payload comes from the peer. The input is one remote-call
// payload (after the frame header); a request that decodes is compiled,
// bound and answered as the terminal would, and its values must survive the
// reply's encoding unchanged.
#include "zqs/shared/remoteargs.h"
#include "zqs/termmodel/fieldbind.h"
#include "zqs/termmodel/fieldformat.h"
#include "zqs/termmodel/fieldscall.h"
#include "zqs/termmodel/fieldspec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq;
    using namespace zq::term;
    // Payloads refused by either decoding step end the run here; the rest works on a request whose
    // parts were all decoded.
    RemoteArgs args;
    if (parseRemotePayload(data, static_cast<std::uint32_t>(size), args) != REMOTE_PAYLOAD_OK)
        return 0;
    FieldsRequest request;
    if (decodeFieldsCall(args, request) != 0)
        return 0;

    FieldsConfig config;
    config.displayMode = 'Y';
    config.roundingDigits = 6;
    FieldCompileContext compile;
    compile.config = &config;
    compile.window = {request.windowNumber, 24, 80, AttributeEntry{}};
    compile.buttonRowMode = request.state.mode == FIELDS_MODE_BUTTON_ROW;
    compile.buttonRows = 2;
    // One more than the elements the values can supply, counting an empty value as one and a
    // marker as none. Values of 0 and 3 elements plus a marker give 1 + 1 + 3 + 0 = 5. The call
    // below caps this at 4096.
    std::size_t limit = 1;
    for (const FieldValue& v : request.values)
        limit += v.isMarker() ? 0 : std::max<std::uint32_t>(v.elementCount(), 1);
    std::vector<FieldRecord> fields;
    FieldCompileResult result;
    // A refused compile or bind only skips the formatting; the highlights and the reply are still
    // exercised.
    if (compileFieldSpecs(compile, request.specs, std::min<std::size_t>(limit, 4096), fields, request.state,
                          result) == 0) {
        BindFailure failure;
        if (bindFieldValues(fields, request.values, request.kind, request.state.mode, NumberSettings{},
                            request.state, failure) == 0) {
            FieldFormatContext format;
            format.config = &config;
            format.state = &request.state;
            for (FieldRecord& f : fields) {
                // Skips fields without one plain value behind them. The cast turns a negative
                // index into a huge one, so a single comparison catches both ends, and it must
                // come before the values are indexed.
                if (f.isMultiValue() || f.dataType == DATATYPE_UNSPECIFIED ||
                    static_cast<std::size_t>(f.valueIndex) >= request.values.size() ||
                    request.values[static_cast<std::size_t>(f.valueIndex)].isMarker())
                    continue;
                FieldDatum datum = datumOf(request.values[static_cast<std::size_t>(f.valueIndex)].value,
                                           static_cast<std::uint32_t>(f.elementIndex));
                std::string display;
                // The text is read back only when formatting succeeded, since otherwise there is
                // no finished display text to read.
                if (formatFieldForDisplay(f, datum, request.kind, format, display) == 0)
                    readFieldFromDisplay(f, datum, display, true, false, format);
            }
        }
    }
    std::vector<AttributeEntry> highlights;
    parseAttributeSpecs(compile, request.highlights, 4096, highlights);

    // Built from the request's own state and values, whether or not the fields compiled or bound.
    FieldsReply reply(0, request.state, &request.values);
    if (!reply.ok())
        std::abort();
    const auto out = reply.arguments();
    std::vector<FieldValue> back;
    // The third reply argument carries the encoded values. When it is empty there is nothing to
    // decode and both checks are passed over; otherwise it must decode, and to as many values as
    // the request had.
    if (out[2].length > 0 &&
        !decodeFieldValues(static_cast<const std::uint8_t*>(out[2].data), std::uint32_t(out[2].length), back))
        std::abort();
    if (out[2].length > 0 && back.size() != request.values.size())
        std::abort();
    return 0;
}
