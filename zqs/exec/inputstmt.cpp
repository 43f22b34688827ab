#include "zqs/exec/inputstmt.h"

#include "zqs/exec/exec.h"
#include "zqs/files/channels.h"
#include "zqs/files/printout.h"
#include "zqs/files/recio.h"
#include "zqs/shared/errnums.h"

#include <string>
#include <unordered_map>

namespace zq {

namespace {

constexpr int ERR_IO_CONFLICT = 721;
constexpr int CTRL_Z = 26;
constexpr std::size_t MAX_NUMBER_FIELD = 1024;

// Where the last INPUT stopped inside a channel's block. It is valid only
// while the channel's file position is the one it was taken at.
struct ReadPosition {
    const fcb* file = nullptr;
    std::int64_t rec = -1;
    int pos = 0; // 1-based within the block
};
std::unordered_map<const ufcb*, ReadPosition> g_positions;

struct ByteSource {
    ufcb& u;
    int pos;

    // 0 with the byte, 4270 at the end of the data, or the read error.
    int next(int& c)
    {
        if (pos < 1 || pos > bufferLength(u)) {
            if (int e = performFileAction(u, ACTION_READ_STREAM, 0))
                return e;
            pos = 1;
            if (bufferLength(u) < 1)
                return ERR_END_OF_FILE;
        }
        c = recordData(u)[pos - 1];
        ++pos;
        return 0;
    }
};

struct Target {
    bool isString;
    void* value;
    std::int32_t maxLen;
};

int storeField(const Target& target, const std::string& field)
{
    if (target.isString) {
        auto len = static_cast<std::int32_t>(field.size());
        if (len > target.maxLen) {
            if (!isSoflowIgnored())
                return ERR_STRING_OVERFLOW_58;
            len = target.maxLen;
        }
        return storeString(static_cast<CountedString*>(target.value), target.maxLen, field.data(), len)
                   ? ERR_STRING_OVERFLOW_58
                   : 0;
    }
    double v = 0;
    if (int e = convertInputNumber(field, v))
        return e;
    *static_cast<double*>(target.value) = v;
    return 0;
}

// Outcome of reading one field.
enum class FieldEnd { Separator, EndOfData, Slash, CtrlZ };

// Reads one field: 0 with how it ended, or an error (58, a read error).
int readField(ByteSource& src, int kind, bool lineFeeds, const Target& target, std::string& field, bool& gotAny,
              FieldEnd& end)
{
    field.clear();
    gotAny = false;
    const bool quotes = kind != INPUT_KIND_LINPUT;
    const bool commas = kind == INPUT_KIND_INPUT;
    char quote = 0;        // open quote character
    bool justClosed = false;
    char closedQuote = 0;
    bool heldCR = false;
    bool lastWasCR = false;
    for (;;) {
        int c = 0;
        int e = src.next(c);
        if (e == ERR_END_OF_FILE) {
            end = FieldEnd::EndOfData;
            break;
        }
        if (e)
            return e;
        if (lineFeeds && c == CTRL_Z) {
            if (!gotAny)
                return ERR_END_OF_FILE;
            if (heldCR)
                return ERR_STRING_OVERFLOW_58;
            end = FieldEnd::CtrlZ;
            break;
        }
        if (lineFeeds && c == '\n') {
            if (lastWasCR && !field.empty() && field.back() == '\r')
                field.pop_back();
            end = FieldEnd::Separator;
            gotAny = true;
            break;
        }
        gotAny = true;
        lastWasCR = c == '\r';
        if (quotes) {
            if (quote == 0 && justClosed && c == closedQuote) {
                // A doubled quote: one literal quote, and the part goes on.
                quote = closedQuote;
                justClosed = false;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = static_cast<char>(c);
                justClosed = false;
                continue;
            } else if (quote != 0 && c == quote) {
                closedQuote = quote;
                quote = 0;
                justClosed = true;
                continue;
            } else {
                justClosed = false;
            }
        }
        if (commas && quote == 0 && c == ',') {
            end = FieldEnd::Separator;
            break;
        }
        const bool full = target.isString ? static_cast<std::int32_t>(field.size()) >= target.maxLen
                                          : field.size() >= MAX_NUMBER_FIELD;
        if (full) {
            if (kind != INPUT_KIND_INPUT && !lineFeeds) {
                // LINPUT without line ends: a full string ends the field.
                --src.pos;
                end = FieldEnd::Separator;
                break;
            }
            if (lineFeeds && c == '\r') {
                heldCR = true;
                continue;
            }
            if (isSoflowIgnored())
                continue;
            return target.isString ? ERR_STRING_OVERFLOW_58 : ERR_DATA_MAPPING;
        }
        field.push_back(static_cast<char>(c));
    }
    if (commas && !field.empty() && field.back() == '/' && end != FieldEnd::CtrlZ) {
        field.pop_back();
        end = FieldEnd::Slash;
    }
    return 0;
}

} // namespace

int executeInput(ufcb& u, int kind, DictEntry* const* targets, int count, int& processed)
{
    processed = 0;
    if (u.uftype != FILETYPE_DISPLAY || u.ufaccess == ACCESS_OUTPUT || !u.ufbuffer || u.ufreclen <= 0)
        return ERR_IO_CONFLICT;
    if (kind != INPUT_KIND_INPUT && (count != 1 || !targets[0]->isString() || targets[0]->dimensions() > 0))
        return ERR_DATA_MAPPING;
    ReadPosition& saved = g_positions[&u];
    ByteSource src{u, 0};
    if (saved.file == u.uffcb && saved.rec == u.ufrec)
        src.pos = saved.pos;
    const bool lineFeeds = u.ufeol != EOL_NONE;
    int result = 0;
    bool done = false;
    std::string field;
    for (int i = 0; i < count && !done && !result; ++i) {
        DictEntry* e = targets[i];
        Storage st = e->dimensions() > 0 ? e->getStorage() : Storage{static_cast<char*>(e->valuePointer()), 0, 1};
        for (std::int64_t k = 0; k < st.elementCount && !done; ++k) {
            Target target{e->isString(), st.data + k * st.elementSize, e->curMaxLen};
            bool gotAny = false;
            FieldEnd end = FieldEnd::Separator;
            result = readField(src, kind, lineFeeds, target, field, gotAny, end);
            if (result)
                break;
            if (end == FieldEnd::EndOfData && !gotAny) {
                result = ERR_END_OF_FILE;
                break;
            }
            result = storeField(target, field);
            if (result)
                break;
            ++processed;
            if (end == FieldEnd::Slash)
                done = true;
            else if (end == FieldEnd::CtrlZ)
                result = ERR_END_OF_FILE;
            else if (end == FieldEnd::EndOfData) {
                // Partly read and stored: a further target finds nothing.
                const bool more = k + 1 < st.elementCount || i + 1 < count;
                if (more)
                    result = ERR_END_OF_FILE;
                done = true;
            }
            if (result)
                break;
        }
    }
    saved.file = u.uffcb;
    saved.rec = u.ufrec;
    saved.pos = src.pos;
    return result;
}

} // namespace zq
