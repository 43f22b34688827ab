/*
 * Passes modality between borrowed windows, which are never deleted here. The old holder is
 * released before the new one takes over, because setModal(false) enables every other window and
 * would undo an earlier setModal(true).
 */
#include "zqs/windows/framestack.h"

#include <algorithm>

namespace zq {

void ModalFrameStack::push(ModalTarget* target)
{
    if (!target || top() == target)
        return;
    // Takes out a deeper entry so that none is listed twice: pushing A onto A, B leaves B, A.
    pop(target);
    if (!stack_.empty())
        stack_.back()->setModal(false);
    target->setModal(true);
    target->onModalStack = true;
    stack_.push_back(target);
}

void ModalFrameStack::pop(ModalTarget* target)
{
    if (!target || !target->onModalStack)
        return;
    target->onModalStack = false;
    // Read before the erase, which changes what top() returns.
    const bool wasTop = top() == target;
    stack_.erase(std::remove(stack_.begin(), stack_.end(), target), stack_.end());
    if (!wasTop)
        return;
    target->setModal(false);
    if (stack_.empty())
        return;
    stack_.back()->setModal(true);
    if (!unattended_)
        stack_.back()->showAndRaise();
}

void ModalFrameStack::attachDialog(ModalTarget* dialog)
{
    if (!stack_.empty())
        stack_.back()->setModal(false);
    dialog_ = dialog;
    if (dialog_)
        dialog_->setModal(true);
}

void ModalFrameStack::detachDialog()
{
    if (!dialog_)
        return;
    dialog_->setModal(false);
    if (!stack_.empty())
        stack_.back()->setModal(true);
    dialog_ = nullptr;
}

ModalFrameStack& modalFrameStack()
{
    static ModalFrameStack stack;
    return stack;
}

} // namespace zq
