/*
 * Drives the program-image code from both ends: small programs are compiled into a PCB and encoded
 * to bytes, and the bytes are then compared with literal tables or decoded into a second PCB. Two
 * layouts are encoded, a big-endian current one and a little-endian legacy one; a third, the
 * oldest, is derived here from legacy bytes and read for its source lines. Loaded and original
 * blocks are compared through text snapshots, so differing pointers do not matter. Decoding needs
 * a block that holds no program, and the refusal tests expect a failed load to leave it that way.
 */
#include "zqs/compiler/progfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/lines.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/errnums.h"

namespace zq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns void because gtest's ASSERT macros leave a function with a plain return. That return
// ends just this helper, so after a failed line the calling test still runs on with a partly
// filled block.
void compileAll(PCB& pc, std::initializer_list<const char*> lines) {
  ASSERT_EQ(allocatePCBTables(pc, 20, 50), 0);
  for (const char* l : lines) {
    LineResult r;
    ASSERT_EQ(compileLine(pc, l, r), 0) << l << " at " << r.errorOffset;
  }
}

// Uses EXPECT because the function returns a value, where ASSERT would not compile. A failed
// encode is reported here and the caller goes on with whatever b holds.
Bytes image(const PCB& pc, ProgramLayout layout, bool withoutSource = false) {
  Bytes b;
  EXPECT_EQ(encodeProgramImage(pc, layout, withoutSource, b), 0);
  return b;
}

// The state a refused load must leave: no lines, no dictionary entries, no line table. Other
// fields are not looked at, so flags set before the load do not count against it.
bool empty(const PCB& pc) { return pc.m_lineCount == 0 && pc.dictcnt == 0 && !pc.lineptr; }

// What survives a save and load, line by line and entry by entry.
struct Snapshot {
  std::vector<std::string> lines;
  std::vector<std::string> entries;
};

// Two blocks match when their texts match. withSource is off where the source may differ, as after
// saving without it; fullEntries is off for legacy comparisons, which leave out the declaration
// flags, the declared type and the declared dimensions.
Snapshot snapshot(const PCB& pc, bool withSource, bool fullEntries) {
  Snapshot s;
  int steps = 0;
  // Follows the nextLine links instead of the table order, so the chain itself is compared too. A
  // negative index ends it. The step count stops a chain that loops after m_lineCount lines, so a
  // bad load shows up as a difference and not as a hang.
  for (int i = firstLineIndex(pc); i >= 0 && ++steps <= pc.m_lineCount; i = pc.lineptr[i].nextLine) {
    // The table index goes into the text, so lines must come back in the same slots.
    // LINE_PROCESSED is masked out and a difference in that bit alone does not count. The code
    // length is the byte just before codePointer.
    const LineEntry& le = pc.lineptr[i];
    std::string line = std::to_string(i) + ":" + std::to_string(le.lineNumber()) + " f" +
                       std::to_string(le.flags() & ~LINE_PROCESSED) + " " +
                       disassembleLine(le.codePointer, le.codePointer[-1]);
    if (withSource) {
      // The record length lies in the two bytes before the text and counts itself: a length of 18
      // means 16 bytes of text. It is copied with memcpy because the address need not be aligned
      // for a 16-bit read.
      std::uint16_t rl;
      std::memcpy(&rl, le.lineSourcePointer - 2, 2);
      line += " src" + std::string(le.lineSourcePointer, rl - 2u);
    }
    s.lines.push_back(line);
  }
  // Entry numbers start at DICTIONARY_OFFSET, not at 0. An unused number still yields a "-", which
  // keeps the later entries in place, so an entry that moved to another number is noticed.
  for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt; ++n) {
    const DictEntry* e = pc.dictEntryPointer[n];
    if (!e) { s.entries.push_back("-"); continue; }
    const unsigned char* name = pc.dictNamePointer[n];
    // Names are stored with their length in the first byte and no terminator is relied on; an
    // entry without a name gives an empty text.
    std::string t = name ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : "";
    t += " t" + std::to_string(e->type) + " n" + std::to_string(e->declMaxLen) + "/" + std::to_string(e->curMaxLen);
    for (int d = 0; d < e->dimensions(); ++d) t += " d" + std::to_string(e->curDims[d]);
    if (fullEntries) {
      t += " f" + std::to_string(e->declFlags) + " dt" + std::to_string(e->declType);
      // The DECL_DIMS bits of declType give the number of declared dimensions, which may be
      // compared separately from the current ones above.
      for (int d = 0; d < (e->declType & DECL_DIMS); ++d) t += " D" + std::to_string(e->declDims[d]);
    }
    if (e->isLiteral()) {
      if (e->isString()) t += " '" + std::string(const_cast<DictEntry*>(e)->stringValue()->view()) + "'";
      else t += " =" + std::to_string(e->number);
    }
    s.entries.push_back(t);
  }
  return s;
}

