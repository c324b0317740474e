// Type-stub records: the Python interface of zelto_core with type hints, for stub
// generators. Each record puts itself on the list of its kind when the library is loaded;
// nothing in the library reads them, and they describe some names the module lacks.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelto::py {

struct ClassDef;

namespace stub {

// A type hint and the modules a stub must import for it (sorted, each once). Class types
// are bare names that need the stub's own module.
struct TypeText {
    std::string text;
    std::vector<std::string> imports;
};
using TypeFn = TypeText (*)();  // builds the text afresh on each call

// A default value; its text is the interpreter's repr, computed at the first request and
// kept.
struct Default {
    enum class Kind : unsigned char { None, False, Float };
    Kind kind;
    double number = 0.0;
    mutable std::optional<std::string> text;
};
const std::string& format_stub_default(const Default& d);

// Whether an argument stands in an explicit signature, and with which default.
enum class Mark : unsigned char { Unmarked, Listed, ListedWithDefault };

struct Arg {
    const char* name;
    TypeFn type;
    Mark mark = Mark::Unmarked;
    const Default* default_value = nullptr;  ///< ListedWithDefault only
};

struct Getter {
    const char* name;
    TypeFn type;
};

struct Method {
    const char* name;
    std::span<const Arg> args;
    TypeFn returns;
    bool is_static = false;
    bool is_class_method = false;
    const char* doc = "";
};

// `type` is the class's identity: it ties a class record to its methods record.
struct ClassRecord {
    const ClassDef* type;
    const char* name;
    const char* doc = "";
    std::span<const Getter> members = {};  ///< plain data members
    const char* module = nullptr;
};

struct MethodsRecord {
    const ClassDef* type;
    std::span<const Getter> getters;
    std::span<const Method> methods;
    bool has_constructor = false;
    std::span<const Arg> constructor = {};
};

struct EnumRecord {
    const ClassDef* type;
    const char* name;
    const char* doc;
    std::span<const char* const> variants;
    const char* module = nullptr;
};

struct FunctionRecord {
    const char* name;
    std::span<const Arg> args;
    TypeFn returns;
    const char* doc = "";
    const char* module = nullptr;
};

// The registration lists; they only grow, and live as long as the process.
template <class R>
std::vector<const R*>& stub_list();

template <class R>
void submit_stub_record(const R& record) {
    stub_list<R>().push_back(&record);
}

// A record that registers itself when the library is loaded.
template <class R>
struct Registered {
    R record;
    explicit Registered(const R& r) : record(r) { submit_stub_record(record); }
    Registered(const Registered&) = delete;
};

}  // namespace stub

}  // namespace zelto::py
