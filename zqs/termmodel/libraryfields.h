// What the terminal tells the screen-description library, free of the
// toolkit: the argument records of one notification, the keywords, the
// steps of a field request on a library window and how the library's
// answer reaches the fields state.
//
// Every notification calls the library's "ZQ_VB" entry with argument
// records (callargs.h): the window number as a number, a keyword as a text,
// then the notification's data. Texts are a 16-bit length and the bytes, so
// a text longer than 32767 bytes is refused (370), never cut. The answer is
// the call state record: word 0 the status (0 success), word 1 the count of
// fields, word 2 a field number, word 3 an end code.
//
// The library's answers are outside input: a string it writes back longer
// than its variable ends the request with 58; a field number beyond the
// request's fields and an end code outside the key codes are not taken.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/callargs.h"
#include "zqs/termmodel/fieldscall.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::client {

// Window numbers the library can be given: 0-999.
inline constexpr int LIBRARY_WINDOWS = 1000;
// The time-out the library is given with "WAIT".
inline constexpr double LIBRARY_WAIT_TIME = 99000;
// The end codes the library may report: the terminal's key codes.
inline constexpr std::int32_t LIBRARY_END_CODE_LIMIT = 0xFFFF;

inline constexpr const char* LIBRARY_OPEN_WINDOW = "OPEN-WINDOW";
inline constexpr const char* LIBRARY_CLOSE_WINDOW = "CLOSE-WINDOW";
inline constexpr const char* LIBRARY_NEWPAGE = "NEWPAGE";
inline constexpr const char* LIBRARY_CURFLD = "CURFLD";
inline constexpr const char* LIBRARY_CUR_DIR = "CUR-DIR";
inline constexpr const char* LIBRARY_ATTR = "ATTR";
inline constexpr const char* LIBRARY_INPUT = "INPUT";
inline constexpr const char* LIBRARY_INPUT_SELECT = "INPUT-SELECT";
inline constexpr const char* LIBRARY_WAIT = "WAIT";
inline constexpr const char* LIBRARY_READ = "READ";

// The three definition keywords of a kind of field.
struct LibraryKeywordSet {
    const char* spec;
    const char* plain;
    const char* help;
};
inline constexpr LibraryKeywordSet LIBRARY_LABELS{"LABEL-SPEC", "LABEL", "LABEL-HELP"};
inline constexpr LibraryKeywordSet LIBRARY_TEXTS{"TEXT-SPEC", "TEXT", "TEXT-HELP"};
inline constexpr LibraryKeywordSet LIBRARY_BUTTONS{"BUTTON-SPEC", "BUTTON", "BUTTON-HELP"};

// The argument records of one call, with the memory they point at. Values
// added by pointer are read and written in place: numbers directly, strings
// through slots that copyBack() writes back.
class LibraryCall {
public:
    LibraryCall() = default;
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    void addNumber(double value);
    // 0, or 370 when the text does not fit a 16-bit length.
    int addText(std::string_view text);
    // A program value (string, string array, number or number array); 0,
    // or 370 for a string variable longer than 32767.
    int addValue(WireValue& value);

    int count() const { return int(m_records.size()); }
    DllCallArgument* records() { return m_records.empty() ? &m_none : m_records.data(); }
    // The keyword (second argument), for logs and tests.
    const std::string& keyword() const { return m_keyword; }

    // Writes what the library left in the string slots back into the
    // values added: 0, or 58 when a length exceeds its variable.
    int copyBack();

private:
    struct Slot {
        WireValue* value = nullptr;  // null: a text of the call itself
        std::size_t record = 0;
        std::vector<std::uint8_t> bytes;
    };
    DllCallArgument& newRecord(std::int32_t kind, std::int32_t size, std::int32_t count);

    std::vector<DllCallArgument> m_records;
    std::deque<Slot> m_slots;
    std::deque<double> m_numbers;
    std::string m_keyword;
    DllCallArgument m_none{};
};

// A call state cleared for the library to answer in.
DllCallState clearedLibraryResult();

// The library's answer into the fields state: word 1 into the field
// count, word 2 (when above 0) into the current field, word 3 (when 0 or
// more) into the end code; fieldCount bounds the two field words.
void applyLibraryResult(const DllCallState& result, int fieldCount, term::FieldsState& state);

// Sends one call to the library: the call's error (library or entry not
// there), else the status of the answer, which it also applies to the
// request's state.
using LibrarySender = std::function<int(LibraryCall& call)>;

// A field request on a library window. The texts are the request's value
// arguments; attributes and help are null when the request has none.
struct LibraryFieldsRequest {
    std::int32_t window = 0;
    std::int32_t flags = 0;
    term::FieldsState* state = nullptr;
    WireValue* fieldData = nullptr;
    WireValue* attributes = nullptr;
    WireValue* help = nullptr;
    std::vector<term::FieldValue>* records = nullptr;
};

// The keyword set of a request, and whether it is the TEXT set (which is
// preceded by "CURFLD").
const LibraryKeywordSet& libraryKeywordSet(std::int32_t flags, std::int32_t mode);

// The notifications of a field request, in order: "CURFLD" before text
// fields, the definitions, then for input "INPUT" or "INPUT-SELECT",
// "WAIT" and "READ". Returns 0, the first error or status, or a copy-back
// error; the request's values hold what the library wrote.
int runLibraryFieldSteps(LibraryFieldsRequest& request, const LibrarySender& send);

} // namespace zq::client