const std::initializer_list<const char*> SAMPLE = {
    "10 OPTION BASE 0",
    "20 DIM A$(3)*40, B(2,3), C$*300",
    "30 LET X = 1.5 : Y$ = \"hello\"",
    "40 FOR I = 1 TO 10 STEP 2",
    "50 PRINT I; X * 2, Y$ & \"!\"",
    "60 NEXT I",
    "70 IF X > 1 THEN GOSUB 200 ELSE GOTO 100",
    "80 DEF FNTWICE(V) = V * 2",
    "90 PRINT FNTWICE(X) ! remark",
    "100 DATA 1, \"two\", 3",
    "110 READ P, Q$, R",
    "120 ON ERROR GOTO 300",
    "130 MAT B = ZER",
    "140 DO WHILE X < 5",
    "150 LET X += 1",
    "160 LOOP",
    "200 RETURN",
    "300 STOP",
    "400 END",
};

// Fixes the current layout byte by byte. The areas follow one another: header 51, code 4 up to 55,
// one line entry of 14 up to 69, an empty dictionary, and source 18 up to 87. With no dictionary
// data, dictionary and source share the offset 69.
TEST(ProgramFile, CurrentHeaderBytes) {
  PCB pc;
  compileAll(pc, {"10 STOP"});
  const Bytes b = image(pc, ProgramLayout::Current);
  const Bytes header = {
      0, 0, 0, 51,  // code area offset
      0, 0, 0, 4,   // code area size: length byte and three code bytes
      12, 38, 3,    // kind, release level, 3
      0x50,         // program flags: lines stored and changed
      0, 0,         // first line's index
      0, 0, 0, 69,  // source area offset
      0, 0, 0, 18,  // source area size
      0, 0, 0, 55,  // line table offset
      0, 0, 0, 14,  // line table size
      0, 0, 0, 1,   // entries
      0, 0, 0, 69,  // dictionary offset
      0, 0, 0, 0,   // dictionary size
      0, 0, 0, 0,   // dictionary entries
      1, 24, 0, 0, 0};
  ASSERT_EQ(b.size(), 87u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 51), header);
  // In the line entry, 10 is the line number, then come code offset 1, source offset 0 and 255,
  // 255 as the end of the chain. The code offset is 1 because it points past the length byte 3.
  // The source record's 18 includes its own two length bytes.
  const Bytes rest = {3, 0, 110, 64,                                   // code
                      0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 0, 255, 255,   // line table
                      0, 18, 0, '0', '0', '0', '1', '0', 1, 46, 5, 4, 'S', 'T', 'O', 'P', 0, 0};
  EXPECT_EQ(Bytes(b.begin() + 51, b.end()), rest);
}

// The legacy header gives sizes where the current one has offsets, so positions come from adding
// up: header 32, code up to 36, one line entry up to 50, source up to 68. Numbers are
// little-endian.
TEST(ProgramFile, LegacyHeaderBytes) {
  PCB pc;
  compileAll(pc, {"10 STOP"});
  const Bytes b = image(pc, ProgramLayout::Legacy);
  const Bytes header = {
      4, 0, 0, 0,    // code area size
      18, 0, 0, 0,   // source area size
      10, 37, 3,     // kind, release level, 3
      0x50,          // program flags
      1, 24, 0, 0,   // BASE, PRTZO, COLLATE, INVP | RETAIN << 1
      0, 0, 0, 0,    // dictionary data size
      32, 0, 0, 0,   // header size, unused
      0, 0,          // dictionary entries
      1, 0,          // line-table entries
      0, 0, 0, 0};   // first line, 0
  ASSERT_EQ(b.size(), 68u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 32), header);
  // Little-endian entry with source before code offset.
  const Bytes entry = {10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 255, 255};
  EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 50), entry);
}

