/*
 * Runs help on the console window: it finds a topic, draws it page by page and moves between
 * topics as keys arrive. runViewer looks up the reference and then calls textView once per topic;
 * textView and relatedList have their own draw-and-read loops and answer with a Step that says
 * what to draw next. The open help file and the topic history live in one Viewer for the whole
 * process, so a later call goes on with the file and topics of the earlier one. Command mode, the
 * help function and the help key reach the same loop through the functions that installHelpViewer
 * registers.
 */
#include "zqs/server/helpviewer.h"

#include "zqs/exec/exec.h"
#include "zqs/exec/strfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/files/channels_window.h"
#include "zqs/link/attrlist.h"
#include "zqs/link/remote.h"
#include "zqs/link/statusline.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/session.h"
#include "zqs/server/cmdmode.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/helpfile.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zq {
namespace {

constexpr int TEXT_ROWS = 23;
// The list's heading takes row 0, so its entries fill rows 1 to 21, while a topic's text uses rows
// 0 to 22.
constexpr int LIST_ROWS = 21;
constexpr int HISTORY_SLOTS = 6;
constexpr int SCREEN_CLEAR = 161;
constexpr int SCREEN_TEXT_ATTRIBUTE = 321;

// Terminator codes of the viewer's line input.
bool isUp(int k) { return k == 5 || k == 102 || k == 124; }
bool isDown(int k) { return k == 6 || k == 104 || k == 125; }
bool isPageUp(int k) { return k == 7 || k == 90; }
bool isPageDown(int k) { return k == 8 || k == 91; }
constexpr int KEY_HOME = 122, KEY_END = 123, KEY_BACK = 2, KEY_LEAVE = 99;
bool isHelp(int k) { return k == 1 || k == 100; }

// One topic in the history with the place the reader had reached, so going back shows it where it
// was left. The path is kept because the history can span several help files, and reopenCurrent
// needs it to open the right one again.
struct Slot {
    std::string path;
    HelpTopic topic;
    int position = 0;      // first text line shown
    int listPosition = -1; // the related list's first entry shown, -1 not in the list
    // Index into the whole related list, not into the page shown; relatedList derives the page
    // from it.
    int selection = 0;
};

struct Viewer {
    HelpFile file;
    std::vector<Slot> history; // back() is the current topic
};

Viewer& viewer()
{
    static Viewer v;
    return v;
}

// Returns a copy, so the caller's attribute stays as it was even if the fallback record changes
// while the viewer is open.
AttributeEntry attributeNamed(const char* name, const AttributeEntry& fallback)
{
    AttributeEntry entry;
    return server::lookupNamedAttribute(name, entry) == 0 ? entry : fallback;
}

// The reference points into the console's control block when there is one, so take a copy if it
// has to outlive that block.
const AttributeEntry& consoleAttribute()
{
    static AttributeEntry none;
    const ufcb* console = currentFileChain().head;
    return console ? console->ufattr : none;
}

int consoleColumns()
{
    const ufcb* console = currentFileChain().head;
    return console && console->ufcols >= 1 ? static_cast<int>(console->ufcols) : 80;
}

// Sends one screen request for the console. What value and value2 mean depends on the operation:
// writeRow passes a text length in the first, clearWindow a packed corner in the second.
void screen(int operation, int row, int column, std::int32_t value, std::int32_t value2, const AttributeEntry* attribute,
            const std::string* text)
{
    server::ScreenArgs args;
    args.operation = operation;
    args.row = static_cast<float>(row);
    args.column = static_cast<float>(column);
    args.length = value;
    args.flags = value2;
    if (text)
        args.data = server::ByteView(reinterpret_cast<const std::uint8_t*>(text->c_str()), text->size() + 1);
    ufcb* console = currentFileChain().head;
    // Without an attribute of its own the request takes the console's, and none at all when there
    // is no console.
    args.attribute = attribute ? attribute : console ? &console->ufattr : nullptr;
    if (!console) {
        server::screenRequest(args, nullptr);
        return;
    }
    // The request works on a block made from the console's state; applyWindowBlock then carries
    // what the request changed back into the console. Leaving that step out would let the two
    // disagree.
    WindowBlock block = windowBlockOf(*console);
    server::screenRequest(args, &block);
    applyWindowBlock(*console, block);
}

void clearWindow()
{
    const int rows = consoleRows();
    // The last row and last column are packed into one value: 24 rows and 80 columns give (23 <<
    // 8) | 79 = 5967.
    screen(SCREEN_CLEAR, rows - 1, 0, 0, ((rows - 1) << 8) | (consoleColumns() - 1), nullptr, nullptr);
}

// Text is cut at the console's width and not padded, so the callers clear the window before they
// draw.
void writeRow(int row, const std::string& text, const AttributeEntry& attribute)
{
    std::string line = text.substr(0, static_cast<std::size_t>(consoleColumns()));
    screen(SCREEN_TEXT_ATTRIBUTE, row, 0, static_cast<std::int32_t>(line.size()), 0, &attribute, &line);
}

void message(const char* text) { updateStatusLineField(SL_MESSAGE, t.defaultAttributes, text); }

// Reads one answer on the prompt row: the typed text and its terminator.
// The line input takes the whole bottom row, so the prompt is its offered
// text with the cursor after it; what follows the prompt is the answer.
int readAnswer(const std::string& prompt, std::string& typed)
{
    server::LineInputArgs args;
    args.value = 2;
    // The limit covers the prompt as well, because prompt and answer share one input buffer.
    args.maxLength = static_cast<std::int32_t>(prompt.size()) + HELP_MAX_NAME + 20;
    args.buffer = server::ByteView(reinterpret_cast<const std::uint8_t*>(prompt.data()), prompt.size());
    args.third = static_cast<std::int32_t>(prompt.size());
    WindowBlock* console = server::stubHooks().consoleWindow ? server::stubHooks().consoleWindow() : nullptr;
    std::int32_t extra = 0;
    typed.clear();
    // A failed input counts as the leave key. Both view loops end on that key, so they don't spin
    // on a console that can't be read.
    if (server::lineInput(args, console, typed, extra) != 0)
        return KEY_LEAVE;
    // The prompt is removed only when it still stands whole at the front; if the user typed over
    // part of it, all of the row's text is taken as the answer.
    if (typed.compare(0, prompt.size(), prompt) == 0)
        typed.erase(0, prompt.size());
    while (!typed.empty() && typed.front() == ' ')
        typed.erase(typed.begin());
    while (!typed.empty() && typed.back() == ' ')
        typed.pop_back();
    return extra;
}

// Opens a help file by name, trying the places the name may be found.
int openNamedFile(const std::string& name, HelpFile& file)
{
    std::vector<std::string> candidates{name};
    // A name that starts with ":" or has a drive letter gets no default-drive candidate. For other
    // names, drive 2 and "manual" give "C:\manual".
    if (!name.empty() && name[0] != ':' && !(name.size() > 1 && name[1] == ':')) {
        candidates.push_back(std::string(1, static_cast<char>('A' + getDefaultDrive())) + ":\\" + name);
    }
    candidates.push_back(":" + processPaths().exeDirectory + (processPaths().exeDirectory.empty() ||
                                                               processPaths().exeDirectory.back() == '/'
                                                               ? ""
                                                               : "/") + name);
    candidates.push_back(startupPath() + name);
    int first = 0;
    for (const std::string& candidate : candidates) {
        char qualified[PATH_BUFFER];
        char os[PATH_BUFFER];
        // A candidate that can't be turned into a system path is passed over without being
        // recorded as an error.
        if (qualifyFileName(candidate.c_str(), qualified, PATH_BUFFER) != 0 || !languageToOsName(qualified, os))
            continue;
        const int e = file.open(os);
        // A file that exists but has the wrong type ends the search too, so a later place can't
        // hide that error.
        if (e == 0 || e == ERR_INVALID_FILE_TYPE)
            return e;
        // The first failure is the one reported, since the earliest candidate is closest to the
        // name as given.
        if (first == 0)
            first = e;
    }
    return first != 0 ? first : ERR_FILE_NOT_FOUND;
}

// Positions the viewer on the topic of a reference: 0 or the error.
int findHelpTopic(std::string_view reference)
{
    HelpReference ref;
    if (int e = parseHelpReference(reference, ref); e != 0)
        return e;
    Viewer& v = viewer();
    std::string fileName = ref.file;
    // With no file named and none open, the topic text is parsed again behind a comma, so "manual"
    // becomes ",manual" and names the file. The same text is still the topic looked up in that
    // file.
    if (fileName.empty() && !v.file.isOpen()) {
        HelpReference asFile;
        parseHelpReference("," + ref.topic, asFile);
        fileName = asFile.file;
    }
    if (!fileName.empty()) {
        // File and topic are held in locals until both lookups succeed, so a bad reference leaves
        // the open file and the history untouched.
        HelpFile opened;
        if (int e = openNamedFile(fileName, opened); e != 0)
            return e;
        HelpTopic topic;
        if (int e = opened.findTopic(ref.topic, topic); e != 0)
            return e;
        v.file = std::move(opened);
        v.history.push_back({v.file.path(), std::move(topic)});
    } else {
        HelpTopic topic;
        if (int e = v.file.findTopic(ref.topic, topic); e != 0)
            return e;
        v.history.push_back({v.file.path(), std::move(topic)});
    }
    // One topic is added per call, so dropping the oldest one is enough to get back to the limit.
    if (v.history.size() > HISTORY_SLOTS)
        v.history.erase(v.history.begin());
    return 0;
}

// Makes the file of the current slot the open one (after going back).
int reopenCurrent()
{
    Viewer& v = viewer();
    if (v.history.empty())
        return ERR_INVALID_DESCRIPTOR;
    // Going back within the same file costs no reopening.
    if (v.file.isOpen() && v.file.path() == v.history.back().path)
        return 0;
    return v.file.open(v.history.back().path);
}

// Stay means no other topic was opened, Leave ends the viewer, and Shown asks the caller to draw
// whatever is now at the back of the history.
enum class Step { Stay, Leave, Shown };

// Opens a topic by name in the current file; a message when it fails.
Step openTopicByName(const std::string& name, const char* failure)
{
    Viewer& v = viewer();
    HelpTopic topic;
    // When the name isn't found, the file's error topic for it is tried; showing that one counts
    // as success and enters the history.
    const std::string error = errorTopicName(name);
    if (v.file.findTopic(name, topic) != 0 && (error.empty() || v.file.findTopic(error, topic) != 0)) {
        message(failure);
        return Step::Stay;
    }
    // Adding or erasing here can move the slots, so a Slot reference held by the caller is invalid
    // after Shown. After Stay nothing was added and the reference still holds.
    v.history.push_back({v.file.path(), std::move(topic)});
    if (v.history.size() > HISTORY_SLOTS)
        v.history.erase(v.history.begin());
    return Step::Shown;
}

Step goBack()
{
    Viewer& v = viewer();
    // The last remaining topic isn't popped: going back from it means leaving the viewer.
    if (v.history.size() <= 1)
        return Step::Leave;
    v.history.pop_back();
    if (reopenCurrent() != 0)
        return Step::Leave;
    return Step::Shown;
}

Step relatedList(Slot& slot);

// The text view of the current topic until another topic or the end.
Step textView()
{
    Viewer& v = viewer();
    // This reference is good until the history changes, so each branch below that may change the
    // history returns unless it got Stay.
    Slot& slot = v.history.back();
    std::vector<std::string> lines;
    if (v.file.topicLines(slot.topic, lines) != 0) {
        message(" Error processing help file");
        return Step::Leave;
    }
    const int count = static_cast<int>(lines.size());
    // The highest first line that still fills the window: 50 lines give 27, and a topic of 23
    // lines or fewer gives 0.
    const int lastPage = std::max(0, count - TEXT_ROWS);
    const AttributeEntry text = attributeNamed("htext", consoleAttribute());
    for (;;) {
        slot.position = std::clamp(slot.position, 0, lastPage);
        clearWindow();
        for (int row = 0; row < TEXT_ROWS && slot.position + row < count; ++row)
            writeRow(row, lines[static_cast<std::size_t>(slot.position + row)], text);
        message(slot.position + TEXT_ROWS < count ? "Page Down for more" : "");
        // Related topics come first in the choice of prompt, then the way back, then the exit,
        // matching what F1 and F2 do in each case.
        const char* prompt = slot.topic.relatedOffset != 0 ? " Press F1 for related topics"
                             : v.history.size() > 1        ? " Press F2 for previous screen"
                                                           : " Press F2 to exit";
        std::string typed;
        const int key = readAnswer(prompt, typed);
        if (isUp(key))
            --slot.position;
        else if (isDown(key))
            ++slot.position;
        else if (isPageUp(key))
            slot.position -= TEXT_ROWS;
        else if (isPageDown(key))
            slot.position += TEXT_ROWS;
        else if (key == KEY_HOME)
            slot.position = 0;
        else if (key == KEY_END)
            slot.position = lastPage;
        else if (isHelp(key)) {
            // The slot is handed over as it is, so the selection made in the list is still there
            // the next time it opens for this topic.
            if (slot.topic.relatedOffset != 0)
                return relatedList(slot);
            if (Step s = openTopicByName("HELP", " Additional topics not available"); s != Step::Stay)
                return s;
        } else if (key == KEY_BACK)
            return goBack();
        else if (key == KEY_LEAVE)
            return Step::Leave;
        else if (!typed.empty()) {
            std::string name = typed;
            // The typed name is raised to upper case before the lookup. An empty answer with any
            // other terminator just draws the page again.
            for (char& c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (Step s = openTopicByName(name, " Topic not found"); s != Step::Stay)
                return s;
        }
    }
}

Step relatedList(Slot& slot)
{
    Viewer& v = viewer();
    std::vector<HelpRelated> entries;
    // Stay goes back through textView to runViewer, which draws the same topic's text again.
    if (v.file.relatedList(slot.topic, entries) != 0 || entries.empty()) {
        message(" Error processing help file");
        return Step::Stay;
    }
    const int count = static_cast<int>(entries.size());
    const int columns = slot.topic.twoColumns() ? 2 : 1;
    const int perPage = LIST_ROWS * columns;
    const int columnWidth = consoleColumns() / columns;
    bool names = false;
    const AttributeEntry menu = attributeNamed("hmenu", consoleAttribute());
    const AttributeEntry bar = attributeNamed("hlightbar", statusLineRecord().attributes[SL_MESSAGE]);
    const AttributeEntry text = attributeNamed("htext", consoleAttribute());
    slot.selection = std::clamp(slot.selection, 0, count - 1);
    for (;;) {
        // Pages start at multiples of perPage: with two columns (42 entries) selection 50 lies on
        // page 1, which starts at entry 42.
        const int page = slot.selection / perPage;
        slot.listPosition = page * perPage;
        clearWindow();
        writeRow(0, slot.topic.heading.empty() ? "---------- Additional Information ----------" : slot.topic.heading,
                 text);
        for (int i = 0; i < perPage && slot.listPosition + i < count; ++i) {
            const int n = slot.listPosition + i;
            std::string label = entries[static_cast<std::size_t>(n)].title;
            if (names) {
                HelpTopic target;
                // In this mode each entry shows its target record's own name; if the record can't
                // be read, the title stays.
                if (v.file.recordAt(entries[static_cast<std::size_t>(n)].recordOffset, target) == 0)
                    label = target.name;
            }
            char line[200];
            std::snprintf(line, sizeof line, "%3d. %s", n + 1, label.c_str());
            // Entries run down the first column and then the second: at 80 columns in two columns,
            // i = 25 lands on row 5, column 40.
            const int row = 1 + i % LIST_ROWS;
            const int column = (i / LIST_ROWS) * columnWidth;
            std::string shown(line);
            // One cell less than the column's width leaves a gap before the next column.
            shown = shown.substr(0, static_cast<std::size_t>(columnWidth - 1));
            screen(SCREEN_TEXT_ATTRIBUTE, row, column, static_cast<std::int32_t>(shown.size()), 0,
                   n == slot.selection ? &bar : &menu, &shown);
        }
        std::string typed;
        const int key = readAnswer(" Select a topic", typed);
        // 0 for the left column and 1 for the right. The left and right keys move by 21 entries
        // within the page, so entry 5 pairs with entry 26, and the move right is refused when no
        // entry stands there.
        const int inColumn = (slot.selection - slot.listPosition) / LIST_ROWS;
        if (isUp(key))
            slot.selection = std::max(0, slot.selection - 1);
        else if (isDown(key))
            slot.selection = std::min(count - 1, slot.selection + 1);
        else if (isPageUp(key))
            slot.selection = std::max(0, slot.selection - perPage);
        else if (isPageDown(key))
            slot.selection = std::min(count - 1, slot.selection + perPage);
        else if (key == KEY_HOME)
            slot.selection = 0;
        else if (key == KEY_END)
            slot.selection = count - 1;
        else if ((key == 3 || key == 13) && inColumn == 1)
            slot.selection -= LIST_ROWS;
        else if ((key == 4 || key == 14) && inColumn == 0 && columns == 2 && slot.selection + LIST_ROWS < count)
            slot.selection += LIST_ROWS;
        else if (key == 9)
            names = !names;
        else if (key == 10)
            continue;
        else if (isHelp(key)) {
            if (Step s = openTopicByName("HELP", " Additional topics not available"); s != Step::Stay)
                return s;
        } else if (key == KEY_BACK) {
            slot.listPosition = -1;
            return Step::Shown;
        } else if (key == KEY_LEAVE)
            return Step::Leave;
        else {
            int chosen = slot.selection;
            // A typed number wins over the highlighted entry. It must be a number from 1 to count
            // with nothing after it, so "0" and "12a" are both refused.
            if (!typed.empty()) {
                char* end = nullptr;
                const long n = std::strtol(typed.c_str(), &end, 10);
                if (*end != '\0' || n < 1 || n > count) {
                    message(" Topic not found");
                    continue;
                }
                chosen = static_cast<int>(n) - 1;
            }
            // Stored before the history grows, because the reference to this slot may not survive
            // the push below.
            slot.selection = chosen;
            HelpTopic target;
            if (v.file.recordAt(entries[static_cast<std::size_t>(chosen)].recordOffset, target) != 0) {
                message(" Error processing help file");
                continue;
            }
            v.history.push_back({v.file.path(), std::move(target)});
            if (v.history.size() > HISTORY_SLOTS)
                v.history.erase(v.history.begin());
            return Step::Shown;
        }
    }
}

// Shows the topic until the user leaves; the window is left blank after
// it unless its cells are to come back.
int runViewer(std::string_view reference, std::string& answer, bool clearAfter)
{
    answer.clear();
    Viewer& v = viewer();
    // On failure nothing has been drawn yet and answer is still empty.
    if (int e = findHelpTopic(reference); e != 0)
        return e;
    for (;;) {
        if (v.history.empty())
            break;
        // Set anew for each topic, so at the end it holds the name of the one shown last.
        answer = v.history.back().topic.name;
        if (textView() == Step::Leave)
            break;
    }
    message("");
    if (clearAfter)
        clearWindow();
    return 0;
}

int commandModeViewer(const std::string& reference)
{
    std::string answer;
    return showHelpTopic(reference, answer);
}

// The viewer over a program's console: the console's cells come back when
// it ends (the line being typed, the program's text), not a blank window.
int viewOverConsole(std::string_view reference, std::string& answer)
{
    // A result of 0 means no cells were saved, and runViewer then blanks the window itself. The
    // restore is called after errors as well.
    const std::int32_t saved = saveConsoleScreen();
    const int e = runViewer(reference, answer, saved == 0);
    restoreConsoleScreen(saved);
    return e;
}

int helpFunctionViewer(std::string_view topic, int, std::string& answer) { return viewOverConsole(topic, answer); }

// The terminal's help key: the program's own handler of the help condition
// first; else, with a help default configured, the viewer.
int helpKeyAnswer()
{
    // 1 tells the caller that the program has its own handler for the condition; 0 is returned in
    // the other cases, whether or not help could be shown.
    if (t.curpcb && findErrorHandler(ERR_TRIGGER_HELP, nullptr) >= 0)
        return 1;
    const std::string& fallback = configSettings().helpDefault;
    if (!fallback.empty()) {
        std::string answer;
        if (int e = viewOverConsole(fallback, answer); e != 0) {
            // Nothing opened: the user at the field reads the error on the
            // status line (its message field is narrow: the number alone;
            // the log names the topic), the field keeps the keys.
            logMessage(3, "The help key's default topic %s gave error %d", fallback.c_str(), e);
            char text[32];
            std::snprintf(text, sizeof text, "Help Error %d", e);
            message(text);
        }
    }
    return 0;
}

} // namespace

int showHelpTopic(std::string_view reference, std::string& answer) { return runViewer(reference, answer, true); }

void resetHelpViewer() { viewer() = Viewer{}; }

void installHelpViewer()
{
    setHelpViewer(commandModeViewer);
    setHelpTopicViewer(helpFunctionViewer);
    // The present hooks are read, changed in one place and set again, so hooks that others
    // installed stay in force.
    server::RemoteRequestHooks hooks = server::remoteRequestHooks();
    hooks.helpKey = helpKeyAnswer;
    server::setRemoteRequestHooks(hooks);
}

} // namespace zq
