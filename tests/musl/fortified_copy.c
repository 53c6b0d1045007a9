/*
 * SPDX-License-Identifier: Apache-2.0
 * A library that musl cannot load: built with -O2 -D_FORTIFY_SOURCE=2
 * against glibc's headers, its copy into a buffer of known size becomes a
 * call of __memcpy_chk, which only glibc defines. scripts/test-musl.sh
 * builds it to show that its ELF check refuses such a library.
 */
#include <stddef.h>
#include <string.h>

static char buffer[16];

char *fortified_copy(const char *text, size_t length) {
    memcpy(buffer, text, length);
    return buffer;
}
