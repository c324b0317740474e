// Debug forms of texts, as value types show them inside their own text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto {

// "\"a\\\"b\"": between double quotes, with \" \\ \t \r \n \0 escaped and other
// unprintable characters as \u{hex}. `text` is UTF-8; an invalid byte shows as U+FFFD.
std::string quoted_text(std::string_view text);
void append_quoted_text(std::string& out, std::string_view text);

// "None", or "Some(" + the quoted text + ")".
std::string opt_text_debug(const std::optional<std::string>& text);

}  // namespace zelto
