// The field compiler: specification texts of field output, INPUT FIELDS and
// INPUT SELECT into field records.
//
// A specification is a position, a format and items, separated by ",";
// several specifications in one text are separated by ";":
//
//   [#window,]row,column,[width/][#]format[,attributes][,...items]
//
//   format      C V G N L n[.d] (G and N take modifiers), DATE(picture),
//               FMT(format), PIC(picture), or a control keyword (GRID LIST
//               COMBO RADIO CHECK SEARCH FILTER COMPONENT COMP TEXT PICTURE)
//               with its sizes (GRID 10/40)
//   items       grid operation (grid, list, combo, component), attributes
//               (attrtext.h), the served list's position (SEARCH, FILTER),
//               the filter column and options, a selection keyword or a hot
//               key, DISPLAYED_ORDER, NOWAIT
//
// Every error is a language error number; compiling stops at the first one
// and the fields state's fieldCount tells how many specifications compiled.
#pragma once

#include "zqs/shared/attrtext.h"
#include "zqs/shared/records.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldsstate.h"
#include "zqs/termmodel/namedattrs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq::term {

// Longest FMT format (its letter positions are collected in a work text of
// this size).
inline constexpr std::size_t MAX_FMT_FORMAT = 100;
// Longest data of one field: the longest string a program variable holds.
inline constexpr std::int32_t MAX_FIELD_DATA = 32767;
inline constexpr std::int32_t MAX_WINDOW_NUMBER = 999;
// 0-based rows and columns of a position lie in 0..250.
inline constexpr float MAX_FIELD_POSITION = 250;

// The switches of the fields configuration the compiler reads.
inline bool isS36Mode(const FieldsConfig& config) { return config.intensityReference != 0; }
inline bool isGuiMode(const FieldsConfig& config) { return config.displayMode != 'N'; }

// The attribute grammar as the terminal applies it: a colour part always
// clears the intensity bits, an unknown name gives the default attribute.
AttributeSettings terminalAttributeSettings(const FieldsConfig& config);

// Finds the window of a "#n" position: true with its description when it is open.
using FindFieldWindow = bool (*)(void* context, std::int32_t number, FieldWindow& out);

struct FieldCompileContext {
    const FieldsConfig* config = nullptr;     // required
    const NamedAttributes* names = nullptr;   // null: no names defined
    FieldWindow window{};                     // the request's window
    FindFieldWindow findWindow = nullptr;     // null: no other window is open
    void* findWindowContext = nullptr;
    bool buttonRowMode = false;               // the fields become button-row buttons
    std::int32_t buttonRows = 0;              // rows of the button row in that mode
};

struct FieldCompileResult {
    std::int32_t protectedCount = 0;
    std::int32_t cursorField = -1;  // the field that C or ^CURSOR made the starting field
    bool tabStops = false;          // some field is a tab stop
};

// Compiles every specification of the texts into consecutive records (at most
// fieldLimit) appended to fields. state.fieldCount counts the specifications
// compiled. An element, or the rest after ";", that holds only blanks ends
// the list without an error. Returns 0 or the first error.
int compileFieldSpecs(const FieldCompileContext& context, const std::vector<std::string>& specs,
                      std::size_t fieldLimit, std::vector<FieldRecord>& fields, FieldsState& state,
                      FieldCompileResult& result);

// The format and attribute part of one specification for a field whose
// position and window are set (combo boxes, grid columns). 0 or an error.
int compileFieldSpec(const FieldCompileContext& context, FieldRecord& field, std::string_view text);

// The attribute-list form: each text (";" separates texts inside an element)
// parsed with the SCREEN N attribute as default, one entry per text, at most
// limit. 0 or the first error; the entries parsed so far stay.
int parseAttributeSpecs(const FieldCompileContext& context, const std::vector<std::string>& texts,
                        std::size_t limit, std::vector<AttributeEntry>& entries);

// A whole attribute text (grid cells).
int parseAttributeString(const FieldCompileContext& context, const AttributeEntry& defaultEntry,
                         std::string_view text, ParsedAttributes& out);

// An optional "#" window number, a row and a column separated by ",": the
// window (-1 without "#") and the 0-based row and column. 0, 526, 854, 857 or 858.
int parseFieldPositionText(std::string_view text, std::int32_t& window, float& row, float& column);

} // namespace zq::term
