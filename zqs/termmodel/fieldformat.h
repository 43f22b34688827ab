// Field formats: how a field's value becomes the text of its control and how
// the edited text becomes the value again.
//
//   format        shown as                               read back as
//   C V G         the string (V, G lose trailing blanks)  the text, blank-padded (V, G trimmed)
//   N G n.d       decimal text, d decimals (Z: NZ text)   decimal text, rounded to d decimals
//   L, GF         decimal text with the decimals it needs  kept at full precision
//   DATE(p)       the day number by the picture           the day read by the picture
//   FMT(f)        the letter positions filled in order    the letter positions; R and # groups
//                 between the format's literals           right-justified (# zero-filled)
//   PIC(p)        the number by the edit picture          the number read by the picture
//
// FMT letter positions: 9 digit or blank, A letter (upper-cased), a letter,
// G digit or letter (upper-cased), g digit or letter, X any (upper-cased),
// x any, Y y one of YyNn, P p protected, R a right-justified group, # a
// right-justified zero-filled group; every other character is a literal.
// Rounding: floor(number x 10^d + 0.50000001) / 10^d.
#pragma once

#include "zqs/shared/dates.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/records.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldsstate.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zq::term {

// Longest number field that is read back, and longest aligned string field.
inline constexpr std::int32_t MAX_NUMBER_FIELD = 1020;
inline constexpr std::int32_t MAX_ALIGNED_FIELD = 1000;
// The DATE setting that lets an unreadable date read as 0.
inline constexpr std::uint8_t DATE_CHECKING_NEVER = 2;

// The program value a field shows and stores into: one element, a string of
// a maximum length or a number.
struct FieldDatum {
    bool isString = false;
    std::string* text = nullptr;
    std::uint32_t capacity = 0;
    double* number = nullptr;
};
// Element element of a value (which must hold it).
FieldDatum datumOf(WireValue& value, std::uint32_t element);

// The date picker the read-back opens on a field whose date does not read:
// returns the day chosen (0 when none). Installed by the layers above.
using DatePickerHook = double (*)(void* context, const FieldRecord& field, std::string_view text);

struct FieldFormatContext {
    const FieldsConfig* config = nullptr;  // required
    const FieldsState* state = nullptr;    // required: overflow and currency sign
    DatePickerHook datePicker = nullptr;
    void* datePickerContext = nullptr;
};

// The separators, rounding, S36 mode and currency sign of the terminal.
NumberSettings fieldNumberSettings(const FieldsConfig& config, const FieldsState& state);
DateSettings fieldDateSettings(const FieldsConfig& config);

// Writes the field's value into display (the control's data). Returns 0, 58
// (the value does not fit), 725 (a number too long in a RINPUT request) or 726.
int formatFieldForDisplay(const FieldRecord& field, const FieldDatum& value, std::int32_t requestKind,
                          const FieldFormatContext& context, std::string& display);

// Reads display back into the value. With store off the text is only checked
// and nothing changes. display may be rewritten (the value formatted again);
// the caller shows it again when it changed. Returns 0, 2 (not a valid
// number), 58, 726, or an error of the date conversion.
int readFieldFromDisplay(FieldRecord& field, FieldDatum& value, std::string& display, bool store,
                         bool fieldMinus, const FieldFormatContext& context);

// A number from a string value (parsed with the configured separators; an
// empty text gives 0) or a numeric value. 0 or 2.
int readFieldNumber(const FieldDatum& value, const NumberSettings& settings, double& number);

// The letter positions of an FMT field's display, at most capacity of them
// (58 beyond), with its groups justified; display is rebuilt when that
// changed anything.
int readFmtField(const FieldRecord& field, std::string& display, std::uint32_t capacity, std::string& out);
// The format with its letter positions filled from text in order (blanks
// when it runs out); 58 when text has more characters than letter positions.
int mergeFmtField(const FieldRecord& field, std::string_view text, std::string& display);

// The L and GF number text: the decimals it needs, at most datalen
// characters (cutting only blanks); false when it does not fit.
bool formatFullNumber(const FieldRecord& field, double number, bool keepBlanks, const NumberSettings& settings,
                      std::string& out);

// text with every occurrence of from replaced by to.
std::string replaceInCountedText(std::string_view text, std::string_view from, std::string_view to);

// The picture of a field as the editor sees it: whether typing follows the
// picture and where the picture holds fixed literal characters.
class FormatField {
public:
    explicit FormatField(const FieldRecord& field);
    virtual ~FormatField() = default;

    const std::string& picture() const { return m_picture; }
    bool editsByPicture() const { return m_editByPicture; }
    bool hasFixedLiterals() const { return m_fixedLiterals; }
    // True when position holds a literal; the character shown there into out
    // (P and p positions of FMT show the display's character).
    bool isLiteralAt(const FieldRecord& field, int position, std::string_view display, char& out) const;

private:
    std::string m_picture;
    bool m_editByPicture = false;
    bool m_fixedLiterals = false;
};

} // namespace zq::term
