// SPDX-License-Identifier: Apache-2.0
#include "message.h"

#include <stdio.h>
#include <string.h>

#include "modified_utf8.h"

namespace zindle {

namespace {

unsigned char byteAt(const char *text, size_t index) {
    return static_cast<unsigned char>(text[index]);
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes in the character that `lead` starts, or 0 when it starts none.
size_t sequenceWidth(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// Modified UTF-8 writes a supplementary character as two 3-byte surrogates;
// a high surrogate on its own is half a character.
bool endsWithHighSurrogate(const char *text, size_t length) {
    return length >= 3 && byteAt(text, length - 3) == 0xED &&
           (byteAt(text, length - 2) & 0xF0) == 0xA0 && isContinuation(byteAt(text, length - 1));
}

}  // namespace

size_t trimPartialCharacter(char *text, size_t length) {
    const size_t original = length;
    size_t start = length;
    size_t continuations = 0;
    while (start > 0 && continuations < 3 && isContinuation(byteAt(text, start - 1))) {
        --start;
        ++continuations;
    }
    if (start == 0 && continuations > 0) return length;  // no lead byte: not UTF-8
    const size_t width = start > 0 ? sequenceWidth(byteAt(text, start - 1)) : 0;
    if (continuations > 0 && (width == 0 || continuations + 1 > width)) return length;  // not UTF-8
    if (width > continuations + 1) length = start - 1;  // the last character is cut short
    if (endsWithHighSurrogate(text, length)) length -= 3;
    memset(text + length, 0, original - length);
    return length;
}

void formatMessageV(MessageBuffer &buffer, const char *format, va_list args) {
    memset(buffer, 0, sizeof buffer);
    const int written = vsnprintf(buffer, messageLimit, format, args);
    // A result at or past the limit means the text was cut. A negative one
    // (an encoding error, a width too large to format) may come after the
    // buffer was filled, with no promise about its end. Either way the text
    // is ended within the limit, and not inside a character.
    if (written < 0 || written >= static_cast<int>(messageLimit)) {
        buffer[messageLimit - 1] = '\0';
        trimPartialCharacter(buffer, strlen(buffer));
    }
}

const char *jniMessage(const char *text, MessageBuffer &converted) {
    if (text == nullptr || !needsConversion(text)) return text;
    writeModifiedUtf8(text, converted, messageLimit - 1);
    return converted;
}

void formatMessage(MessageBuffer &buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    formatMessageV(buffer, format, args);
    va_end(args);
}

}  // namespace zindle