TEST(ProgramFile, RoundTripKeepsLinesAndDictionary) {
  PCB pc;
  compileAll(pc, SAMPLE);
  const Snapshot before = snapshot(pc, true, true);
  // Makes sure the snapshot holds the whole program; otherwise two equally short snapshots would
  // pass the comparisons below.
  ASSERT_EQ(before.lines.size(), SAMPLE.size());
  const Bytes b = image(pc, ProgramLayout::Current);
  PCB loaded;
  // Starts as true so that the false seen afterwards must have been written by the decoder.
  bool checked = true;
  ASSERT_EQ(decodeProgramImage(b.data(), b.size(), loaded, &checked), 0);
  EXPECT_FALSE(checked);
  const Snapshot after = snapshot(loaded, true, true);
  EXPECT_EQ(after.lines, before.lines);
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(loaded.arrayBase, pc.arrayBase);
  // Saving the loaded program gives the same file again, but for the
  // flags that send it through the program check once more.
  Bytes again = image(loaded, ProgramLayout::Current);
  ASSERT_EQ(again.size(), b.size());
  EXPECT_EQ(again[11], (b[11] & ~PROGFLAG_CHECKED) | PCB0_LINES_CHANGED | PCB0_LABELS);
  // With the flag byte put back, the comparison covers the remaining bytes exactly.
  again[11] = b[11];
  EXPECT_EQ(again, b);
  // And the loaded program takes further lines in order.
  LineResult r;
  ASSERT_EQ(compileLine(loaded, "55 PRINT \"more\"", r), 0);
  // A bare number deletes that line, so one line added and one removed leave the count at
  // SAMPLE.size().
  ASSERT_EQ(compileLine(loaded, "30", r), 0);
  Snapshot more = snapshot(loaded, false, false);
  ASSERT_EQ(more.lines.size(), SAMPLE.size());
  // The chain now runs 10, 20, 40, 50, 55, which puts the new line at position 4. It was compiled
  // last, so this shows that it was linked in by number and not appended.
  EXPECT_NE(more.lines[4].find(":55 "), std::string::npos) << more.lines[4];
  loaded.freeTables();
  pc.freeTables();
}

TEST(ProgramFile, LegacyRoundTripKeepsLinesAndValues) {
  PCB pc;
  compileAll(pc, SAMPLE);
  const Snapshot before = snapshot(pc, true, false);
  const Bytes b = image(pc, ProgramLayout::Legacy);
  PCB loaded;
  ASSERT_EQ(decodeProgramImage(b.data(), b.size(), loaded), 0);
  const Snapshot after = snapshot(loaded, true, false);
  EXPECT_EQ(after.lines, before.lines);
  EXPECT_EQ(after.entries, before.entries);
  pc.freeTables();
  loaded.freeTables();
}

TEST(ProgramFile, WithoutSourceKeepsCodeAndNumbers) {
  PCB pc;
  compileAll(pc, {"10 LET A = 1", "20 PRINT A"});
  const Bytes b = image(pc, ProgramLayout::Current, true);
  EXPECT_EQ(b[11] & PROGFLAG_NO_SOURCE, PROGFLAG_NO_SOURCE);
  // The OR of the four size bytes is 0 just when each of them is 0.
  EXPECT_EQ(b[18] | b[19] | b[20] | b[21], 0); // source size 0
  PCB loaded;
  ASSERT_EQ(decodeProgramImage(b.data(), b.size(), loaded), 0);
  EXPECT_EQ(snapshot(loaded, false, true).lines, snapshot(pc, false, true).lines);
  const int i = findLineIndex(loaded, 20);
  ASSERT_GE(i, 0);
  // The loaded line still has a source text that carries its number. It has the shape of a stored
  // record: one leading byte, skipped by the + 1, then five digits.
  EXPECT_EQ(std::string(loaded.line(i).lineSourcePointer + 1, 5), "00020");
  pc.freeTables();
  loaded.freeTables();
}

