#include "files/json_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "files/hex_digit.h"
#include "files/utf8.h"

namespace {

bool is_digit(int byte) {
    return byte >= '0' && byte <= '9';
}

// Characters that a reader of the message would not see: controls, format
// characters, combining marks, private use. Written as \u{...} instead.
bool is_invisible(std::uint32_t c) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
    };
    static constexpr Range kRanges[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F},   {0x00AD, 0x00AD},    {0x0300, 0x036F},
        {0x0483, 0x0489}, {0x061C, 0x061C},   {0x180E, 0x180E},    {0x200B, 0x200F},
        {0x2028, 0x202E}, {0x2060, 0x206F},   {0x20D0, 0x20FF},    {0xD800, 0xF8FF},
        {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},    {0xFFF0, 0xFFFB},
        {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    };
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// 1e0 to 1e308, each the double nearest to the power of ten.
const std::array<double, 309>& powers_of_ten() {
    static const std::array<double, 309> table = [] {
        std::array<double, 309> powers{};
        for (std::size_t i = 0; i < powers.size(); ++i) {
            const std::string text = "1e" + std::to_string(i);
            std::from_chars(text.data(), text.data() + text.size(), powers[i]);
        }
        return powers;
    }();
    return table;
}

constexpr bool overflows_u64(std::uint64_t value, std::uint64_t digit) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return value >= kMax / 10 && (value > kMax / 10 || digit > kMax % 10);
}

constexpr bool overflows_i32(std::int64_t value, std::int64_t digit) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    return value >= kMax / 10 && (value > kMax / 10 || digit > kMax % 10);
}

// Exponents are counted in 64 bits and saturate at the 32-bit range, which
// already lies far outside every representable double.
std::int64_t clamp_exponent(std::int64_t exponent) {
    return std::clamp<std::int64_t>(exponent, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

}  // namespace

std::string format_float(double value) {
    std::string out;
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0.0) return out + "0.0";

    std::array<char, 40> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific);
    const std::string_view scientific(text.data(),
                                      static_cast<std::size_t>(result.ptr - text.data()));
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c != '.') digits += c;
    }
    std::string_view exponent_text = scientific.substr(e + 1);
    const bool negative_exponent = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (negative_exponent) exponent = -exponent;

    // value = 0.<digits> * 10^point
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

std::string describe_number(const JsonNumber& number) {
    switch (number.kind) {
        case JsonNumber::Kind::Unsigned:
            return "integer `" + std::to_string(number.unsigned_value) + "`";
        case JsonNumber::Kind::Signed:
            return "integer `" + std::to_string(number.signed_value) + "`";
        case JsonNumber::Kind::Float: break;
    }
    return "floating point `" + format_float(number.float_value) + "`";
}

std::string quote_for_message(std::string_view utf8) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t width = 1;
        std::uint32_t c = lead;
        if (lead >= 0xF0) {
            width = 4;
            c = lead & 0x07u;
        } else if (lead >= 0xE0) {
            width = 3;
            c = lead & 0x0Fu;
        } else if (lead >= 0xC0) {
            width = 2;
            c = lead & 0x1Fu;
        }
        width = std::min(width, utf8.size() - i);
        for (std::size_t k = 1; k < width; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        switch (c) {
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (is_invisible(c)) {
                    std::array<char, 8> hex{};
                    const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), c, 16).ptr;
                    out += "\\u{";
                    out.append(hex.data(), end);
                    out += '}';
                } else {
                    out.append(utf8.substr(i, width));
                }
        }
        i += width;
    }
    return out + "\"";
}

JsonReader::JsonReader(std::string_view text)
    : cursor_(text.data()), end_(text.data() + text.size()) {}

JsonReader::JsonReader(std::FILE* file) : file_(file) {}

bool JsonReader::refill() {
    if (file_ == nullptr) return false;
    const std::size_t count = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (count == 0) {
        if (std::ferror(file_)) {
            const int error = errno;
            throw JsonError(error != 0 ? std::generic_category().message(error) : "read error");
        }
        return false;
    }
    cursor_ = buffer_.data();
    end_ = buffer_.data() + count;
    return true;
}

int JsonReader::skip_whitespace() {
    for (;;) {
        const int byte = peek();
        if (byte != ' ' && byte != '\n' && byte != '\t' && byte != '\r') return byte;
        discard();
    }
}

