/*
 * Builds the messages of the library's failures and throws them as Error; every helper other than
 * fail itself reports a broken invariant, so each reaches fail with ErrorKind::Internal.
 */
#include "core/error.h"

namespace zelto {

void fail(ErrorKind kind, std::string message) { throw Error{kind, std::move(message)}; }

void fail_missing(const char* what) {
    fail_internal(std::string("called unwrap on a missing value: ") + what);
}

void fail_division_by_zero(const char* what) {
    fail_internal(std::string("attempt to divide by zero: ") + what);
}

void fail_slice_order(unsigned long long start, unsigned long long end) {
    // Both indices are written in decimal, e.g. start 5 and end 3 give "range start index 5 is
    // after range end index 3".
    fail_internal("range start index " + std::to_string(start) + " is after range end index " +
                  std::to_string(end));
}

void fail_slice_bound(unsigned long long end, unsigned long long len) {
    fail_internal("range end index " + std::to_string(end) + " is out of range for a series of length " +
                  std::to_string(len));
}

void fail_result(const std::string& error_text) {
    fail_internal("called unwrap on an error result: " + error_text);
}

}  // namespace zelto

namespace zelto {

void fail_cell_conflict(const char* what, bool exclusive) {
    // exclusive true gives the "Already borrowed" prefix, false the "Already mutably borrowed"
    // one.
    fail_internal(std::string(exclusive ? "Already borrowed: " : "Already mutably borrowed: ") + what +
                  " is in use by another operation");
}

}  // namespace zelto
