#include "files/display_name.h"

#include <cstdint>

#include "files/utf8.h"

namespace {

void append_byte_escape(std::string& out, unsigned value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// C0, DEL and C1: U+009B and U+009D start control sequences as ESC [ and
// ESC ] do, in terminals that take them.
bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string name_for_display(std::string_view bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        std::uint32_t c = 0;
        const std::size_t length = utf8_sequence(bytes.substr(at), c);
        if (length == 0) {
            append_byte_escape(out, static_cast<unsigned char>(bytes[at]));
            ++at;
        } else if (is_control(c)) {
            // Every byte of it, so the escapes still spell the name's bytes.
            for (std::size_t i = 0; i < length; ++i) {
                append_byte_escape(out, static_cast<unsigned char>(bytes[at + i]));
            }
            at += length;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string name_for_display(std::wstring_view units) {
    std::string out;
    for (std::size_t at = 0; at < units.size(); ++at) {
        const std::uint32_t unit = static_cast<std::uint16_t>(units[at]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const std::uint32_t next =
            at + 1 < units.size() ? static_cast<std::uint16_t>(units[at + 1]) : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++at;
        } else if (is_control(unit)) {
            append_byte_escape(out, unit);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate, which Windows allows in a name: no text has it.
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u{";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
            out += '}';
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::string path_for_display(const std::filesystem::path& path) { return name_for_display(path.native()); }
