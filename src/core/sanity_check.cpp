/*
 * Collects the problems of a bar series as texts. There are two series-wide checks, then checks of
 * each bar's times against its own and the previous bar's, and of its prices and volume, joined
 * into one line per faulty bar.
 */
#include "core/sanity_check.h"

#include <algorithm>

#include "core/numeric.h"

namespace zelto {

std::optional<std::vector<std::string>> sanity_check(std::span<const OhlcvBar> bars) {
    std::vector<std::string> texts;
    // An empty series also passes the all-NaN test below, since all_of over no bars is true, so it
    // gets both texts.
    if (bars.empty()) texts.emplace_back("ohlcv is empty");
    const bool volume_all_nan = std::all_of(bars.begin(), bars.end(), [](const OhlcvBar& b) { return is_na(b.volume); });
    if (volume_all_nan) texts.emplace_back("ohlcv volume is all NaN");

    std::string problems;
    auto add = [&problems](const char* problem) {
        if (!problems.empty()) problems += ", ";
        problems += problem;
    };
    for (size_t i = 0; i < bars.size(); ++i) {
        const OhlcvBar& b = bars[i];
        // One buffer is reused and cleared for each bar, so each bar's text lists only its own
        // problems, separated by commas.
        problems.clear();
        if (!opt_time_less(b.open_time, b.close_time)) add("close_time <= open_time");
        if (i > 0) {
            const OhlcvBar& prev = bars[i - 1];
            if (opt_time_less(b.open_time, prev.close_time)) add("open_time < prev_bar.close_time");
            if (!opt_time_less(prev.close_time, b.close_time)) add("close_time <= prev_bar.close_time");
            if (!opt_time_less(prev.open_time, b.open_time)) add("open_time <= prev_bar.open_time");
        }
        if (is_na(b.open)) add("open is NaN");
        if (is_na(b.high)) add("high is NaN");
        if (is_na(b.low)) add("low is NaN");
        if (is_na(b.close)) add("close is NaN");
        // When every volume is NaN, this is reported once above and not again for each bar.
        if (!volume_all_nan && is_na(b.volume)) add("volume is NaN");
        if (problems.empty()) continue;
        texts.push_back("bar[" + std::to_string(i) + " | " + opt_time_text(b.open_time) + " | " +
                        opt_time_text(b.close_time) + "]: " + problems);
    }
    if (texts.empty()) return std::nullopt;
    return texts;
}

}  // namespace zelto
