// SPDX-License-Identifier: Apache-2.0
#include "modified_utf8.h"

#include <string.h>

namespace zindle {

namespace {

// What becomes of the bytes at one position of the input.
enum class Action { keep, replace, split };

struct Unit {
    size_t length;  // input bytes
    Action action;
};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The unit that starts at s (not at the terminator). Every byte is read only
// after the one before it proved not to be the terminator.
Unit unitAt(const unsigned char *s) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return {1, Action::keep};
    if (lead == 0xC0 && s[1] == 0x80) return {2, Action::keep};  // U+0000
    if (lead >= 0xC2 && lead <= 0xDF) return isContinuation(s[1]) ? Unit{2, Action::keep} : Unit{1, Action::replace};
    if ((lead & 0xF0) == 0xE0) {
        if (!isContinuation(s[1]) || (lead == 0xE0 && s[1] < 0xA0)) return {1, Action::replace};
        if (!isContinuation(s[2])) return {2, Action::replace};
        if (lead != 0xED || s[1] < 0xA0) return {3, Action::keep};
        // A surrogate: kept only as the high half of a pair.
        if (s[1] < 0xB0 && s[3] == 0xED && (s[4] & 0xF0) == 0xB0 && isContinuation(s[5])) return {6, Action::keep};
        return {3, Action::replace};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!isContinuation(s[1]) || (lead == 0xF0 && s[1] < 0x90) || (lead == 0xF4 && s[1] >= 0x90)) {
            return {1, Action::replace};
        }
        if (!isContinuation(s[2])) return {2, Action::replace};
        if (!isContinuation(s[3])) return {3, Action::replace};
        return {4, Action::split};
    }
    return {1, Action::replace};  // stray continuation, C0, C1, F5..FF
}

// Bytes the unit takes once converted: a surrogate pair, or U+FFFD.
size_t writtenLength(const Unit &unit) {
    if (unit.action == Action::keep) return unit.length;
    return unit.action == Action::split ? 6 : 3;
}

// One 3-byte sequence for a 16-bit unit.
void putThreeBytes(unsigned char *out, unsigned long unit) {
    out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
}

void putUnit(const unsigned char *s, const Unit &unit, unsigned char *out) {
    switch (unit.action) {
    case Action::keep:
        // Byte by byte (1, 2, 3 bytes, or 6 for a surrogate pair already
        // encoded): no call into the C library (x86-64 glibc versions memcpy
        // above the library's floor, and the macOS build's libSystem offers
        // none of the copying functions).
        switch (unit.length) {
        case 6:
            out[5] = s[5];
            out[4] = s[4];
            out[3] = s[3];
            [[fallthrough]];
        case 3:
            out[2] = s[2];
            [[fallthrough]];
        case 2:
            out[1] = s[1];
            [[fallthrough]];
        default:
            out[0] = s[0];
        }
        break;
    case Action::replace:
        putThreeBytes(out, 0xFFFD);
        break;
    case Action::split: {
        const unsigned long codePoint = (static_cast<unsigned long>(s[0] & 0x07) << 18) |
                                        (static_cast<unsigned long>(s[1] & 0x3F) << 12) |
                                        (static_cast<unsigned long>(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        putThreeBytes(out, 0xD800 + ((codePoint - 0x10000) >> 10));
        putThreeBytes(out + 3, 0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        break;
    }
    }
}

// Bytes of ASCII at the start of text[0, length), eight at a time.
size_t asciiLength(const char *text, size_t length) {
    size_t at = 0;
    for (; length - at >= 8; at += 8) {
        unsigned long long word;
        __builtin_memcpy(&word, text + at, 8);  // one load, inlined
        if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (at < length && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

}  // namespace

size_t unchangedLength(const char *text) {
    // The C library's strlen, then whole words: names and messages are
    // mostly ASCII, and the lookups they go with cost little more than this.
    const size_t length = strlen(text);
    size_t at = asciiLength(text, length);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    while (at < length) {
        if (s[at] < 0x80) {
            ++at;
            continue;
        }
        const Unit unit = unitAt(s + at);
        if (unit.action != Action::keep) return at;
        at += unit.length;
    }
    return length;
}

bool modifiedUtf8Length(const char *text, size_t &length, size_t limit) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    length = 0;
    while (*s != 0) {
        const Unit unit = unitAt(s);
        if (!addConvertedWidth(length, writtenLength(unit), limit)) return false;
        s += unit.length;
    }
    return true;
}

size_t writeModifiedUtf8(const char *text, char *out, size_t capacity) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    unsigned char *to = reinterpret_cast<unsigned char *>(out);
    size_t written = 0;
    while (*s != 0) {
        const Unit unit = unitAt(s);
        const size_t width = writtenLength(unit);
        if (width > capacity - written) break;
        putUnit(s, unit, to + written);
        written += width;
        s += unit.length;
    }
    to[written] = 0;
    return written;
}

}  // namespace zindle