void JsonReader::fail(std::string_view description) const {
    throw JsonError(std::string(description) + " at line " + std::to_string(line_) + " column " +
                    std::to_string(column_));
}

void JsonReader::fail_invalid_type(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case 'n':
            discard();
            expect_ident("ull");
            found = "null";
            break;
        case 't':
            discard();
            expect_ident("rue");
            found = "boolean `true`";
            break;
        case 'f':
            discard();
            expect_ident("alse");
            found = "boolean `false`";
            break;
        case '-':
            discard();
            found = describe_number(read_number(false));
            break;
        case '"':
            discard();
            found = "string " + quote_for_message(read_string());
            break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (!is_digit(peek())) fail("expected value");
            found = describe_number(read_number(true));
    }
    fail("invalid type: " + found + ", expected " + std::string(expected));
}

void JsonReader::enter_nesting() {
    if (--remaining_depth_ == 0) fail("recursion limit exceeded");
}

bool JsonReader::next_element(bool& first) {
    int byte = skip_whitespace();
    if (byte == kEof) fail("EOF while parsing a list");
    if (byte == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (byte != ',') fail("expected `,` or `]`");
    discard();
    byte = skip_whitespace();
    if (byte == ']') fail("trailing comma");
    if (byte == kEof) fail("EOF while parsing a value");
    return true;
}

bool JsonReader::next_key(bool& first) {
    int byte = skip_whitespace();
    if (byte == kEof) fail("EOF while parsing an object");
    if (byte == '}') return false;
    if (first) {
        first = false;
        if (byte != '"') fail("key must be a string");
        return true;
    }
    if (byte != ',') fail("expected `,` or `}`");
    discard();
    byte = skip_whitespace();
    if (byte == '"') return true;
    if (byte == '}') fail("trailing comma");
    if (byte == kEof) fail("EOF while parsing a value");
    fail("key must be a string");
}

std::string JsonReader::read_key() {
    discard();
    return read_string();
}

void JsonReader::read_colon() {
    const int byte = skip_whitespace();
    if (byte == ':') {
        discard();
        return;
    }
    fail(byte == kEof ? "EOF while parsing an object" : "expected `:`");
}

void JsonReader::close_list() {
    const int byte = skip_whitespace();
    if (byte == ']') {
        discard();
        return;
    }
    if (byte == kEof) fail("EOF while parsing a list");
    if (byte == ',') {
        discard();
        if (skip_whitespace() == ']') fail("trailing comma");
    }
    // A record read as an array takes exactly as many elements as it has fields.
    fail("trailing characters");
}

void JsonReader::close_object() {
    const int byte = skip_whitespace();
    if (byte == '}') {
        discard();
        return;
    }
    if (byte == kEof) fail("EOF while parsing an object");
    fail(byte == ',' ? "trailing comma" : "trailing characters");
}

void JsonReader::finish() {
    if (skip_whitespace() != kEof) fail("trailing characters");
}

void JsonReader::expect_ident(std::string_view rest) {
    for (const char expected : rest) {
        const int byte = next();
        if (byte == kEof) fail("EOF while parsing a value");
        if (byte != static_cast<unsigned char>(expected)) fail("expected ident");
    }
}

// --- Strings ------------------------------------------------------------------

std::uint16_t JsonReader::read_hex_escape() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int byte = next();
        if (byte == kEof) fail("EOF while parsing a string");
        const int digit = hex_digit(byte);
        if (digit < 0) fail("invalid escape");
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

void JsonReader::read_escape(std::string& out) {
    const int byte = next();
    switch (byte) {
        case kEof: fail("EOF while parsing a string");
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case '/': out += '/'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': break;
        default: fail("invalid escape");
    }
    const std::uint16_t first = read_hex_escape();
    if (first >= 0xDC00 && first <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(out, first);
        return;
    }
    // A leading surrogate must be followed at once by its trailing half.
    for (const char expected : {'\\', 'u'}) {
        const int ahead = peek();
        if (ahead == kEof) fail("EOF while parsing a string");
        discard();
        if (ahead != expected) fail("unexpected end of hex escape");
    }
    const std::uint16_t second = read_hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) fail("lone leading surrogate in hex escape");
    append_utf8(out, 0x10000u + ((static_cast<std::uint32_t>(first) - 0xD800u) << 10) +
                         (static_cast<std::uint32_t>(second) - 0xDC00u));
}

