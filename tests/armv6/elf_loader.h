/*
 * SPDX-License-Identifier: Apache-2.0
 * A loader of 32-bit ARM hard-float shared libraries for a program without a
 * C library: it maps a library's PT_LOAD segments, applies its R_ARM_RELATIVE,
 * R_ARM_ABS32, R_ARM_GLOB_DAT and R_ARM_JUMP_SLOT relocations, binds its
 * imports to the libraries loaded before it or to the program's C-library
 * table (c_import), and runs its initialisers. Anything else it refuses with
 * a "FAIL:" line naming what.
 */
#ifndef ZINDLE_ARMV6_ELF_LOADER_H
#define ZINDLE_ARMV6_ELF_LOADER_H

#include <elf.h>

struct loaded_library {
    const char *path;
    const char *soname;
    unsigned char *base;
    const Elf32_Sym *symbols;
    unsigned symbol_count;
    const char *strings;
};

/* Loads PATH. Its NEEDED entries must be libc.so.6 or the SONAME of one of
 * the `count` libraries in `loaded`. Returns 0, or -1 after a "FAIL:" line. */
int load_library(const char *path, struct loaded_library *library, const struct loaded_library *loaded,
                 int count);

/* The address of a symbol the library defines, or NULL. */
void *library_symbol(const struct loaded_library *library, const char *name);

#endif
