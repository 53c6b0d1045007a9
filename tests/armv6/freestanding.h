/*
 * SPDX-License-Identifier: Apache-2.0
 * The little a program needs that runs with no C library on 32-bit ARM
 * Linux: raw system calls, output, and the C-library functions that the
 * loaded libraries import, which the loader binds through c_imports.
 */
#ifndef ZINDLE_ARMV6_FREESTANDING_H
#define ZINDLE_ARMV6_FREESTANDING_H

#include <stdarg.h>
#include <stddef.h>

/* System calls (ARM EABI): a negative result is -errno. */
long sys_open(const char *path, int flags);
long sys_read(int fd, void *buffer, size_t size);
long sys_close(int fd);
long sys_write(int fd, const void *buffer, size_t size);
void *sys_mmap(void *address, size_t length, int protection, int flags);
long sys_mprotect(void *address, size_t length, int protection);
_Noreturn void sys_exit(int status);

/* Output to standard output. */
void put(const char *text);
void put_format(const char *format, ...);

/* The C library's functions, named as the loaded libraries import them. */
void *memset(void *to, int value, size_t size);
void *memcpy(void *to, const void *from, size_t size);
size_t strlen(const char *text);
int strcmp(const char *a, const char *b);
int text_equal(const char *a, const char *b);
int mini_vsnprintf(char *out, size_t size, const char *format, va_list args);
int mini_snprintf(char *out, size_t size, const char *format, ...);
int *mini_errno_location(void);

/* The allocator: blocks from a fixed arena, each free checked against it.
 * mini_free_faults counts the frees of a pointer that malloc or calloc did
 * not give, or gave and saw freed before. */
void *mini_malloc(size_t size);
void *mini_calloc(size_t count, size_t size);
void mini_free(void *block);
extern int mini_free_faults;
extern int mini_live_blocks;
/* The address of a block this allocator handed out and that is still live. */
int mini_owns(const void *block);

/* The C-library symbols the loaded libraries may import, by name; NULL
 * when the program provides no such function. */
void *c_import(const char *name);

#endif
