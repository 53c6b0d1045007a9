/*
 * SPDX-License-Identifier: Apache-2.0
 * The program's start, its system calls and the C-library functions that it
 * and the loaded libraries use, written for a processor of ARMv6 and no C
 * library: nothing here may call libgcc (no division, no 64-bit helpers).
 */
#include "freestanding.h"

#include <stdint.h>

/* ---- Start and system calls ---------------------------------------------- */

int main(int argc, char **argv);

/* The kernel enters with sp at argc, then argv[]. */
__attribute__((used, noreturn)) static void start_c(long *stack) {
    sys_exit(main((int)stack[0], (char **)(stack + 1)));
}

__asm__(".text\n"
        ".global _start\n"
        ".type _start, %function\n"
        "_start:\n"
        "  mov fp, #0\n"
        "  mov lr, #0\n"
        "  mov r0, sp\n"
        "  bic sp, sp, #7\n"
        "  bl start_c\n");

static long syscall6(long number, long a, long b, long c, long d, long e, long f) {
    register long r7 __asm__("r7") = number;
    register long r0 __asm__("r0") = a;
    register long r1 __asm__("r1") = b;
    register long r2 __asm__("r2") = c;
    register long r3 __asm__("r3") = d;
    register long r4 __asm__("r4") = e;
    register long r5 __asm__("r5") = f;
    __asm__ volatile("svc #0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5) : "memory");
    return r0;
}

enum { nr_exit_group = 248, nr_read = 3, nr_write = 4, nr_open = 5, nr_close = 6, nr_mmap2 = 192,
       nr_mprotect = 125 };

long sys_open(const char *path, int flags) { return syscall6(nr_open, (long)path, flags, 0, 0, 0, 0); }
long sys_read(int fd, void *buffer, size_t size) { return syscall6(nr_read, fd, (long)buffer, (long)size, 0, 0, 0); }
long sys_close(int fd) { return syscall6(nr_close, fd, 0, 0, 0, 0, 0); }
long sys_write(int fd, const void *buffer, size_t size) {
    return syscall6(nr_write, fd, (long)buffer, (long)size, 0, 0, 0);
}
/* Anonymous memory only: no file is mapped. */
void *sys_mmap(void *address, size_t length, int protection, int flags) {
    return (void *)syscall6(nr_mmap2, (long)address, (long)length, protection, flags, -1, 0);
}
long sys_mprotect(void *address, size_t length, int protection) {
    return syscall6(nr_mprotect, (long)address, (long)length, protection, 0, 0, 0);
}
_Noreturn void sys_exit(int status) {
    for (;;) syscall6(nr_exit_group, status, 0, 0, 0, 0, 0);
}

/* ---- Strings ---------------------------------------------------------------
 * Built with -fno-builtin and -fno-tree-loop-distribute-patterns, so that
 * the compiler makes no call of memset out of memset. */

void *memset(void *to, int value, size_t size) {
    unsigned char *bytes = to;
    for (size_t i = 0; i < size; i++) bytes[i] = (unsigned char)value;
    return to;
}

void *memcpy(void *to, const void *from, size_t size) {
    unsigned char *out = to;
    const unsigned char *in = from;
    for (size_t i = 0; i < size; i++) out[i] = in[i];
    return to;
}

size_t strlen(const char *text) {
    size_t length = 0;
    while (text[length] != '\0') length++;
    return length;
}

int strcmp(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}

int text_equal(const char *a, const char *b) { return strcmp(a, b) == 0; }

/* ---- Formatting --------------------------------------------------------- */

struct sink {
    char *out;
    size_t size;
    size_t length; /* what the whole text takes, written or not */
};

static void emit(struct sink *sink, char c) {
    if (sink->length + 1 < sink->size) sink->out[sink->length] = c;
    sink->length++;
}

static void emit_padded(struct sink *sink, const char *text, size_t length, int width, int left, char pad) {
    int fill = width > (int)length ? width - (int)length : 0;
    if (!left)
        while (fill-- > 0) emit(sink, pad);
    for (size_t i = 0; i < length; i++) emit(sink, text[i]);
    if (left)
        while (fill-- > 0) emit(sink, ' ');
}

/* Digits of a 64-bit number without dividing: decimal by subtracting powers
 * of ten, hexadecimal by shifting. Returns the count, written to the end of
 * digits[24]. */
static int digits_of(unsigned long long value, int hex, int upper, char digits[24]) {
    int at = 24;
    if (hex) {
        const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            digits[--at] = set[value & 0xF];
            value >>= 4;
        } while (value != 0);
        return 24 - at;
    }
    static const unsigned long long powers[] = {
        10000000000000000000ull, 1000000000000000000ull, 100000000000000000ull, 10000000000000000ull,
        1000000000000000ull,     100000000000000ull,     10000000000000ull,     1000000000000ull,
        100000000000ull,         10000000000ull,         1000000000ull,         100000000ull,
        10000000ull,             1000000ull,             100000ull,             10000ull,
        1000ull,                 100ull,                 10ull,                 1ull};
    int started = 0, count = 0;
    for (size_t i = 0; i < sizeof powers / sizeof powers[0]; i++) {
        char digit = '0';
        while (value >= powers[i]) value -= powers[i], digit++;
        if (digit != '0' || started || powers[i] == 1) {
            started = 1;
            digits[count++] = digit;
        }
    }
    for (int i = count - 1; i >= 0; i--) digits[24 - count + i] = digits[i];
    return count;
}