TEST(ProgramFile, LegacyLimitsRefuseBeforeWriting) {
  PCB pc;
  compileAll(pc, {"10 DIM A$*32768", "20 PRINT A$"});
  // The length as the program check leaves it.
  DictEntry* a = pc.dictEntryPointer[DICTIONARY_OFFSET];
  ASSERT_TRUE(a && a->isString());
  a->declMaxLen = a->curMaxLen = 32768;
  Bytes b;
  // 32768 is one more than the legacy layout takes, while the current layout accepts it. The
  // refusal must come before any output, hence the check that b stays empty; 32767 below is the
  // largest length that passes.
  EXPECT_EQ(encodeProgramImage(pc, ProgramLayout::Legacy, false, b), ERR_LEGACY_LIMITS);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(encodeProgramImage(pc, ProgramLayout::Current, false, b), 0);
  a->declMaxLen = a->curMaxLen = 32767;
  EXPECT_EQ(encodeProgramImage(pc, ProgramLayout::Legacy, false, b), 0);
  pc.freeTables();
}

// Offsets of the areas of a current image, for the damage table below.
std::uint32_t be32(const Bytes& b, int at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// The shifts run 24, 16, 8, 0, so 5000 is stored as 0, 0, 19, 136.
void putBe32(Bytes& b, int at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(ProgramFile, DamagedImagesAreRefusedAndLeaveTheBlockEmpty) {
  PCB pc;
  compileAll(pc, {"10 LET A = 1", "20 PRINT A; \"x\"", "30 GOTO 10"});
  const Bytes good = image(pc, ProgramLayout::Current);
  // The area offsets are taken from the header, at 22, 34 and 14, because they move with the
  // length of the sample program. Within the table an entry has 14 bytes: number at 0, code offset
  // at 4, source offset at 8, next index at 12.
  const int table = static_cast<int>(be32(good, 22));
  const int dict = static_cast<int>(be32(good, 34));
  const int source = static_cast<int>(be32(good, 14));
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int error;
  } cases[] = {
      {"kind 11", [](Bytes& b) { b[8] = 11; }, 4122},
      {"release level", [](Bytes& b) { b[9] = 37; }, 2240},
      {"next index points back", [&](Bytes& b) { b[table + 14 + 12] = 0; b[table + 14 + 13] = 0; }, 9309},
      {"next index beyond table", [&](Bytes& b) { b[table + 12] = 0; b[table + 13] = 9; }, 9309},
      {"first line beyond table", [](Bytes& b) { b[13] = 7; }, 9309},
      {"code offset beyond area", [&](Bytes& b) { putBe32(b, table + 4, 5000); }, 9309},
      {"code length runs past area", [&](Bytes& b) { b[51] = 250; }, 9309},
      {"code not clause code", [&](Bytes& b) { b[51] = 1; b[52] = 0x3F; }, 9309},
      {"line numbers out of order", [&](Bytes& b) { b[table + 3] = 50; }, 9309},
      {"dictionary present byte 2", [&](Bytes& b) { b[dict] = 2; }, 9309},
      {"dictionary count too high", [](Bytes& b) { b[45] += 1; }, 9309},
      {"dictionary size too large", [&](Bytes& b) { putBe32(b, 38, 1u << 30); }, 9309},
      {"source record too long", [&](Bytes& b) { b[source] = 0x7F; }, 9309},
      {"source record too short", [&](Bytes& b) { b[source] = 0; b[source + 1] = 3; }, 9309},
      {"line table size mismatch", [](Bytes& b) { b[29] += 1; }, 9309},
      {"line count huge", [](Bytes& b) { putBe32(b, 30, 0x7FFFFFFF); putBe32(b, 26, 0xFFFFFFF2); }, 9309},
  };
  // Each case damages a fresh copy, so one change is tested at a time. In the last one the numbers
  // agree on purpose: 0x7FFFFFFF entries of 14 bytes, cut to 32 bits, give 0xFFFFFFF2, the table
  // size written with it. A check done in 32-bit arithmetic would let that pair through.
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    PCB loaded;
    EXPECT_EQ(decodeProgramImage(b.data(), b.size(), loaded), c.error) << c.what;
    EXPECT_TRUE(empty(loaded)) << c.what;
  }
  // Every truncation is refused.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The lengths run from 0 to one byte short of the full image, so cuts inside the header are
    // covered as well as cuts inside the areas.
    PCB loaded;
    EXPECT_EQ(decodeProgramImage(good.data(), n, loaded), 9309) << n;
    EXPECT_TRUE(empty(loaded));
  }
  pc.freeTables();
}

