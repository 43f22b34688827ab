/*
 * Turns the bytes of an open descriptor into one logical line per call. A call reads a chunk,
 * filters it byte by byte into the caller's string and seeks back over what it did not use, so the
 * file position is the state carried from call to call. The descriptor must therefore be seekable
 * as soon as a chunk holds more than one line.
 */
#include "zqs/compiler/procfile.h"

#include <cerrno>
#include <unistd.h>

#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"

namespace zq {

namespace {

constexpr char CTRL_Z = 26;
constexpr int TAB_BLANKS = 8;

// Returns the negated program error for an OS error; 5 stands in when the number comes out as 0,
// so a failure cannot look like READ_LINE_EMPTY.
int osError(int err)
{
    setOsError(err);
    const int e = getLastZqError();
    return -(e != 0 ? e : 5);
}

// A line whose text (blanks after it ignored) ends in "!:" goes on with the
// next physical line right after the ":".
bool continues(std::string& line)
{
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ')
        --end;
    if (end >= 2 && line[end - 2] == '!' && line[end - 1] == ':') {
        line.resize(end);
        return true;
    }
    return false;
}

} // namespace

int readSourceLine(int fd, std::string& line, int maxLength)
{
    line.clear();
    char chunk[SOURCE_CHUNK_BYTES];
    bool anyByte = false;
    bool tooLong = false;
    for (;;) {
        ssize_t got;
        do
            got = ::read(fd, chunk, sizeof chunk);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return osError(errno);
        if (got == 0)
            break; // end of file ends the line
        anyByte = true;
        ssize_t used = 0;
        bool ended = false;
        while (used < got && !ended) {
            const char c = chunk[used++];
            switch (c) {
            case '\0':
            case '\r':
                break;
            case '\n':
            case CTRL_Z:
                // An overlong line ends at its next line feed without a look for "!:".
                if (c == '\n' && !tooLong && continues(line))
                    break;
                ended = true;
                break;
            case '\t':
                for (int i = 0; i < TAB_BLANKS && static_cast<int>(line.size()) < maxLength; ++i)
                    line.push_back(' ');
                break;
            default:
                if (static_cast<int>(line.size()) >= maxLength)
                    tooLong = true;
                else
                    line.push_back(c);
                break;
            }
        }
        if (ended) {
            // The next call starts right after this line.
            if (used < got && ::lseek(fd, static_cast<off_t>(used - got), SEEK_CUR) < 0)
                return osError(errno);
            break;
        }
    }
    if (tooLong) {
        line.clear();
        return -ERR_LINE_TOO_LONG;
    }
    // The unsigned cast keeps trailing bytes from 128 up, which would compare as negative where
    // char is signed.
    while (!line.empty() && static_cast<unsigned char>(line.back()) < '!')
        line.pop_back();
    if (!anyByte)
        return READ_LINE_END;
    return line.empty() ? READ_LINE_EMPTY : READ_LINE_TEXT;
}

} // namespace zq
