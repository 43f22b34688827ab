// The modal frame stack: the top frame is modal, every other top-level window
// of the terminal is disabled while it is the top. The model knows nothing of
// the GUI toolkit; windows take part through ModalTarget.
#pragma once

#include <vector>

namespace zq {

// A top-level window that can be made modal (every other top-level window
// disabled) and brought to the front.
class ModalTarget {
public:
    virtual ~ModalTarget() = default;
    // true: disable every other top-level window; false: enable them again.
    virtual void setModal(bool modal) = 0;
    virtual void showAndRaise() = 0;

    bool onModalStack = false;
};

// GUI-thread only; one instance per terminal (modalFrameStack()).
class ModalFrameStack {
public:
    // Makes the target the modal top. A target already on top changes nothing.
    void push(ModalTarget* target);
    // Removes the target; when it was the top, the frame below becomes modal
    // and is raised (unless unattended).
    void pop(ModalTarget* target);

    bool empty() const { return stack_.empty(); }
    ModalTarget* top() const { return stack_.empty() ? nullptr : stack_.back(); }
    const std::vector<ModalTarget*>& frames() const { return stack_; }

    // The connection dialog takes modality over while attached.
    void attachDialog(ModalTarget* dialog);
    void detachDialog();
    ModalTarget* dialog() const { return dialog_; }

    void setUnattended(bool unattended) { unattended_ = unattended; }
    bool unattended() const { return unattended_; }

private:
    std::vector<ModalTarget*> stack_;
    ModalTarget* dialog_ = nullptr;
    bool unattended_ = false;
};

ModalFrameStack& modalFrameStack();

} // namespace zq
