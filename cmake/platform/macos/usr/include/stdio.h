// SPDX-License-Identifier: Apache-2.0
/* Formatting into a buffer, as libSystem provides it (x86-64). */
#ifndef ZINDLE_MACOS_STDIO_H
#define ZINDLE_MACOS_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int vsnprintf(char *__restrict buffer, size_t size, const char *__restrict format, va_list args);

#ifdef __cplusplus
}
#endif

#endif