TEST(ProgramFile, LibraryLoadNeedsACheckedProgram) {
  PCB pc;
  compileAll(pc, {"10 DEF LIBRARY FNA(X) = X + 1"});
  Bytes b = image(pc, ProgramLayout::Current);
  ASSERT_EQ(b[11] & PROGFLAG_CHECKED, 0);
  PCB lib;
  // The last argument, 1, asks for a library load. The image decodes to a refusal because
  // compiling alone does not set PROGFLAG_CHECKED.
  EXPECT_EQ(decodeProgramImage(b.data(), b.size(), lib, nullptr, 1), ERR_LIBRARY_NOT_EXECUTABLE);
  EXPECT_TRUE(empty(lib));
  // Setting the bit in the image stands in for a program check; nothing else changes, so the flag
  // alone decides between refusal and loading.
  b[11] |= PROGFLAG_CHECKED;
  bool checked = false;
  ASSERT_EQ(decodeProgramImage(b.data(), b.size(), lib, &checked, 1), 0);
  EXPECT_TRUE(checked);
  // The image has one line; the line limit after a library load is that count plus 210 plus 10.
  EXPECT_EQ(lib.lineLimit, 1 + 210 + 10);
  // Loaded code is checked again before it runs.
  EXPECT_EQ(lib.flags[0] & PCB0_FULLY_CHECKED, 0);
  pc.freeTables();
  lib.freeTables();
}

TEST(ProgramFile, LegacyLineTableMustDivideEvenly) {
  PCB pc;
  compileAll(pc, {"10 LET A = 1", "20 STOP"});
  Bytes b = image(pc, ProgramLayout::Legacy);
  b.push_back(0); // one byte more for the line table
  PCB loaded;
  // The extra byte is appended while the sizes in the header stay as they were. The same block is
  // used again below, which works because the refusal left it empty.
  EXPECT_EQ(decodeProgramImage(b.data(), b.size(), loaded), 9309);
  b.pop_back();
  EXPECT_EQ(decodeProgramImage(b.data(), b.size(), loaded), 0);
  pc.freeTables();
  loaded.freeTables();
}

TEST(ProgramFile, LoadNeedsAnEmptyBlock) {
  PCB pc;
  compileAll(pc, {"10 STOP"});
  const Bytes b = image(pc, ProgramLayout::Current);
  EXPECT_EQ(decodeProgramImage(b.data(), b.size(), pc), 9999);
  EXPECT_EQ(checkProgramFileKind(b.data(), b.size()), 0);
  Bytes k = b;
  // Kind 13 is treated differently by the two functions: checkProgramFileKind() refuses it with
  // 4122, while decodeProgramImage() loads it.
  k[8] = 13;
  EXPECT_EQ(checkProgramFileKind(k.data(), k.size()), 4122);
  PCB loaded;
  EXPECT_EQ(decodeProgramImage(k.data(), k.size(), loaded), 0);
  pc.freeTables();
  loaded.freeTables();
}

