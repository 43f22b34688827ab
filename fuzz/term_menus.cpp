// Menu arrays come from the peer. The input is a serialised array of three
// or four blocks: the texts, data strings and status strings of a menu (each
// a serialised string value), and optionally a change of one kind (its first
// byte names the kind, the rest is a string value). The tree built must
// hang together, and every read must give one string per item.
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/menumodel.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkTree(const zq::client::MenuTree& tree)
{
    using namespace zq::client;
    for (int i = 0; i < tree.slotCount(); ++i) {
        const MenuMaintainer* it = tree.item(i);
        if (!it)
            continue;
        check(it->level >= 0 && it->level <= MENU_MAX_LEVEL);
        check(it->commandId == MENU_FIRST_COMMAND + i && it->commandId <= MENU_LAST_COMMAND);
        check(it->text.size() <= MENU_TEXT_LIMIT && it->data.size() <= MENU_TEXT_LIMIT);
        if (it->level == 0) {
            check(it->parentIndex == -1 && it->hasSubmenu);
        } else {
            check(it->parentIndex >= 0 && it->parentIndex < i);
            const MenuMaintainer* parent = tree.item(it->parentIndex);
            check(parent == nullptr || (parent->level == it->level - 1 && parent->hasSubmenu));
        }
    }
    for (char kind : {MENU_KIND_TEXT, MENU_KIND_DATA, MENU_KIND_STATUS})
        check(int(tree.array(kind).size()) == tree.slotCount());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq;
    using namespace zq::client;
    SerializeArray blocks;
    if (!blocks.readFrom(data, static_cast<std::uint32_t>(size)) || blocks.count() < 3)
        return 0;
    std::vector<std::string> arrays[3];
    for (std::uint32_t i = 0; i < 3; ++i)
        if (!decodeMenuStrings(blocks.element(i).data(), blocks.element(i).length(), arrays[i]))
            return 0;
    MenuTree tree;
    const int e = tree.build(arrays[0], arrays[1], arrays[2]);
    check(e == 0 || (e == 840 && tree.slotCount() == 0 && !tree.loaded()));
    checkTree(tree);
    if (blocks.count() > 3 && blocks.element(3).length() > 0) {
        const SerializeObject& change = blocks.element(3);
        std::vector<std::string> values;
        std::vector<int> changed;
        if (decodeMenuStrings(change.data() + 1, change.length() - 1, values))
            check(tree.change(char(change.data()[0]), values, changed) == (tree.loaded() ? 0 : 841));
        checkTree(tree);
    }
    tree.markNonRetained();
    for (int i : tree.invalidItemsToTakeOff())
        check(tree.item(i) && tree.item(i)->invalid);
    tree.dropInvalid();
    checkTree(tree);
    return 0;
}