std::string JsonReader::read_string() {
    std::string out;
    for (;;) {
        const int byte = next();
        if (byte == kEof) fail("EOF while parsing a string");
        if (byte == '"') break;
        if (byte == '\\') {
            read_escape(out);
        } else if (byte < 0x20) {
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        } else {
            out += static_cast<char>(byte);
        }
    }
    // Checked as a whole once the closing quote has been read.
    if (!is_valid_utf8(out)) fail("invalid unicode code point");
    return out;
}

// A skipped string is checked for its grammar only: its bytes and the values
// of its escapes are never used.
void JsonReader::skip_string() {
    for (;;) {
        const int byte = next();
        if (byte == kEof) fail("EOF while parsing a string");
        if (byte == '"') return;
        if (byte == '\\') {
            const int escape = next();
            switch (escape) {
                case kEof: fail("EOF while parsing a string");
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't': break;
                case 'u': read_hex_escape(); break;
                default: fail("invalid escape");
            }
        } else if (byte < 0x20) {
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }
}

// --- Numbers ------------------------------------------------------------------

JsonNumber JsonReader::read_number(bool positive) {
    const int first = next();
    if (first == kEof) fail("EOF while parsing a value");
    if (first == '0') {
        if (is_digit(peek())) fail("invalid number");
        return read_number_tail(positive, 0);
    }
    if (!is_digit(first)) fail("invalid number");
    auto significand = static_cast<std::uint64_t>(first - '0');
    for (;;) {
        const int byte = peek();
        if (!is_digit(byte)) return read_number_tail(positive, significand);
        const auto digit = static_cast<std::uint64_t>(byte - '0');
        if (overflows_u64(significand, digit)) {
            JsonNumber number;
            number.kind = JsonNumber::Kind::Float;
            number.float_value = read_long_integer(positive, significand);
            return number;
        }
        discard();
        significand = significand * 10 + digit;
    }
}

JsonNumber JsonReader::read_number_tail(bool positive, std::uint64_t significand) {
    JsonNumber number;
    const int byte = peek();
    if (byte == '.' || byte == 'e' || byte == 'E') {
        number.kind = JsonNumber::Kind::Float;
        number.float_value = byte == '.' ? read_decimal(positive, significand, 0)
                                         : read_exponent(positive, significand, 0);
    } else if (positive) {
        number.unsigned_value = significand;
    } else if (significand == 0 ||
               significand >
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        // -0 and integers below the 64-bit range become floats.
        number.kind = JsonNumber::Kind::Float;
        number.float_value = -static_cast<double>(significand);
    } else {
        number.kind = JsonNumber::Kind::Signed;
        number.signed_value = static_cast<std::int64_t>(0 - significand);
    }
    return number;
}

// Digits beyond 64 bits only scale the value.
double JsonReader::read_long_integer(bool positive, std::uint64_t significand) {
    std::int64_t exponent = 0;
    for (;;) {
        const int byte = peek();
        if (is_digit(byte)) {
            discard();
            exponent = clamp_exponent(exponent + 1);
        } else if (byte == '.') {
            return read_decimal(positive, significand, exponent);
        } else if (byte == 'e' || byte == 'E') {
            return read_exponent(positive, significand, exponent);
        } else {
            return float_from_parts(positive, significand, exponent);
        }
    }
}

double JsonReader::read_decimal(bool positive, std::uint64_t significand, std::int64_t exponent) {
    discard();
    bool any_digit = false;
    bool full = false;
    while (is_digit(peek())) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        any_digit = true;
        discard();
        full = full || overflows_u64(significand, digit);
        if (!full) {
            significand = significand * 10 + digit;
            exponent = clamp_exponent(exponent - 1);
        }
    }
    if (!any_digit) fail(peek() == kEof ? "EOF while parsing a value" : "invalid number");
    const int byte = peek();
    if (byte == 'e' || byte == 'E') return read_exponent(positive, significand, exponent);
    return float_from_parts(positive, significand, exponent);
}

