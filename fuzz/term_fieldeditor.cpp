// The field editor on whatever a program and a user can give it: the first
// bytes pick the field's format, flags, mode and settings; then a picture
// and a starting value (each up to a newline); the rest are keys, two bytes
// each, either from a table of the editing keys or taken as a raw code. The
// date picker's model runs on the same picture and value.
#include "zqs/termmodel/datefixer.h"
#include "zqs/termmodel/fieldeditor.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/screencontrol.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

using namespace zq;
using namespace zq::term;
using namespace zq::client;

// Aborts rather than asserts, so the check also holds in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A raw code from the input has a first byte below 0x80 and so ends at 0x7FFF. Larger codes, such
// as 0xB400, can reach the editor only through this table.
constexpr int KEYS[] = {
    KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_BACKSPACE, KEY_DELETE, KEY_TAB, KEY_SHIFT_TAB, KEY_HOME, KEY_END,
    KEY_INSERT, KEY_SHIFT_INSERT, KEY_CTRL_INSERT, KEY_SHIFT_DELETE, KEY_PAD_MINUS, KEY_PAD_PLUS, KEY_PAGE_UP,
    KEY_PAGE_DOWN, 18, 20, 25, 26, KEY_LEFT_RELEASE, KEY_LEFT_DOUBLE, KEY_WHEEL_FORWARD, 0xB400,
    navigationCode(KEY_SHIFT_BASE, NAV_LEFT), navigationCode(KEY_SHIFT_BASE, NAV_RIGHT),
    navigationCode(KEY_SHIFT_BASE, NAV_UP), navigationCode(KEY_SHIFT_BASE, NAV_DOWN),
    navigationCode(KEY_SHIFT_BASE, NAV_HOME), navigationCode(KEY_SHIFT_BASE, NAV_END),
    navigationCode(KEY_SHIFT_BASE, NAV_PAGE_UP), navigationCode(KEY_ALT_BASE, NAV_DOWN),
    navigationCode(KEY_CTRL_BASE, NAV_RIGHT),
};

// Plays the user's side of the editor from prepared data, so a run needs no screen and repeats
// exactly for the same input.
struct FuzzView : FieldEditorView {
    std::deque<int> keys;
    std::string clipboard;
    double picked = 0;
    int readKey(int) override
    {
        // An empty queue answers every further read with KEY_ABORTED, so a read never waits for a
        // key.
        if (keys.empty())
            return KEY_ABORTED;
        const int k = keys.front();
        keys.pop_front();
        return k;
    }
    bool readClipboard(std::string& text) override
    {
        text = clipboard;
        return !text.empty();
    }
    double runDatePicker(const FieldRecord&, const std::string&) override { return picked; }
    // Three past the data's length, so the editor is given a cursor position outside the text.
    int nativeCursor(const ScreenControl& control) override { return int(control.data.length()) + 3; }
};

