// Outside text and program files read for their lines: the same bytes go
// through the procedure/source line reader and through the reader of
// program-file source lines (every kind, the oldest one included). Neither
// may crash, hang or hand out a line that breaks its limits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "zqs/compiler/procfile.h"
#include "zqs/compiler/progfile.h"
#include "zqs/server/listcmd.h"
#include "zqs/shared/errnums.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void readLines(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("zqproc", 0);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  // Every call takes at least one byte until the end: size + 1 calls at most.
  for (std::size_t calls = 0;; ++calls) {
    check(calls <= size + 1);
    std::string line;
    const int r = zq::readSourceLine(fd, line);
    if (r == zq::READ_LINE_END) break;
    check(r == zq::READ_LINE_TEXT || r == zq::READ_LINE_EMPTY || r == -zq::ERR_LINE_TOO_LONG);
    check(static_cast<int>(line.size()) <= zq::SOURCE_LINE_MAX);
    if (r == zq::READ_LINE_TEXT) check(!line.empty() && static_cast<unsigned char>(line.back()) >= '!');
    if (r != zq::READ_LINE_TEXT) check(line.empty());
  }
  ::close(fd);
}

void readProgramLines(const std::uint8_t* data, std::size_t size) {
  std::vector<zq::StoredSourceLine> lines;
  if (zq::readProgramSourceLines(data, size, lines) != 0) return;
  int previous = 0;
  for (const zq::StoredSourceLine& l : lines) {
    check(l.number > previous && l.number <= 99999);
    previous = l.number;
    char out[zq::LIST_LINE_BUFFER];
    const int n = zq::formatProgramLine(l.record.data(), static_cast<int>(l.record.size()), l.number, out, sizeof out);
    check(n >= -zq::ERR_LINE_TOO_LONG && n < static_cast<int>(sizeof out));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readLines(data, size);
  readProgramLines(data, size);
  return 0;
}
