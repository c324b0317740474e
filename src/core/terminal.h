// What the report needs to know about where it prints. Asked each time it prints, never
// earlier: the output may be redirected and the window resized in between.
#pragma once

#include <optional>

namespace zelto {

struct TerminalFacts {
    bool is_terminal = false;
    std::optional<int> width;  ///< columns; absent when unknown or not a terminal
    // Colours and bold. NO_COLOR (non-empty) turns them off, else CLICOLOR_FORCE (set, not
    // "0") on; otherwise only a terminal gets them, unless CLICOLOR is "0" or TERM is "dumb"
    // without COLORTERM vouching for colour.
    bool styled = false;
};

// Facts about output file descriptor `fd`; -1 for an output without one (an in-memory
// stream, a notebook), which counts as not a terminal.
TerminalFacts terminal_facts(int fd);

}  // namespace zelto