/* What the libraries format: %d %i %u %x %X %c %s %p %%, with the flags
 * '-' '0' '#', a width, and the lengths l, ll and z. Any other conversion
 * writes "<bad format>" so that a check of the text fails. */
int mini_vsnprintf(char *out, size_t size, const char *format, va_list args) {
    struct sink sink = {out, size, 0};
    for (const char *f = format; *f != '\0'; f++) {
        if (*f != '%') {
            emit(&sink, *f);
            continue;
        }
        int left = 0, alternate = 0, width = 0, longs = 0, sized = 0;
        char pad = ' ';
        for (f++; *f == '-' || *f == '0' || *f == '#'; f++) {
            if (*f == '-') left = 1;
            if (*f == '0') pad = '0';
            if (*f == '#') alternate = 1;
        }
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        for (; *f == 'l' || *f == 'z'; f++) {
            if (*f == 'l') longs++;
            if (*f == 'z') sized = 1;
        }
        char digits[24 + 3];
        const char *text = digits;
        size_t length;
        switch (*f) {
        case 'd':
        case 'i': {
            long long value = longs >= 2 ? va_arg(args, long long) : longs ? va_arg(args, long) : va_arg(args, int);
            unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
            int count = digits_of(magnitude, 0, 0, digits + 3);
            text = digits + 3 + 24 - count;
            length = (size_t)count;
            if (value < 0) *(char *)--text = '-', length++;
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'p': {
            unsigned long long value;
            if (*f == 'p') value = (uintptr_t)va_arg(args, void *), alternate = 1;
            else if (longs >= 2) value = va_arg(args, unsigned long long);
            else if (longs || sized) value = va_arg(args, unsigned long);
            else value = va_arg(args, unsigned int);
            int hex = *f != 'u';
            int count = digits_of(value, hex, *f == 'X', digits + 3);
            text = digits + 3 + 24 - count;
            length = (size_t)count;
            if (hex && alternate && value != 0) {
                *(char *)--text = *f == 'X' ? 'X' : 'x';
                *(char *)--text = '0';
                length += 2;
            }
            break;
        }
        case 'c':
            digits[0] = (char)va_arg(args, int);
            length = 1;
            break;
        case 's':
            text = va_arg(args, const char *);
            if (text == NULL) text = "(null)";
            length = strlen(text);
            break;
        case '%':
            digits[0] = '%';
            length = 1;
            break;
        default:
            text = "<bad format>";
            length = strlen(text);
            if (*f == '\0') f--;
            break;
        }
        emit_padded(&sink, text, length, width, left, pad);
    }
    if (size > 0) out[sink.length < size ? sink.length : size - 1] = '\0';
    return (int)sink.length;
}

int mini_snprintf(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int length = mini_vsnprintf(out, size, format, args);
    va_end(args);
    return length;
}

void put(const char *text) { sys_write(1, text, strlen(text)); }

void put_format(const char *format, ...) {
    char line[2600];
    va_list args;
    va_start(args, format);
    mini_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    put(line);
}

/* ---- errno and the allocator -------------------------------------------- */

static int error_number;
int *mini_errno_location(void) { return &error_number; }

enum { enomem = 12, arena_size = 1 << 20, block_magic = 0x5a1b0c6d };

struct block_header {
    unsigned magic;
    unsigned live;
    size_t size;
    unsigned pad;
};

static _Alignas(16) unsigned char arena[arena_size];
static size_t arena_used;
int mini_free_faults;
int mini_live_blocks;

void *mini_malloc(size_t size) {
    size_t rounded = (size + 15) & ~(size_t)15;
    if (size > arena_size || rounded + sizeof(struct block_header) > arena_size - arena_used) {
        error_number = enomem;
        return NULL;
    }
    struct block_header *header = (struct block_header *)(arena + arena_used);
    arena_used += sizeof *header + rounded;
    header->magic = block_magic;
    header->live = 1;
    header->size = size;
    mini_live_blocks++;
    return header + 1;
}

void *mini_calloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        error_number = enomem;
        return NULL;
    }
    void *block = mini_malloc(total);
    return block == NULL ? NULL : memset(block, 0, total);
}