// Moves the caller's data and size past the newline. Bytes beyond the limit are dropped but still
// consumed, so the next part starts at its own first byte. Without a newline everything is taken,
// and a following call returns an empty text.
std::string takeLine(const std::uint8_t*& data, std::size_t& size, std::size_t most)
{
    std::string line;
    while (size > 0 && *data != '\n') {
        if (line.size() < most)
            line.push_back(static_cast<char>(*data));
        ++data;
        --size;
    }
    if (size > 0) {
        ++data;
        --size;
    }
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    static constexpr std::int32_t FORMATS[] = {FORMAT_C, FORMAT_N, FORMAT_FMT, FORMAT_PIC, FORMAT_DATE, FORMAT_V};
    const std::int32_t format = FORMATS[data[0] % 6];
    // The bytes land in bits 24 to 31, 4 to 11 and 16 to 19; the other bits stay zero. Bytes 0x01,
    // 0x10, 0x02 give 0x01020100, whose 0x100 bit also selects exit style 40 below.
    const std::uint32_t flags = std::uint32_t(data[1]) << 24 | std::uint32_t(data[2]) << 4 | (data[3] & 0x0F) << 16;
    const std::uint8_t settings = data[4];
    const int datalen = data[5] % 64;
    data += 6;
    size -= 6;
    const std::string picture = takeLine(data, size, 80);
    const std::string value = takeLine(data, size, 200);

    FieldsConfig config;
    config.dataHighlightMode = settings & 3;
    config.insertState = std::uint8_t(1 + (settings >> 2 & 3));
    config.insertMinimumLength = 8;
    config.insertPersistent = settings >> 4 & 1;
    config.option46 = settings >> 5 & 1;
    config.option2 = settings >> 6 & 1;
    config.userLevel = '3';
    FieldsState state;
    state.mode = settings >> 7 ? FIELDS_MODE_SELECT : FIELDS_MODE_FIELDS;
    state.exitStyle = (flags & 0x100) ? 40 : 0;

    FieldRecord field;
    field.format = format;
    field.picture = picture;
    field.datalen = datalen;
    field.width = float(datalen);
    field.capacity = datalen + 40;
    field.dataType = (format == FORMAT_C || format == FORMAT_V || format == FORMAT_FMT) ? DATATYPE_STRING
                                                                                      : DATATYPE_NUMERIC;
    // The label bit is masked out, so no input can turn the edited field into a label.
    field.fieldFlags = flags & ~fieldflag::LABEL;
    field.controlFlags = (flags & 0x200) ? controlflag::PAST_END : 0;
    field.window.columns = 80;
    field.window.rows = 24;

    ControlSpec spec;
    spec.width = float(datalen);
    spec.height = 1;
    spec.displayLength = float(datalen);
    spec.datalen = datalen;
    ScreenControl control(spec);
    control.visible = true;
    // The value may have 200 bytes while datalen ends at 63, so the control also gets data longer
    // than its field.
    control.setData(value.data(), int(value.size()));

    FuzzView view;
    view.clipboard = value + "\r\n" + picture;
    // Bit 3 is also the high bit of the insert state above, so a date is picked only with insert
    // states 3 and 4.
    view.picked = settings & 8 ? 44196.5 : 0;
    // Bytes 0x80 0x01 give KEYS[1], the right arrow; 0x00 0x41 gives the raw code 0x41. An odd
    // last byte is ignored, and the limit of 400 keys bounds the time of one run.
    for (std::size_t i = 0; i + 1 < size && view.keys.size() < 400; i += 2) {
        const int code = data[i] & 0x80 ? KEYS[data[i + 1] % (sizeof KEYS / sizeof KEYS[0])]
                                        : (int(data[i]) << 8 | data[i + 1]);
        view.keys.push_back(code);
    }

    FieldEditRequest request;
    request.field = &field;
    request.control = &control;
    request.state = &state;
    request.config = &config;
    request.view = &view;
    request.format.config = &config;
    request.format.state = &state;
    request.startPosition = (flags & 0x400) ? int(value.size()) / 2 : -1;
    // The visits share the field, control, state and key queue, so a later visit starts from what
    // the earlier one left. With no keys at all the field is never visited.
    for (int visit = 0; visit < 4 && !view.keys.empty(); ++visit) {
        int action = -1;
        prepareFieldForInput(request, action);
        check(field.cursor >= 0 && field.cursor <= std::max(field.datalen, control.data.capacity()));
        check(control.data.length() <= control.data.capacity());
    }

    DateSettings dates;
    DateFixer fixer(value, picture, dates, 44196);
    // Gives each entry the first characters of the value, as many as it has digits but at least
    // one. An empty value gives empty entries, since substr from 0 is valid there.
    for (DateEntry& entry : fixer.entries)
        entry.text = value.substr(0, std::size_t(std::max(entry.digits, 1)));
    double result = 0;
    fixer.validateAndCollect(result);
    for (int i = 0; i < 40; ++i) {
        // The empty test also keeps the modulo from dividing by zero. Positions run to 39 whatever
        // the picture's length, so short pictures are asked about places past their end.
        datePictureAccepts(picture, i, value.empty() ? '1' : value[std::size_t(i) % value.size()]);
        check(datePicturePartEnd(picture, i) >= 0);
    }
    return 0;
}