TEST(ProgramFile, FilesOnDisk) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("zq_progfile_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "PROG.ZQ").string();
  PCB pc;
  compileAll(pc, SAMPLE);
  PCB missing;
  EXPECT_EQ(readProgramFile(path.c_str(), missing), 4152);
  ASSERT_EQ(writeProgramFile(pc, path.c_str(), ProgramLayout::Current), 0);
  // The last argument, false, forbids replacing: the file now exists, so the answer is 4150. The
  // calls that leave it out replace the file.
  EXPECT_EQ(writeProgramFile(pc, path.c_str(), ProgramLayout::Current, false, false), 4150);
  PCB loaded;
  ASSERT_EQ(readProgramFile(path.c_str(), loaded), 0);
  EXPECT_EQ(snapshot(loaded, true, true).lines, snapshot(pc, true, true).lines);
  // Replacing leaves the new program and no work file behind.
  ASSERT_EQ(writeProgramFile(pc, path.c_str(), ProgramLayout::Legacy), 0);
  int files = 0;
  // The wanted file counts 1 and anything else 100, so the sum is 1 just when PROG.ZQ is there and
  // nothing is beside it.
  for (const auto& f : fs::directory_iterator(dir)) files += f.path().filename() == "PROG.ZQ" ? 1 : 100;
  EXPECT_EQ(files, 1);
  PCB legacy;
  ASSERT_EQ(readProgramFile(path.c_str(), legacy), 0);
  EXPECT_EQ(snapshot(legacy, true, false).lines, snapshot(pc, true, false).lines);
  legacy.freeTables();
  // The directory "none" was not created, so the write must report an error; which one is left
  // open.
  EXPECT_NE(writeProgramFile(pc, (dir / "none" / "X.ZQ").string().c_str(), ProgramLayout::Current), 0);
  // A file cut short is corrupt.
  fs::resize_file(path, fs::file_size(path) - 3);
  PCB cut;
  EXPECT_EQ(readProgramFile(path.c_str(), cut), 9309);
  EXPECT_TRUE(empty(cut));
  fs::remove_all(dir);
  pc.freeTables();
  loaded.freeTables();
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST(ProgramFile, RetainProgramIsNotLoadedWhereItWouldBeReleased) {
  PCB retained;
  compileAll(retained, {"10 OPTION RETAIN", "20 LET X = 1"});
  // This field supplies the header's last byte, checked at offset 50 below, and loading puts it
  // back into the same field.
  retained.reserved = 1;
  const Bytes b = image(retained, ProgramLayout::Current);
  ASSERT_GT(b.size(), 50u);
  EXPECT_EQ(b[50], 1);  // the RETAIN option byte

  PCB released;
  // The flag is set before the load because the decoder compares it with the RETAIN byte of the
  // image. It does not make the block count as occupied.
  released.flags[2] = PCB2_RELEASE_IDLE;
  EXPECT_EQ(decodeProgramImage(b.data(), b.size(), released), ERR_RETAIN_RELEASE);
  EXPECT_TRUE(empty(released));

  PCB plain;
  EXPECT_EQ(decodeProgramImage(b.data(), b.size(), plain), 0);
  EXPECT_EQ(plain.reserved, 1);
  // A program without RETAIN goes anywhere.
  PCB other;
  compileAll(other, {"20 LET X = 1"});
  const Bytes o = image(other, ProgramLayout::Current);
  PCB released2;
  released2.flags[2] = PCB2_RELEASE_IDLE;
  EXPECT_EQ(decodeProgramImage(o.data(), o.size(), released2), 0);
}

TEST(ProgramFile, SavedWithoutSourceIsMarkedAfterLoading) {
  PCB pc;
  compileAll(pc, {"10 LET X = 1"});
  const Bytes b = image(pc, ProgramLayout::Current, true);
  PCB loaded;
  ASSERT_EQ(decodeProgramImage(b.data(), b.size(), loaded), 0);
  // The mark comes from the image: the same program saved with its source, further down, loads
  // without it.
  EXPECT_TRUE(loaded.flags[1] & PCB1_NO_SOURCE);
  const Bytes s = image(pc, ProgramLayout::Current, false);
  PCB withSource;
  ASSERT_EQ(decodeProgramImage(s.data(), s.size(), withSource), 0);
  EXPECT_FALSE(withSource.flags[1] & PCB1_NO_SOURCE);
}

// The oldest layout from a legacy image: same header and areas, 10-byte
// line entries (line number over the flag byte, 16-bit offsets).
Bytes oldestFrom(const Bytes& legacy) {
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(legacy[at] | legacy[at + 1] << 8 | legacy[at + 2] << 16 |
                                      static_cast<std::uint32_t>(legacy[at + 3]) << 24);
  };
  auto le16 = [&](std::size_t at) { return static_cast<std::uint32_t>(legacy[at] | legacy[at + 1] << 8); };
  const std::size_t codeOffset = le16(20), codeSize = le32(0), count = le16(26);
  const std::size_t table = codeOffset + codeSize;
  Bytes out(legacy.begin(), legacy.begin() + static_cast<std::ptrdiff_t>(table));
  out[8] = PROGRAM_KIND_OLDEST;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = table + i * 14;
    const std::uint32_t word = le32(e);
    const std::uint32_t rotated = (word & 0xFFFFFF) << 8 | word >> 24;
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(rotated >> (8 * b)));
    // Takes source offset, code offset and next index in turn. The next index has two bytes in the
    // legacy entry too, so a 32-bit read there would run into the following entry.
    for (std::size_t at : {e + 4, e + 8, e + 12}) {
      const std::uint32_t v = at == e + 12 ? le16(at) : le32(at);
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  out.insert(out.end(), legacy.begin() + static_cast<std::ptrdiff_t>(table + count * 14), legacy.end());
  return out;
}

