// UTF-8 as the palette file and the status lines need it: strict decoding
// (no overlong forms, no surrogates, nothing past U+10FFFF) and encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence at the start of `text`, with its
// code point in `c`; 0 when the bytes there are no such sequence.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& c);

bool is_valid_utf8(std::string_view text);

void append_utf8(std::string& out, std::uint32_t code_point);
