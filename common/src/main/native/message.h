// SPDX-License-Identifier: Apache-2.0
// Exception messages built in a fixed stack buffer, never on the heap.
#ifndef ZINDLE_MESSAGE_H
#define ZINDLE_MESSAGE_H

#include <stdarg.h>
#include <stddef.h>

namespace zindle {

constexpr size_t messageBufferSize = 1024;
// What the formatter may write, terminator included: at most 1022 bytes of text.
constexpr size_t messageLimit = 1023;

using MessageBuffer = char[messageBufferSize];

// Clears the buffer and formats into it. Text past the limit is cut, and a
// cut never ends inside a UTF-8 (or modified UTF-8) character.
void formatMessageV(MessageBuffer &buffer, const char *format, va_list args);
void formatMessage(MessageBuffer &buffer, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The message as the JVM must get it (modified_utf8.h): `text` itself when
// it needs no change, whatever its length (a null message stays null);
// otherwise its converted form, written into `converted` and cut within 1022
// bytes on a whole character (never between the halves of a surrogate pair).
const char *jniMessage(const char *text, MessageBuffer &converted);

// How a name or signature that is a null pointer shows in a formatted message.
inline const char *shownText(const char *text) { return text != nullptr ? text : "(null)"; }

// Shortens text[0, length) so that it does not end inside a character;
// returns the new length. Text that is not valid UTF-8 is left as it is.
size_t trimPartialCharacter(char *text, size_t length);

}  // namespace zindle

#endif
