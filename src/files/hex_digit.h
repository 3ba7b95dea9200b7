// The value of one hex digit, as colour notation and JSON escapes write it.
#pragma once

// 0 to 15 for 0-9, a-f and A-F; -1 for any other byte (or EOF).
inline int hex_digit(int byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}