double JsonReader::read_exponent(bool positive, std::uint64_t significand, std::int64_t exponent) {
    discard();
    bool positive_exponent = true;
    if (peek() == '+') {
        discard();
    } else if (peek() == '-') {
        discard();
        positive_exponent = false;
    }
    const int first = next();
    if (first == kEof) fail("EOF while parsing a value");
    if (!is_digit(first)) fail("invalid number");
    std::int64_t value = first - '0';
    while (is_digit(peek())) {
        const std::int64_t digit = peek() - '0';
        discard();
        if (overflows_i32(value, digit)) {
            if (significand != 0 && positive_exponent) fail("number out of range");
            while (is_digit(peek())) discard();
            return positive ? 0.0 : -0.0;
        }
        value = value * 10 + digit;
    }
    return float_from_parts(
        positive, significand,
        clamp_exponent(positive_exponent ? exponent + value : exponent - value));
}

// Scales by exact powers of ten, as a float, and refuses what becomes infinite.
double JsonReader::float_from_parts(bool positive, std::uint64_t significand,
                                    std::int64_t exponent) {
    const auto& powers = powers_of_ten();
    auto value = static_cast<double>(significand);
    for (;;) {
        const std::int64_t magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < static_cast<std::int64_t>(powers.size())) {
            const double power = powers[static_cast<std::size_t>(magnitude)];
            if (exponent >= 0) {
                value *= power;
                if (std::isinf(value)) fail("number out of range");
            } else {
                value /= power;
            }
            break;
        }
        if (value == 0.0) break;
        if (exponent >= 0) fail("number out of range");
        value /= 1e308;
        exponent += 308;
    }
    return positive ? value : -value;
}

void JsonReader::skip_exponent() {
    discard();
    if (peek() == '+' || peek() == '-') discard();
    if (!is_digit(next())) fail("invalid number");
    while (is_digit(peek())) discard();
}

// A skipped number is checked for its grammar only, so its size never matters.
void JsonReader::skip_number() {
    const int first = next();
    if (first == '0') {
        if (is_digit(peek())) fail("invalid number");
    } else if (is_digit(first)) {
        while (is_digit(peek())) discard();
    } else {
        fail("invalid number");
    }
    if (peek() == '.') {
        discard();
        if (!is_digit(peek())) fail("invalid number");
        while (is_digit(peek())) discard();
    }
    if (peek() == 'e' || peek() == 'E') skip_exponent();
}

// --- Skipping -------------------------------------------------------------------

// Iterative, with the open brackets on a stack of its own, so skipping never
// recurses; the depth is still limited like that of the record.
void JsonReader::skip_value() {
    std::string open;
    for (;;) {
        bool opened = false;
        switch (const int byte = skip_whitespace()) {
            case kEof: fail("EOF while parsing a value");
            case 'n':
                discard();
                expect_ident("ull");
                break;
            case 't':
                discard();
                expect_ident("rue");
                break;
            case 'f':
                discard();
                expect_ident("alse");
                break;
            case '-':
                discard();
                skip_number();
                break;
            case '"':
                discard();
                skip_string();
                break;
            case '[':
            case '{':
                enter_nesting();
                discard();
                open += static_cast<char>(byte);
                opened = true;
                break;
            default:
                if (!is_digit(byte)) fail("expected value");
                skip_number();
        }
        if (open.empty()) return;

        // After an opening bracket or a complete member: a comma, or closing
        // brackets, as many as end here.
        bool after_value = !opened;
        for (;;) {
            const char frame = open.back();
            const int byte = skip_whitespace();
            if (byte == ',' && after_value) {
                discard();
                break;
            }
            if ((frame == '[' && byte == ']') || (frame == '{' && byte == '}')) {
                discard();
                leave_nesting();
                open.pop_back();
                if (open.empty()) return;
                after_value = true;
                continue;
            }
            if (byte == kEof) {
                fail(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            }
            if (after_value) fail(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }

        if (open.back() == '{') {
            int byte = skip_whitespace();
            if (byte == kEof) fail("EOF while parsing an object");
            if (byte != '"') fail("key must be a string");
            discard();
            skip_string();
            byte = skip_whitespace();
            if (byte == kEof) fail("EOF while parsing an object");
            if (byte != ':') fail("expected `:`");
            discard();
        }
    }
}
