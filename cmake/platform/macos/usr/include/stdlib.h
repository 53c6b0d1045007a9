// SPDX-License-Identifier: Apache-2.0
/* The allocator of libSystem. */
#ifndef ZINDLE_MACOS_STDLIB_H
#define ZINDLE_MACOS_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void free(void *block);

#ifdef __cplusplus
}
#endif

#endif