TEST(ProgramFile, SourceLinesOfEveryKind) {
  PCB pc;
  compileAll(pc, {"10 LET X = 1", "20 PRINT X ! a remark", "30 GOTO 10"});
  const Bytes current = image(pc, ProgramLayout::Current);
  const Bytes legacy = image(pc, ProgramLayout::Legacy);
  const Bytes oldest = oldestFrom(legacy);
  std::vector<StoredSourceLine> a, b, c;
  ASSERT_EQ(readProgramSourceLines(current.data(), current.size(), a), 0);
  ASSERT_EQ(readProgramSourceLines(legacy.data(), legacy.size(), b), 0);
  ASSERT_EQ(readProgramSourceLines(oldest.data(), oldest.size(), c), 0);
  ASSERT_EQ(a.size(), 3u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].number, b[i].number);
    EXPECT_EQ(a[i].record, b[i].record);
    EXPECT_EQ(a[i].number, c[i].number);
    EXPECT_EQ(a[i].record, c[i].record);
  }
  // The loop compares the layouts with each other; this pins the number itself, which would be
  // wrong if the rotated word were read unrotated.
  EXPECT_EQ(c[2].number, 30);
  // The image loader itself does not take the oldest layout.
  PCB refused;
  EXPECT_EQ(decodeProgramImage(oldest.data(), oldest.size(), refused), ERR_INVALID_FILE_TYPE);

  // Saved without source: nothing to read.
  const Bytes object = image(pc, ProgramLayout::Current, true);
  EXPECT_EQ(readProgramSourceLines(object.data(), object.size(), a), ERR_NO_SOURCE_IN_FILE);
}

TEST(ProgramFile, DamagedOldestFilesAreRefused) {
  PCB pc;
  compileAll(pc, {"10 LET X = 1", "20 PRINT X", "30 GOTO 10"});
  const Bytes oldest = oldestFrom(image(pc, ProgramLayout::Legacy));
  std::vector<StoredSourceLine> lines;
  // Every truncation fails cleanly.
  for (std::size_t n = 0; n < oldest.size(); ++n) {
    // The cut copy has exactly n bytes of its own. Any error will do here, since the answer may
    // depend on where the cut falls.
    Bytes cut(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(readProgramSourceLines(cut.data(), cut.size(), lines), 0) << n;
  }
  // Header size plus code size gives the start of the line table, the same sum oldestFrom() uses.
  const std::size_t table = (oldest[20] | oldest[21] << 8) +
                            static_cast<std::size_t>(oldest[0] | oldest[1] << 8 | oldest[2] << 16);
  // A line chain that loops back.
  Bytes loop = oldest;
  // The third entry starts at 2 * 10 and its next index lies at bytes 8 and 9. Index 0 there makes
  // the chain 0, 1, 2, 0, which would not end by itself.
  loop[table + 2 * 10 + 8] = 0;
  loop[table + 2 * 10 + 9] = 0;
  EXPECT_EQ(readProgramSourceLines(loop.data(), loop.size(), lines), ERR_CORRUPT_PROGRAM_FILE);
  // A source offset past its area.
  Bytes far = oldest;
  // Bytes 4 and 5 are the first entry's source offset; it becomes 0x7FFF, 32767, far beyond the
  // source of three short lines.
  far[table + 4] = 0xFF;
  far[table + 5] = 0x7F;
  EXPECT_EQ(readProgramSourceLines(far.data(), far.size(), lines), ERR_CORRUPT_PROGRAM_FILE);
  Bytes level = oldest;
  // The level that is accepted goes with the kind: this file carries 37 from the legacy header,
  // which a current image is refused for.
  level[9] = 29;
  EXPECT_EQ(readProgramSourceLines(level.data(), level.size(), lines), ERR_RELEASE_LEVEL);
}

}  // namespace
}  // namespace zq
