/*
 * Keeps the status line's record and sends it, or one field of it, through a replaceable sender. A
 * field update is cut to the field's width, compared with the record, stored and then sent alone;
 * the message, mode and attribute calls change the record and send it whole. The record is written
 * before the send, so it holds the new content even when the send returns an error, and
 * sendStatusLine can transmit it again.
 */
#include "zqs/link/statusline.h"

#include "zqs/link/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/hookregistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zq {

namespace {
StatusLineRecord s_record;

int sendRemote(std::int32_t action, std::initializer_list<RemoteArg> args)
{
    return server::CallFunctionRemote(action, args);
}

StatusLineSender s_sender = sendRemote;
ZQ_HOOK_SLOT(StatusLineSender, s_sender);

// Looks at the same five members that copyAttribute copies, so an entry just stored compares equal
// on the next update.
bool sameAttribute(const AttributeEntry& a, const AttributeEntry& b)
{
    return a.attribute == b.attribute && a.foreground == b.foreground &&
           a.background == b.background && a.fontFace == b.fontFace && a.fontFlags == b.fontFlags;
}

void copyAttribute(AttributeEntry& to, const AttributeEntry& from)
{
    to.attribute = from.attribute;
    to.foreground = from.foreground;
    to.background = from.background;
    to.fontFace = from.fontFace;
    to.fontFlags = from.fontFlags;
}

int fieldWidth(int n) { return StatusLineRecord::FIELD_WIDTHS[n]; }
} // namespace

StatusLineSender setStatusLineSender(StatusLineSender sender)
{
    StatusLineSender old = s_sender;
    // Null puts the default back, because the send functions call s_sender without testing it.
    s_sender = sender ? sender : sendRemote;
    return old;
}

void initStatusLine()
{
    s_record = StatusLineRecord{};
    s_record.displayMode = 0;
}

const StatusLineRecord& statusLineRecord() { return s_record; }

int sendStatusLine()
{
    auto buffer = encodeRecord(s_record);
    if (!buffer)
        return -1;
    return s_sender(SLUPDATE_ALL_ASYNC,
                    {remoteBytes(buffer->bytes(), static_cast<std::int32_t>(buffer->length()))});
}

int updateStatusLineField(int n, const AttributeEntry& attribute, const char* text)
{
    if (n < 0 || n > SL_VERSION)
        return 0;  // field 8 is never set and field 9 has its own call
    const int width = fieldWidth(n);
    // Zero-filled, so the copied text is terminated and no tail of a longer old text survives in
    // the record. One place of the width is kept for the terminator: a width of 5 keeps four
    // characters.
    char local[StatusLineRecord::SLOT_SIZE] = {};
    if (text && width > 1) {
        const std::size_t keep = std::strlen(text) < static_cast<std::size_t>(width - 1)
                                     ? std::strlen(text)
                                     : static_cast<std::size_t>(width - 1);
        std::memcpy(local, text, keep);
    }
    // Compared after the cut, so texts that differ only beyond the field's width count as
    // unchanged.
    if (sameAttribute(s_record.attributes[n], attribute) && std::strcmp(s_record.texts[n], local) == 0)
        return 0;
    copyAttribute(s_record.attributes[n], attribute);
    std::memcpy(s_record.texts[n], local, sizeof local);

    AttributeEntry wire = s_record.attributes[n];
    auto attr = encodeRecord(wire);
    if (!attr)
        return -1;
    // The text travels with its terminator: "RUN" goes out as four bytes.
    return s_sender(SLUPDATE_PART_ASYNC,
                    {remoteInt(n), remoteBytes(attr->bytes(), static_cast<std::int32_t>(attr->length())),
                     remoteBytes(local, static_cast<std::int32_t>(std::strlen(local) + 1))});
}

int showStatusLineError(const AttributeEntry& attribute, int number)
{
    char text[16] = "";
    if (number != 0) {
        // Widened first because the magnitude of the lowest int does not fit an int. -42 becomes "
        // 42", padded to four places.
        const long long magnitude = std::llabs(static_cast<long long>(number));
        std::snprintf(text, sizeof text, "%4lld", magnitude);
    }
    return updateStatusLineField(SL_ERROR, attribute, text);
}

int showStatusProcLevel(const AttributeEntry& attribute, int level)
{
    char text[3] = "";
    if (level != 0) {
        text[0] = 'P';
        // The level takes one character, so 3 gives "P3".
        text[1] = static_cast<char>('0' + level);
    }
    return updateStatusLineField(SL_PROC_LEVEL, attribute, text);
}

int showStatusLineMessage(const char* text)
{
    s_record.displayMode = 0;
    char* slot = s_record.texts[SL_WHOLE_LINE];
    // Clears the whole slot so that a shorter message leaves nothing of the previous one behind
    // it.
    std::memset(slot, 0, StatusLineRecord::SLOT_SIZE);
    if (text) {
        std::size_t n = std::strlen(text);
        if (n > SL_WHOLE_LINE_MAX)
            n = SL_WHOLE_LINE_MAX;
        std::memcpy(slot, text, n);
    }
    return sendStatusLine();
}

int showStatusLineFields()
{
    // Field texts stay in the record while a message is displayed, so updates made meanwhile
    // appear now.
    s_record.displayMode = 1;
    return sendStatusLine();
}

int setStatusLineAttributes(const AttributeEntry& attribute)
{
    for (auto& a : s_record.attributes)
        copyAttribute(a, attribute);
    return sendStatusLine();
}

} // namespace zq
