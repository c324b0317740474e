// The one exception type of the native code. Core and runtime code never touch Python:
// they throw `Error`, and the binding layer turns it into a Python exception at the
// boundary. `Internal` is a broken invariant and becomes the library's InternalError.
#pragma once

#include <string>

namespace zelto {

enum class ErrorKind : unsigned char {
    Internal,   // broken invariant; InternalError (a BaseException) in Python
    Type,       // TypeError
    Value,      // ValueError
    Overflow,   // OverflowError
    Index,      // IndexError
    Runtime,    // RuntimeError
    Memory,     // MemoryError
};

struct Error {
    ErrorKind kind;
    std::string message;
};

// Cold helpers: keep the throwing code out of hot paths.
[[noreturn]] void fail(ErrorKind kind, std::string message);
[[noreturn]] inline void fail_internal(std::string message) { fail(ErrorKind::Internal, std::move(message)); }
[[noreturn]] void fail_missing(const char* what);                    // a value that must be present is absent
[[noreturn]] void fail_division_by_zero(const char* what);
[[noreturn]] void fail_slice_order(unsigned long long start, unsigned long long end);
[[noreturn]] void fail_slice_bound(unsigned long long end, unsigned long long len);
[[noreturn]] void fail_result(const std::string& error_text);        // an operation that must succeed failed

}  // namespace zelto
