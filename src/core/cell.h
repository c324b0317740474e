// A single-thread shared cell: counted handles on one value with a borrow flag that
// guards against nested use. Conflicting borrows are a broken invariant (internal
// error), never a wait. Only objects bound to one thread hold these.
#pragma once

#include <memory>
#include <utility>

#include "core/error.h"

namespace zelto {

[[noreturn]] void fail_cell_conflict(const char* what, bool exclusive);

template <class T>
class SharedCell {
    struct Box {
        T value;
        int borrows = 0;  ///< > 0: that many readers; -1: one writer
    };

public:
    class Ref {
    public:
        explicit Ref(Box* b) : b_(b) {}
        Ref(const Ref&) = delete;
        ~Ref() { --b_->borrows; }
        const T& operator*() const { return b_->value; }
        const T* operator->() const { return &b_->value; }

    private:
        Box* b_;
    };

    class Mut {
    public:
        explicit Mut(Box* b) : b_(b) {}
        Mut(const Mut&) = delete;
        ~Mut() { b_->borrows = 0; }
        T& operator*() const { return b_->value; }
        T* operator->() const { return &b_->value; }

    private:
        Box* b_;
    };

    explicit SharedCell(T value, const char* what) : box_(std::make_shared<Box>(Box{std::move(value), 0})), what_(what) {}

    Ref borrow() const {
        if (box_->borrows < 0) fail_cell_conflict(what_, false);
        ++box_->borrows;
        return Ref(box_.get());
    }
    Mut borrow_mut() const {
        if (box_->borrows != 0) fail_cell_conflict(what_, true);
        box_->borrows = -1;
        return Mut(box_.get());
    }
    bool same_cell(const SharedCell& o) const { return box_ == o.box_; }
    // For debug texts, which show a placeholder rather than fail.
    bool is_borrowed_mut() const { return box_->borrows < 0; }

private:
    std::shared_ptr<Box> box_;
    const char* what_;  ///< named in the conflict message
};

}  // namespace zelto
