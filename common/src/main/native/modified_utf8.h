// SPDX-License-Identifier: Apache-2.0
// Text as JNI takes it. FindClass, GetFieldID, GetMethodID, ThrowNew and
// NewStringUTF read modified UTF-8: a character past U+FFFF is two 3-byte
// surrogates, U+0000 is C0 80, and there is no 4-byte form. Callers hand the
// library standard UTF-8 (or text that is modified UTF-8 already, or bytes
// that are neither); what reaches the JVM is always modified UTF-8 that means
// the same characters:
// - a 4-byte character becomes its surrogate pair;
// - a surrogate pair written as two 3-byte sequences, and C0 80, stay as they are;
// - each malformed stretch becomes U+FFFD (EF BF BD), stretch by stretch as
//   Java's own UTF-8 decoder cuts them: a lone surrogate, an overlong or
//   out-of-range form, a stray continuation byte, a byte C0, C1 or F5..FF,
//   a sequence cut short (by another byte or by the terminator). The
//   characters around it are kept.
// Text that needs no change is recognised by one scan and used in place.
#ifndef ZINDLE_MODIFIED_UTF8_H
#define ZINDLE_MODIFIED_UTF8_H

#include <stddef.h>
#include <stdint.h>

namespace zindle {

// Bytes at the start of text that go to the JVM unchanged: the whole text
// (strlen) when it needs no change.
size_t unchangedLength(const char *text);

// Whether text needs any change. For long text (messages): the C library's
// strlen, then whole words.
inline bool needsConversion(const char *text) { return text[unchangedLength(text)] != '\0'; }

// The same for a name: names are short and mostly ASCII, and their ASCII
// bytes are passed over here without a call, four to a step; no byte after
// the terminator is read.
inline bool nameNeedsConversion(const char *name) {
    const signed char *s = reinterpret_cast<const signed char *>(name);
    while (s[0] > 0 && s[1] > 0 && s[2] > 0 && s[3] > 0) s += 4;
    while (*s > 0) ++s;
    return *s != 0 && needsConversion(reinterpret_cast<const char *>(s));
}

// Adds the converted width of one more character to a running length of
// converted text. False, with the length unchanged, when that text and its
// terminator would take more than `limit` bytes.
inline bool addConvertedWidth(size_t &length, size_t width, size_t limit) {
    if (length >= limit || width >= limit - length) return false;
    length += width;
    return true;
}

// Bytes of the converted text, terminator not counted, in `length`. False
// when the text and its terminator would take more than `limit` bytes: by
// default more than a size_t counts, which a 32-bit target reaches with
// about 1.4 GB of bytes that each grow to three.
bool modifiedUtf8Length(const char *text, size_t &length, size_t limit = SIZE_MAX);

// Writes the converted text into out and ends it with a zero byte. At most
// `capacity` bytes of text are written, and only whole characters: the
// text is cut before the first character (a surrogate pair counts as one)
// that would not fit. `out` holds capacity + 1 bytes. Returns the bytes of
// text written.
size_t writeModifiedUtf8(const char *text, char *out, size_t capacity);

}  // namespace zindle

#endif
