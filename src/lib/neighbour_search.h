// The classifier's nearest-neighbour search. Every bar adds its feature vector and its
// training label to histories kept from the first bar on. On the bars of the final window
// a scan walks the oldest history entries and keeps a short list of neighbours chosen by
// a Lorentzian distance, sum over k of log(1 + |x_k - h_k|); the list persists from bar
// to bar, and the sum of its labels is the prediction.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/series.h"

namespace zelto::lib {

inline constexpr int classifier_features = 5;

struct NeighbourSearch {
    // The histories, one element per bar from the first bar on, oldest first, in
    // contiguous storage for the scan.
    FloatSeries features[classifier_features];  ///< element j: feature k of the (j + 1)-th bar
    IntSeries labels;                           ///< the training labels
    VeskArrayF64 neighbour_labels, neighbour_distances;  ///< the neighbours kept, oldest first

    // The bar's feature vector, na values included.
    void append_features(const double (&x)[classifier_features]);
    // The bar's label: 1 long, -1 short, 0 neutral.
    void append_label(int64_t label);
    // One scan for the current vector `x` with K neighbours, a window of W entries and
    // the first F features; returns the sum of the neighbours' labels.
    double predict(const double (&x)[classifier_features], int64_t k, int64_t w, int64_t f);
};

}  // namespace zelto::lib
