// The I/O statements (codes 16-31): the I/O specification of the clause
// (channel, USING, options), the channel choice and checks, and the
// statements themselves. The executor reaches them through its
// ioStatement hook.
#pragma once

#include <cstdint>
#include <vector>

namespace zq {

struct ufcb;

// What a clause's statement part says besides its I/O list.
struct IoSpecification {
    bool hasChannel = false;
    int channelValue = -1;       // index among the I/O specification values
    int specValues = 0;          // values of the I/O specification on the operand stack
    std::vector<int> valueGroups; // group code of each spec value, in order
    std::vector<int> optionGroups; // groups without a value (OPEN and CLOSE options ...)
    std::vector<std::uint16_t> printCodes; // the PRINT list (group 20)
    bool hasUsing = false, hasFields = false, hasBorder = false;
    int restoreLine = -1;        // operand of the statement byte
    int usingLine = -1;          // USING a FORM line: its line index
    int usingValue = -1;         // USING a form string: index among the I/O specification values
    bool eofClause = false;      // the statement carries an EOF error clause
    int partLength = 0;          // bytes of the statement part, statement byte to final byte
};

// Reads the statement part at the statement byte: 0, or 9309 for a part
// that cannot be walked.
int parseIoSpecification(const std::uint8_t* statement, IoSpecification& spec);

// Looks up the channel a statement names: 0 with the block, or 706 (a
// reserved or invalid number), 704 (not open). Channels 250 and 255 open on
// first use.
int ioChannel(int number, int statementCode, ufcb*& u);
// The channel PRINT without a number writes to (253 when open, unless it is
// a window that does not fit inside the console, else the console window of
// the current file chain); null when there is none.
ufcb* chooseOutputWindow();

// The executor's hook: the clause's values are on the operand stack. The
// channel used gets its failure status (ufstatus).
int executeIoStatement(const std::uint8_t* statement, int code);
int runIoStatement(const std::uint8_t* statement, int code);
// The channel the last I/O statement used (null: none), for error reports.
ufcb* currentIoChannel();

// READ without a channel: one DATA item per scalar and per array element,
// in order. 0, 54 past the last item, 58 a string too long, 2 a number
// that does not convert. itemsRead counts the items stored.
struct DictEntry;
int readDataStatement(DictEntry* const* targets, int count, int& itemsRead);
// RESTORE without a channel: the next READ starts at the line (a line
// index; negative: the program's first line).
void restoreData(int lineIndex);

// Sets the executor's I/O hook and the channel-close flush of pending lines.
void installIoStatements();

} // namespace zq
