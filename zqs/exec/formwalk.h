// Steps through the items of a compiled FORM at run time: repeat counts,
// groups, counts and lengths taken from variables, and the whole form again
// when it runs out. Shared by PRINT USING and the record statements.
#pragma once

#include "zqs/compiler/form.h"

#include <cstdint>
#include <span>
#include <vector>

namespace zq {

// One step of a pass over a form without groups or variables: a data item
// once per value it takes (the first carrying its count), a position item
// once.
struct FlatFormStep {
    FormItem item;
    int count;
};

class FormWalker {
public:
    // Reads the form's header; 0, or 816 for a malformed form.
    int start(const std::uint8_t* form, int length);

    // 0 with the next data or position item and its count; 1 at the end of
    // the items (the walker starts over); 816 for a malformed item.
    int next(FormItem& item, int& count);

    const FormHeader& header() const { return header_; }

    // The steps of one pass when the form started is laid out that way
    // (empty otherwise). They stay as they are until a walker starts
    // another form; taking them in turn, wrapping at the end, is the walk.
    std::span<const FlatFormStep> steps() const;

private:
    struct Group {
        int start;
        int remaining;
    };

    int variableValue();
    // The item at the walk's offset (as readFormItem answers), from the
    // items of the form kept when it is that form.
    int readItem(FormItem& item);
    // A walk by the laid-out steps goes on the general way from the same
    // place: false for a form that no longer reads.
    bool flatToOffset();

    const std::uint8_t* form_ = nullptr;
    int length_ = 0;
    FormHeader header_{};
    int offset_ = 0;
    int nextVariable_ = 0;
    std::vector<Group> groups_;
    FormItem repeated_{};
    int repeats_ = 0; // further values the last data item takes
    std::uint32_t memo_ = 0; // the kept form's generation when it is this one
    std::size_t hint_ = 0;   // where the next item is likely kept
    bool flat_ = false;      // walked by the kept form's laid-out steps
    std::size_t step_ = 0;   // steps of the pass taken
};

// The steps of one pass over a form without groups or variables (as
// FormWalker::steps gives them), with the generation of the kept form
// they belong to: keeping another form moves the generation on, which
// tells a plan made from the steps is stale. Empty for any other form and
// for one too long to keep or malformed (the walker reports that).
std::span<const FlatFormStep> flatFormSteps(const std::uint8_t* form, int length, std::uint32_t& generation);

// POS, X, SKIP and literals place output; they take no value.
bool isFormPositionItem(int code);

} // namespace zq
