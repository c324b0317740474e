// The series of dynamic values. Scripts fill them almost only with numbers, so each
// element is kept as a kind byte and one 8-byte word: the number itself for na, floats,
// integers and booleans, and for the other kinds (texts, colours, handles) the position of
// the value in a side store, in element order. An element reads back as the `VeskAny` it
// was given; copies and drops of texts and handles happen as for a plain vector of values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/memory.h"
#include "runtime/any.h"
#include "runtime/collect_run.h"
#include "runtime/series.h"

namespace zelto {

template <>
class Series<VeskAny> {
public:
    // "Start a bar": repeats the last element; an empty series stays empty.
    void next() {
        if (kinds_.empty()) return;
        make_room();
        const Kind k = Kind(kinds_.back());
        if (k == Kind::Stored) {
            others_.push_back(others_.back());
            append(k, others_.size() - 1);
        } else {
            append(k, words_.back());
        }
    }
    // "Set the current value": replaces the last element, or gives an empty series its first.
    void set(const VeskAny& x) {
        if (kinds_.empty()) return push(x);
        if (Kind(kinds_.back()) == Kind::Stored) others_.pop_back();  // the last element's own
        kinds_.pop_back();
        words_.pop_back();
        encode(x);
    }
    // `next` then `set` in one append.
    void push(const VeskAny& x) {
        make_room();
        encode(x);
    }

    // Room for `extra` more elements, by the rule of the other series.
    void reserve(std::size_t extra) {
        reserve_room(kinds_, extra);
        reserve_room(words_, extra);
    }

    // History read x[k]: k = 0 is the current element; VeskNa before the start and for k < 0.
    VeskAny operator[](int64_t k) const {
        if (k < 0 || uint64_t(k) >= kinds_.size()) return VeskAny{};
        return at(kinds_.size() - 1 - std::size_t(k));
    }
    // The element at absolute position `i` (< size), counted from the oldest.
    VeskAny at(std::size_t i) const {
        const uint64_t w = words_[i];
        switch (Kind(kinds_[i])) {
            case Kind::Na: break;
            case Kind::Float: return VeskAny{VeskFloat{std::bit_cast<double>(w)}};
            case Kind::Int: return VeskAny{VeskInt{std::bit_cast<int64_t>(w)}};
            case Kind::AbsentInt: return VeskAny{VeskInt{}};
            case Kind::Bool: return VeskAny{VeskBoolValue{VeskBool(w)}};
            case Kind::Stored: return others_[std::size_t(w)];
        }
        return VeskAny{};
    }
    VeskAny last() const { return kinds_.empty() ? VeskAny{} : at(kinds_.size() - 1); }
    std::size_t size() const { return kinds_.size(); }
    bool empty() const { return kinds_.empty(); }

private:
    enum class Kind : uint8_t { Na, Float, Int, AbsentInt, Bool, Stored };

    void append(Kind k, uint64_t w) {
        kinds_.push_back(uint8_t(k));
        words_.push_back(w);
    }
    void encode(const VeskAny& x) {
        switch (x.v.index()) {
            case 0: return append(Kind::Na, 0);
            case 1: return append(Kind::Float, std::bit_cast<uint64_t>(std::get<VeskFloat>(x.v).value));
            case 2: {
                const OptInt& i = std::get<VeskInt>(x.v).value;
                return i ? append(Kind::Int, std::bit_cast<uint64_t>(*i)) : append(Kind::AbsentInt, 0);
            }
            case 4: return append(Kind::Bool, std::get<VeskBoolValue>(x.v).value);
            default:
                others_.push_back(x);
                return append(Kind::Stored, others_.size() - 1);
        }
    }
    void make_room() {
        if (kinds_.size() == kinds_.capacity()) [[unlikely]]
            grow_for_run();
    }
    // Outside a run the vectors grow on their own.
    [[gnu::noinline]] void grow_for_run() {
        if (const std::size_t left = collect_steps_left()) reserve(left);
    }

    std::vector<uint8_t> kinds_;   ///< per element, its Kind
    std::vector<uint64_t> words_;  ///< per element: the number's bits, or its position in others_
    std::vector<VeskAny> others_;  ///< the elements of the other kinds, in element order
};

using AnySeries = Series<VeskAny>;

// A clone of the last element; VeskNa for an empty series.
inline VeskAny any_series_last_or_na(const AnySeries& s) { return s.last(); }
// A clone of the element at absolute position `i`; VeskNa at or past the end.
inline VeskAny any_series_get_or_na(const AnySeries& s, std::size_t i) { return i < s.size() ? s.at(i) : VeskAny{}; }

}  // namespace zelto
