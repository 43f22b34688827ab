#include "zqs/termmodel/statusmodel.h"

#include "zqs/termmodel/fieldsconfig.h"

#include <algorithm>
#include <cstring>

namespace zq::client {
namespace {

StatusLineModel g_model;

int fieldLength(int field) { return StatusLineRecord::FIELD_WIDTHS[field]; }

// Stores text into the field's slot, cut to the field's length - 1.
void storeText(int field, const char* text)
{
    char* slot = g_model.record.texts[field];
    std::memset(slot, 0, StatusLineRecord::SLOT_SIZE);
    const int keep = std::max(fieldLength(field) - 1, 0);
    if (text && keep > 0)
        std::strncpy(slot, text, std::size_t(keep));
}

// Pixel extents of the eight fields: the minimum each keeps, the most it
// grows to (field 1 grows without limit).
constexpr int FIELD_MIN[STATUS_FIELDS_SHOWN] = {70, 10, 50, 80, 80, 20, 90, 50};
constexpr int FIELD_MAX[STATUS_FIELDS_SHOWN] = {75, 0, 60, 90, 100, 30, 100, 60};
constexpr int SIZE_GRIP_ROOM = 14;
constexpr int VARIABLE_FIELD = 1;


// Where the text terminal puts the fields: column and width.
struct Place {
    int column;
    int width;
};
constexpr Place TEXT_PLACES[STATUS_FIELDS_SHOWN] = {{0, 7},  {9, 28},  {39, 4}, {44, 7},
                                                     {53, 7}, {62, 3}, {65, 9}, {75, 4}};

} // namespace

StatusLineModel& statusLineModel() { return g_model; }

void resetStatusLineModel() { g_model = StatusLineModel{}; }

bool setStatusLineText(int field, const AttributeEntry& attribute, const char* text)
{
    if (field < 0 || field >= StatusLineRecord::FIELDS)
        return false;
    storeText(field, text);
    g_model.record.attributes[field] = attribute;
    ++g_model.generation;
    return true;
}

void applyStatusLineRecord(const StatusLineRecord& record)
{
    g_model.record = record;
    // The wire form fills each field to its width: keep the lengths' rule.
    for (int field = 0; field < StatusLineRecord::FIELDS; ++field) {
        char text[StatusLineRecord::SLOT_SIZE + 1] = {};
        std::memcpy(text, record.texts[field], StatusLineRecord::SLOT_SIZE);
        storeText(field, text);
    }
    if (record.displayMode == 0)
        showStatusLineMessage(g_model.record.texts[STATUS_MESSAGE_FIELD]);
    else
        showStatusLineFields();
}

void showStatusLineMessage(const char* text)
{
    if (text != g_model.record.texts[STATUS_MESSAGE_FIELD])
        storeText(STATUS_MESSAGE_FIELD, text);
    // The message across the line takes the status line's own entry.
    g_model.record.attributes[STATUS_MESSAGE_FIELD] = clientFieldsConfig().letterAttributes[FieldsConfig::LETTER_STATUS];
    // An empty message leaves the fields on show: the interpreter starts in
    // message mode without a message, and the run status, error and line
    // position must stay in sight.
    g_model.mode = text && *text ? StatusLineMode::MESSAGE : StatusLineMode::FIELDS;
    ++g_model.generation;
}

void showStatusLineFields()
{
    g_model.mode = StatusLineMode::FIELDS;
    ++g_model.generation;
}

std::string statusFieldLabel(int field)
{
    if (field < 0 || field >= StatusLineRecord::FIELDS)
        return std::string();
    return " " + std::string(g_model.record.texts[field]);
}

std::string formatStatusLineText()
{
    std::string line(80, ' ');
    for (int i = 0; i < STATUS_FIELDS_SHOWN; ++i) {
        const char* text = g_model.record.texts[i];
        for (int j = 0; j < TEXT_PLACES[i].width && text[j]; ++j)
            line[std::size_t(TEXT_PLACES[i].column + j)] = text[j];
    }
    return line;
}

std::array<int, STATUS_FIELDS_SHOWN> statusFieldWidths(int clientWidth)
{
    int left = std::max(clientWidth - SIZE_GRIP_ROOM, 0);
    for (int i = 0; i < STATUS_FIELDS_SHOWN; ++i)
        left -= std::min(FIELD_MIN[i], left);
    std::array<int, STATUS_FIELDS_SHOWN> widths{};
    for (int i = 0; i < STATUS_FIELDS_SHOWN; ++i) {
        if (i == VARIABLE_FIELD) {
            widths[std::size_t(i)] = -1;
            continue;
        }
        const int extra = std::min(FIELD_MAX[i] - FIELD_MIN[i], left);
        left -= extra;
        widths[std::size_t(i)] = FIELD_MIN[i] + extra;
    }
    return widths;
}

} // namespace zq::client