static struct block_header *header_of(const void *block) {
    const unsigned char *at = block;
    if (at < arena + sizeof(struct block_header) || at > arena + arena_used || ((uintptr_t)at & 15) != 0)
        return NULL;
    struct block_header *header = (struct block_header *)at - 1;
    return header->magic == block_magic ? header : NULL;
}

int mini_owns(const void *block) {
    struct block_header *header = header_of(block);
    return header != NULL && header->live;
}

/* Blocks are never reused: a double free stays visible. */
void mini_free(void *block) {
    if (block == NULL) return;
    struct block_header *header = header_of(block);
    if (header == NULL || !header->live) {
        mini_free_faults++;
        return;
    }
    header->live = 0;
    mini_live_blocks--;
}

/* The walk over the loaded images that the common library makes only when
 * the address bound for one of its exported field IDs is not its own (a
 * program's copy). This loader binds every name to the library's own
 * definition, so no such walk should happen: it visits no image. */
static int mini_dl_iterate_phdr(int (*callback)(void *info, unsigned long size, void *data), void *data) {
    (void)callback;
    (void)data;
    return 0;
}

/* ---- What the libraries may import ---------------------------------------- */

static const struct {
    const char *name;
    void *function;
} c_imports[] = {
    {"malloc", (void *)mini_malloc},
    {"calloc", (void *)mini_calloc},
    {"free", (void *)mini_free},
    {"memset", (void *)memset},
    {"memcpy", (void *)memcpy},
    {"strlen", (void *)strlen},
    {"strcmp", (void *)strcmp},
    {"vsnprintf", (void *)mini_vsnprintf},
    {"snprintf", (void *)mini_snprintf},
    {"__errno_location", (void *)mini_errno_location},
    {"dl_iterate_phdr", (void *)mini_dl_iterate_phdr},
};

void *c_import(const char *name) {
    for (size_t i = 0; i < sizeof c_imports / sizeof c_imports[0]; i++)
        if (text_equal(c_imports[i].name, name)) return c_imports[i].function;
    return NULL;
}
