#pragma once

#include <string>
#include <string_view>

namespace kestrolin {

// Decodes UTF-8, replacing each maximal invalid subpart with one U+FFFD; never fails.
std::string decode_utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// True when every byte is ASCII (below 0x80).
bool is_ascii(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that `bytes` begins with, or 0 when none does.
size_t utf8_sequence_length(std::string_view bytes);

// Removes every character with the Unicode White_Space property from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace kestrolin
