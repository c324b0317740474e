#include "lib/neighbour_search.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/numeric.h"

namespace zelto::lib {

namespace {

// The neighbour list as one scan changes it. An entry is accepted when its distance is at
// least the floor; while the list is not full the floor follows the last accepted
// distance, and once it holds more than K the floor becomes the distance at position
// round(3K/4) and the oldest neighbour goes.
struct Neighbours {
    VeskArrayF64& labels;
    VeskArrayF64& distances;
    const OptInt* training;  ///< the label history
    int64_t k;
    double floor_position;  ///< round(3K/4), any value (negative or far out of range included)

    // Takes entry i at distance d and returns the new floor.
    [[gnu::noinline]] double accept(int64_t i, double d) {
        distances.push(d);
        labels.push(opt_to_f64(training[i]));
        const std::size_t size = labels.size();
        if (k >= 0 && uint64_t(k) >= size) return d;
        const bool inside = floor_position >= 0.0 && floor_position < double(distances.size());
        const double floor = inside ? distances.get(std::size_t(floor_position)) : NaN;
        distances.shift();
        labels.shift();
        return floor;
    }
};

// An upper bound of log(z) for z = 1 + a, a >= 0, that costs no logarithm: with w = z - 1
// (exact below 2^53, and far beyond the logarithm above), ln(1 + w) <= w (6 + w) / (6 + 4w),
// as the difference is 0 at w = 0 and has the derivative 4w^3 / ((1 + w)(6 + 4w)^2) >= 0.
// The factor above 1 covers, many times over, the rounding of both sides (a few units in
// the last place), so the computed logarithm never exceeds the bound; a bound that
// overflows is inf or na and rules out nothing.
inline double log_bound(double a) {
    constexpr double margin = 1.0 + 0x1p-20;
    const double z = 1.0 + std::fabs(a);
    const double w = z - 1.0;
    return (w * (6.0 + w)) / (6.0 + 4.0 * w) * margin;
}

// Upper bounds of the distances of entries first .. first + count - 1: the same sums of
// terms in the same order, each term at least the logarithm it stands for. Rounding is
// monotone, so each bound is at least the distance; one below the floor rules the entry
// out without a logarithm.
template <int F>
void distance_bounds(const double* const* h, const double* x, int64_t first, int64_t count, double* __restrict out) {
    const double* __restrict p[F];
    double v[F];
    for (int k = 0; k < F; ++k) {
        p[k] = h[k] + first;
        v[k] = x[k];
    }
    for (int64_t j = 0; j < count; ++j) {
        double s = log_bound(v[0] - p[0][j]);
        for (int k = 1; k < F; ++k) s = s + log_bound(v[k] - p[k][j]);
        out[j] = s;
    }
}

// The scan over entries 1 .. last with the first F features, a block at a time: first the
// bounds of the block's distances, then, in entry order, the exact distance of each entry
// whose bound reaches the floor, its terms added in feature order. Multiples of 4 are
// never neighbours, so their distances are not formed. A na term makes the distance (and
// its bound) na, which fails the floor test, and so does a na floor.
template <int F>
void scan(const double* const* h, const double* x, int64_t last, Neighbours& nb) {
    constexpr int64_t block = 512;
    double bounds[block];
    double floor = -1.0;
    for (int64_t first = 1; first <= last; first += block) {
        const int64_t count = std::min(block, last - first + 1);
        distance_bounds<F>(h, x, first, count, bounds);
        for (int64_t j = 0; j < count; ++j) {
            const int64_t i = first + j;
            if ((i & 3) == 0 || bounds[j] < floor) continue;
            double d = std::log(1.0 + std::fabs(x[0] - h[0][i]));
            for (int k = 1; k < F; ++k) d = d + std::log(1.0 + std::fabs(x[k] - h[k][i]));
            if (d >= floor) floor = nb.accept(i, d);
        }
    }
}

}  // namespace

void NeighbourSearch::append_features(const double (&x)[classifier_features]) {
    for (int k = 0; k < classifier_features; ++k) features[k].push(x[k]);
}

void NeighbourSearch::append_label(int64_t label) { labels.push(label); }

double NeighbourSearch::predict(const double (&x)[classifier_features], int64_t k, int64_t w, int64_t f) {
    const std::size_t n = labels.size();
    // The scan end, min(W - 1, n - 1), is formed in floating point. It is never beyond
    // the histories; below 1 the scan holds only entry 0 and negative ones, which are
    // never neighbours.
    const int64_t last = saturating_f64_to_i64(std::min(double(saturating_sub(w, 1)), double(n) - 1.0));
    const bool used = f >= 2 && f <= classifier_features &&
                      std::none_of(x, x + f, [](double v) { return is_na(v); });
    if (last >= 1 && used) {
        for (const FloatSeries& history : features)
            if (history.size() != n) fail_internal("the feature and label histories differ in length");
        const double* const h[classifier_features] = {features[0].values().data(), features[1].values().data(),
                                                      features[2].values().data(), features[3].values().data(),
                                                      features[4].values().data()};
        const double floor_position = std::round(double(saturating_mul(3, k)) * 0.25);
        Neighbours nb{neighbour_labels, neighbour_distances, labels.values().data(), k, floor_position};
        switch (f) {
            case 2: scan<2>(h, x, last, nb); break;
            case 3: scan<3>(h, x, last, nb); break;
            case 4: scan<4>(h, x, last, nb); break;
            case 5: scan<5>(h, x, last, nb); break;
        }
    }
    return vesk_array_sum(neighbour_labels);
}

}  // namespace zelto::lib
