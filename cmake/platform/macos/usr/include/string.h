// SPDX-License-Identifier: Apache-2.0
/* Byte and string functions of libSystem. */
#ifndef ZINDLE_MACOS_STRING_H
#define ZINDLE_MACOS_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memset(void *block, int value, size_t length);
size_t strlen(const char *text);

#ifdef __cplusplus
}
#endif

#endif
