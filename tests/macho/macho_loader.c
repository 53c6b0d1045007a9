/*
 * SPDX-License-Identifier: Apache-2.0
 * A Mach-O loader for the real-JVM tests: maps the macOS dylibs of the
 * osx-x86_64 and osx-aarch_64 natives into a HotSpot JVM on Linux of the
 * same processor, so that their code runs against the JVM's real JNIEnv.
 * Both systems call functions the same way on x86-64 (System V), so once the
 * files are mapped and fixed up, the JVM can call the dylibs' natives and the
 * dylibs can call the JVM. On AArch64 Apple's convention differs from Linux's
 * where the dylibs meet the JVM and libSystem: the bridge of
 * macho_bridge_arm64.c stands between them (a proxy JNIEnv and JavaVM, a
 * trampoline per registered native, Apple's va_list converted).
 *
 * What it does, for MachOImages.java (its Java half):
 *   - maps an MH_DYLIB file at any base: one anonymous mapping, each
 *     segment copied in, zero-fill sections cleared, every fix-up applied
 *     while it is writable, then each segment given its own protection;
 *   - applies LC_DYLD_INFO(_ONLY)'s rebase, bind and lazy-bind opcodes; lazy
 *     pointers are bound at load, so dyld_stub_binder never runs;
 *   - binds each import through its two-level ordinal: from
 *     /usr/lib/libSystem.B.dylib through the one table of libSystem
 *     functions below (glibc's, or a shim where Apple's values differ), from
 *     any other install name through that dylib's export trie; a dylib not
 *     mapped yet is mapped from the file of the same name beside the one that
 *     needs it, and must carry that install name;
 *   - __DATA_CONST (and any segment marked SG_READ_ONLY) is made read-only
 *     once fixed up, as dyld does;
 *   - calls the requested dylib's _JNI_OnLoad with the JVM's JavaVM, and
 *     hands the Java half the _Java_* exports of the dylib and of everything
 *     it depends on (what dlsym on its handle would find), to register.
 *
 * Limits, each a refusal with a message naming the file and the feature:
 *   - an MH_DYLIB of this loader's processor (x86-64, or arm64 without
 *     pointer authentication), two-level namespace, 4 KiB-aligned segments;
 *   - on arm64, a native whose arguments Apple would pass on the stack;
 *   - no chained fixups, no thread-local variables, no initialisers or
 *     terminators (__mod_init_func, __init_offsets, LC_ROUTINES_64), no weak
 *     definitions, weak imports or weak binds, no re-exports, resolvers or
 *     thread-local exports, no weak, upward, lazy or re-exported dylibs, no
 *     @rpath, no load command or opcode not named here;
 *   - a libSystem import not in the table is refused: the table is the whole
 *     of what the shipped dylibs and the test natives may call;
 *   - nothing is ever unmapped, and dlopen answers only for mapped dylibs
 *     and never loads a new file; code signatures are not checked;
 *   - it shows what the dylibs' code does against a real JVM, not what dyld
 *     does: its search rules, version checks and Apple's libc stay unproven.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__aarch64__)
#include "macho_bridge.h"
#define CPU_TYPE_NATIVE 0x0100000c /* CPU_TYPE_ARM64 */
#define CPU_NAME "arm64"
#elif defined(__x86_64__)
#define CPU_TYPE_NATIVE 0x01000007 /* CPU_TYPE_X86_64 */
#define CPU_NAME "x86-64"
#else
#error "the Mach-O loader maps x86-64 and arm64 dylibs"
#endif

/* ---- The Mach-O format: the values this loader reads (Apple's loader.h) ---- */

#define MH_MAGIC_64 0xfeedfacfu
#define CPU_SUBTYPE_MASK 0x00ffffffu
#define CPU_SUBTYPE_ARM64E 2u
#define MH_DYLIB 6
/* Header flags that change nothing here; any other flag is refused. */
#define MH_NOUNDEFS 0x1u
#define MH_DYLDLINK 0x4u
#define MH_TWOLEVEL 0x80u
#define MH_NO_REEXPORTED_DYLIBS 0x100000u
#define MH_APP_EXTENSION_SAFE 0x02000000u
#define MH_HARMLESS (MH_NOUNDEFS | MH_DYLDLINK | MH_TWOLEVEL | MH_NO_REEXPORTED_DYLIBS | MH_APP_EXTENSION_SAFE)

#define LC_SYMTAB 0x2u
#define LC_DYSYMTAB 0xbu
#define LC_LOAD_DYLIB 0xcu
#define LC_ID_DYLIB 0xdu
#define LC_SEGMENT_64 0x19u
#define LC_UUID 0x1bu
#define LC_CODE_SIGNATURE 0x1du
#define LC_DYLD_INFO 0x22u
#define LC_DYLD_INFO_ONLY 0x80000022u
#define LC_VERSION_MIN_MACOSX 0x24u
#define LC_FUNCTION_STARTS 0x26u
#define LC_DATA_IN_CODE 0x29u
#define LC_SOURCE_VERSION 0x2au
#define LC_BUILD_VERSION 0x32u

/* Section types (the low byte of a section's flags). */
#define S_REGULAR 0x0
#define S_ZEROFILL 0x1
#define S_CSTRING_LITERALS 0x2
#define S_4BYTE_LITERALS 0x3
#define S_8BYTE_LITERALS 0x4
#define S_LITERAL_POINTERS 0x5
#define S_NON_LAZY_SYMBOL_POINTERS 0x6
#define S_LAZY_SYMBOL_POINTERS 0x7
#define S_SYMBOL_STUBS 0x8
#define S_COALESCED 0xb
#define S_GB_ZEROFILL 0xc
#define S_16BYTE_LITERALS 0xe

#define VM_PROT_READ 0x1
#define VM_PROT_WRITE 0x2
#define VM_PROT_EXECUTE 0x4
#define SG_READ_ONLY 0x10u

#define REBASE_TYPE_POINTER 1
#define BIND_TYPE_POINTER 1
#define EXPORT_SYMBOL_FLAGS_KIND_MASK 0x03u
#define EXPORT_SYMBOL_FLAGS_KIND_REGULAR 0x00u

#define LIBSYSTEM "/usr/lib/libSystem.B.dylib"
#define PAGE 4096u

/* ---- Errors: one message per thread, for the Java half to throw ---- */

static __thread char failure[768];

static int fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
static int fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(failure, sizeof failure, format, args);
    va_end(args);
    return -1;
}

/* ---- Mapped dylibs ---- */

struct segment {
    char name[17];
    uint64_t vmaddr, vmsize, fileoff, filesize;
    uint32_t initprot, flags;
};

struct export {
    char *name;
    uint64_t offset; /* from the image's base */
};

#define MAX_SEGMENTS 8
#define MAX_DEPENDENCIES 16

struct image {
    char *path;         /* the file it was mapped from, as given */
    char *real;         /* the same, resolved: one mapping per file */
    char *install_name; /* LC_ID_DYLIB */
    uint8_t *base;
    size_t span;
    struct segment segments[MAX_SEGMENTS];
    int segment_count;
    char *dependency_names[MAX_DEPENDENCIES];
    struct image *dependencies[MAX_DEPENDENCIES]; /* NULL: libSystem */
    int dependency_count;
    struct export *exports;
    int export_count;
    int loaded;         /* its _JNI_OnLoad returned a version with nothing pending */
    struct image *next;
};

static pthread_mutex_t images_lock = PTHREAD_MUTEX_INITIALIZER;
static struct image *images; /* guarded by images_lock; never freed */
static JavaVM *java_vm;

static struct image *image_by_real_path(const char *real) {
    for (struct image *image = images; image != NULL; image = image->next)
        if (strcmp(image->real, real) == 0) return image;
    return NULL;
}

static struct image *image_by_install_name(const char *name) {
    for (struct image *image = images; image != NULL; image = image->next)
        if (strcmp(image->install_name, name) == 0) return image;
    return NULL;
}

static struct image *image_containing(const void *address) {
    const uint8_t *at = address;
    for (struct image *image = images; image != NULL; image = image->next)
        if (at >= image->base && at < image->base + image->span) return image;
    return NULL;
}

/* ---- libSystem, served by glibc ---- */

/*
 * errno as the macOS code reads it through ___error: a number of its own
 * per thread, Apple's, set by the shims below from glibc's errno. Linux and
 * macOS agree on 1-10 and 12-34; the rest is translated here.
 */
static __thread int apple_errno;

static int apple_errno_of(int linux_errno) {
    static const struct { int linux_number, apple_number; } table[] = {
        {EAGAIN, 35}, {EDEADLK, 11}, {ENAMETOOLONG, 63}, {ENOLCK, 77}, {ENOSYS, 78}, {ENOTEMPTY, 66},
        {ELOOP, 62}, {ENOMSG, 91}, {EIDRM, 90}, {ENOSTR, 99}, {ENODATA, 96}, {ETIME, 101}, {ENOSR, 98},
        {EREMOTE, 71}, {ENOLINK, 97}, {EPROTO, 100}, {EMULTIHOP, 95}, {EBADMSG, 94}, {EOVERFLOW, 84},
        {EILSEQ, 92}, {EUSERS, 68}, {ENOTSOCK, 38}, {EDESTADDRREQ, 39}, {EMSGSIZE, 40}, {EPROTOTYPE, 41},
        {ENOPROTOOPT, 42}, {EPROTONOSUPPORT, 43}, {ESOCKTNOSUPPORT, 44}, {EOPNOTSUPP, 45}, {EPFNOSUPPORT, 46},
        {EAFNOSUPPORT, 47}, {EADDRINUSE, 48}, {EADDRNOTAVAIL, 49}, {ENETDOWN, 50}, {ENETUNREACH, 51},
        {ENETRESET, 52}, {ECONNABORTED, 53}, {ECONNRESET, 54}, {ENOBUFS, 55}, {EISCONN, 56}, {ENOTCONN, 57},
        {ESHUTDOWN, 58}, {ETOOMANYREFS, 59}, {ETIMEDOUT, 60}, {ECONNREFUSED, 61}, {EHOSTDOWN, 64},
        {EHOSTUNREACH, 65}, {EALREADY, 37}, {EINPROGRESS, 36}, {ESTALE, 70}, {EDQUOT, 69}, {ECANCELED, 89},
        {EOWNERDEAD, 105}, {ENOTRECOVERABLE, 104},
    };
    if (linux_errno >= 1 && linux_errno <= 34 && linux_errno != EAGAIN) return linux_errno;
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
        if (table[i].linux_number == linux_errno) return table[i].apple_number;
    return 5; /* EIO: a Linux number that macOS has no counterpart for */
}

static int *shim_error(void) { return &apple_errno; }

static void *shim_malloc(size_t size) {
    void *block = malloc(size);
    if (block == NULL) apple_errno = apple_errno_of(errno);
    return block;
}

static void *shim_calloc(size_t count, size_t size) {
    void *block = calloc(count, size);
    if (block == NULL) apple_errno = apple_errno_of(errno);
    return block;
}

#if defined(__aarch64__)
static int shim_vsnprintf(char *buffer, size_t size, const char *format, const void *apple_args) {
    const int written = bridge_vsnprintf(buffer, size, format, apple_args);
    if (written < 0) apple_errno = apple_errno_of(errno);
    return written;
}
#else
static int shim_vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
    /* x86-64 macOS and Linux share the va_list of the System V ABI. */
    const int written = vsnprintf(buffer, size, format, args);
    if (written < 0) apple_errno = apple_errno_of(errno);
    return written;
}
#endif

static void shim_bzero(void *block, size_t length) { memset(block, 0, length); }

/* Apple's Dl_info has glibc's layout: four pointer-sized fields, in this order. */
static int shim_dladdr(const void *address, Dl_info *info) {
    pthread_mutex_lock(&images_lock);
    struct image *image = image_containing(address);
    pthread_mutex_unlock(&images_lock);
    if (image == NULL) return dladdr(address, info);
    info->dli_fname = image->path;
    info->dli_fbase = image->base;
    info->dli_sname = NULL;
    info->dli_saddr = NULL;
    /* The nearest export at or below the address, without its underscore. */
    const uint8_t *at = address;
    for (int i = 0; i < image->export_count; ++i) {
        uint8_t *symbol = image->base + image->exports[i].offset;
        if (symbol <= at && (info->dli_saddr == NULL || symbol > (uint8_t *)info->dli_saddr)) {
            info->dli_sname = image->exports[i].name + 1;
            info->dli_saddr = symbol;
        }
    }
    return 1;
}

/* Apple's dlopen modes, and glibc's value for each (-1: none). */
static const struct { int apple, linux_mode; } dlopen_modes[] = {
    {0x1, RTLD_LAZY}, {0x2, RTLD_NOW}, {0x4, RTLD_LOCAL}, {0x8, RTLD_GLOBAL},
    {0x10, RTLD_NOLOAD}, {0x80, RTLD_NODELETE}, {0x100, -1 /* RTLD_FIRST */},
};

/*
 * A mapped dylib, named by its path, answers with a handle of this loader
 * (nothing is unmapped, so RTLD_NODELETE holds already). Any other path is
 * only asked of glibc with RTLD_NOLOAD, which loads nothing: this loader
 * maps files only for its Java half.
 */
static void *shim_dlopen(const char *path, int apple_mode) {
    int linux_mode = 0, left = apple_mode;
    for (size_t i = 0; i < sizeof dlopen_modes / sizeof dlopen_modes[0]; ++i) {
        if ((apple_mode & dlopen_modes[i].apple) == 0) continue;
        left &= ~dlopen_modes[i].apple;
        if (dlopen_modes[i].linux_mode == -1) return NULL;
        linux_mode |= dlopen_modes[i].linux_mode;
    }
    if (left != 0 || path == NULL) return NULL;
    char real[PATH_MAX];
    if (realpath(path, real) != NULL) {
        pthread_mutex_lock(&images_lock);
        struct image *image = image_by_real_path(real);
        pthread_mutex_unlock(&images_lock);
        if (image != NULL) return image;
    }
    if ((linux_mode & RTLD_NOLOAD) == 0) return NULL;
    return dlopen(path, linux_mode);
}

/* What a lazy pointer's stub reaches when it was never bound: not possible after a load here. */
static void stub_binder_reached(void) {
    fputs("macho_loader: dyld_stub_binder was called: a lazy pointer was left unbound\n", stderr);
    abort();
}

/* Apple's guard is an array of words; the code reads the first. Random, from getrandom. */
static uintptr_t stack_guard[8];

extern void __stack_chk_fail(void);

/* The libSystem functions the dylibs may import, by their Mach-O names. */
static const struct {
    const char *name;
    void *address;
} libsystem[] = {
    {"___stack_chk_guard", stack_guard},
    {"___stack_chk_fail", (void *)__stack_chk_fail},
    {"dyld_stub_binder", (void *)stub_binder_reached},
    {"___error", (void *)shim_error},
    {"_malloc", (void *)shim_malloc},
    {"_calloc", (void *)shim_calloc},
    {"_free", (void *)free},
    {"_memset", (void *)memset},
    {"___bzero", (void *)shim_bzero}, /* emitted by the x86-64 compiler */
    {"_bzero", (void *)shim_bzero},   /* by the arm64 one */
    {"_strlen", (void *)strlen},
    {"_strcmp", (void *)strcmp},
    {"_vsnprintf", (void *)shim_vsnprintf},
    {"_dlopen", (void *)shim_dlopen},
    {"_dladdr", (void *)shim_dladdr},
};

/* ---- Reading the file ---- */

struct reader {
    const uint8_t *at, *end;
    const char *what; /* the stream, for messages */
};

static int uleb(struct reader *r, uint64_t *value) {
    uint64_t result = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (r->at >= r->end || shift > 63) return fail("%s: a number runs past its end", r->what);
        const uint8_t byte = *r->at++;
        result |= (uint64_t)(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    *value = result;
    return 0;
}

static int sleb(struct reader *r, int64_t *value) {
    int64_t result = 0;
    unsigned shift = 0;
    uint8_t byte;
    do {
        if (r->at >= r->end || shift > 63) return fail("%s: a number runs past its end", r->what);
        byte = *r->at++;
        result |= (int64_t)((uint64_t)(byte & 0x7f) << shift);
        shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) result |= -((int64_t)1 << shift);
    *value = result;
    return 0;
}

static int cstring(struct reader *r, const char **text) {
    const uint8_t *start = r->at;
    while (r->at < r->end && *r->at != 0) ++r->at;
    if (r->at >= r->end) return fail("%s: a name runs past its end", r->what);
    ++r->at;
    *text = (const char *)start;
    return 0;
}

static int read_file(const char *path, uint8_t **bytes, size_t *size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open %s: %s", path, strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return fail("cannot read %s", path);
    }
    *size = (size_t)st.st_size;
    *bytes = malloc(*size);
    size_t done = 0;
    while (*bytes != NULL && done < *size) {
        const ssize_t n = read(fd, *bytes + done, *size - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    if (*bytes == NULL || done != *size) {
        free(*bytes);
        return fail("cannot read %s", path);
    }
    return 0;
}

/* ---- Mapping one dylib ---- */

struct dyld_info {
    uint32_t rebase_off, rebase_size, bind_off, bind_size, weak_bind_off, weak_bind_size;
    uint32_t lazy_bind_off, lazy_bind_size, export_off, export_size;
};

/* Bytes [offset, offset+size) of the file, checked. */
static int file_range(const char *path, size_t file_size, uint64_t offset, uint64_t size, const char *what) {
    if (offset > file_size || size > file_size - offset)
        return fail("%s: its %s lies outside the file", path, what);
    return 0;
}

static const char *refused_command(uint32_t cmd) {
    switch (cmd) {
    case 0x80000034u: return "chained fixups (LC_DYLD_CHAINED_FIXUPS)";
    case 0x80000033u: return "an export trie of the chained-fixup format (LC_DYLD_EXPORTS_TRIE)";
    case 0x80000018u: return "a weak dylib (LC_LOAD_WEAK_DYLIB)";
    case 0x8000001fu: return "a re-exported dylib (LC_REEXPORT_DYLIB)";
    case 0x80000023u: return "an upward dylib (LC_LOAD_UPWARD_DYLIB)";
    case 0x20u: return "a lazily loaded dylib (LC_LAZY_LOAD_DYLIB)";
    case 0x8000001cu: return "a run-path (LC_RPATH)";
    case 0x1au: return "an initialiser (LC_ROUTINES_64)";
    default: return "a load command this loader does not know";
    }
}

static const char *refused_section(uint32_t type) {
    switch (type) {
    case S_REGULAR: case S_ZEROFILL: case S_CSTRING_LITERALS: case S_4BYTE_LITERALS: case S_8BYTE_LITERALS:
    case S_LITERAL_POINTERS: case S_NON_LAZY_SYMBOL_POINTERS: case S_LAZY_SYMBOL_POINTERS: case S_SYMBOL_STUBS:
    case S_COALESCED: case S_GB_ZEROFILL: case S_16BYTE_LITERALS:
        return NULL;
    case 0x9: return "initialisers (S_MOD_INIT_FUNC_POINTERS)";
    case 0xa: return "terminators (S_MOD_TERM_FUNC_POINTERS)";
    case 0x16: return "initialisers (S_INIT_FUNC_OFFSETS)";
    case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: return "thread-local variables";
    case 0xd: return "interposing (S_INTERPOSING)";
    default: return "a section type this loader does not know";
    }
}

/* Adds one export to the image. */
static int add_export(struct image *image, const char *name, uint64_t offset) {
    if (offset >= image->span) return fail("%s: export %s lies outside the image", image->path, name);
    struct export *grown = realloc(image->exports, (size_t)(image->export_count + 1) * sizeof *grown);
    if (grown == NULL) return fail("out of memory");
    image->exports = grown;
    grown[image->export_count].name = strdup(name);
    grown[image->export_count++].offset = offset;
    return 0;
}

/* Reads the trie's node at `node` and below: name holds the prefix that leads to it. */
static int read_exports(struct image *image, const uint8_t *trie, uint32_t size, uint64_t node, char *name,
                        size_t length, int depth) {
    if (node >= size) return fail("%s: its export trie points outside itself", image->path);
    if (depth > 64) return fail("%s: its export trie is too deep", image->path);
    struct reader r = {trie + node, trie + size, image->path};
    uint64_t info_size;
    if (uleb(&r, &info_size) != 0) return -1;
    if (info_size > (uint64_t)(r.end - r.at)) return fail("%s: its export trie runs past its end", image->path);
    const uint8_t *children = r.at + info_size;
    if (info_size > 0) {
        uint64_t flags, offset;
        if (uleb(&r, &flags) != 0 || uleb(&r, &offset) != 0) return -1;
        name[length] = 0;
        if (flags != EXPORT_SYMBOL_FLAGS_KIND_REGULAR)
            return fail("%s: export %s is not a plain definition (flags 0x%llx): weak, thread-local, absolute, "
                        "re-exported and resolved exports are refused",
                        image->path, name, (unsigned long long)flags);
        if (add_export(image, name, offset) != 0) return -1;
    }
    r.at = children;
    if (r.at >= r.end) return fail("%s: its export trie runs past its end", image->path);
    const uint8_t count = *r.at++;
    for (unsigned i = 0; i < count; ++i) {
        const char *edge = NULL;
        uint64_t child;
        if (cstring(&r, &edge) != 0 || uleb(&r, &child) != 0) return -1;
        const size_t edge_length = strlen(edge);
        if (length + edge_length >= 1024) return fail("%s: an export name is too long", image->path);
        memcpy(name + length, edge, edge_length);
        if (read_exports(image, trie, size, child, name, length + edge_length, depth + 1) != 0) return -1;
    }
    return 0;
}

/* ---- Fix-ups ---- */

/* The address of the 8-byte slot at offset of segment index, checked. */
static int slot(struct image *image, uint64_t index, uint64_t offset, uint8_t **at, const char *what) {
    if (index >= (uint64_t)image->segment_count)
        return fail("%s: a %s names segment %llu, which it does not have", image->path, what,
                    (unsigned long long)index);
    const struct segment *segment = &image->segments[index];
    if (offset > segment->vmsize || segment->vmsize - offset < 8)
        return fail("%s: a %s lies outside segment %s", image->path, what, segment->name);
    *at = image->base + segment->vmaddr + offset;
    return 0;
}

static int rebase_at(struct image *image, uint64_t type, uint64_t index, uint64_t offset) {
    if (type != REBASE_TYPE_POINTER)
        return fail("%s: rebase type %llu is refused (only pointers)", image->path, (unsigned long long)type);
    uint8_t *at;
    if (slot(image, index, offset, &at, "rebase") != 0) return -1;
    uint64_t value;
    memcpy(&value, at, sizeof value);
    value += (uint64_t)(uintptr_t)image->base; /* linked at 0: the slide is the base */
    memcpy(at, &value, sizeof value);
    return 0;
}

static int rebase(struct image *image, const uint8_t *opcodes, uint32_t size) {
    struct reader r = {opcodes, opcodes + size, image->path};
    uint64_t type = 0, index = UINT64_MAX, offset = 0, count, skip;
    while (r.at < r.end) {
        const uint8_t byte = *r.at++, immediate = byte & 0x0f;
        switch (byte & 0xf0) {
        case 0x00: return 0; /* REBASE_OPCODE_DONE */
        case 0x10: type = immediate; break;
        case 0x20: index = immediate; if (uleb(&r, &offset) != 0) return -1; break;
        case 0x30: if (uleb(&r, &skip) != 0) return -1; offset += skip; break;
        case 0x40: offset += (uint64_t)immediate * 8; break;
        case 0x50:
        case 0x60:
            count = immediate;
            if ((byte & 0xf0) == 0x60 && uleb(&r, &count) != 0) return -1;
            for (uint64_t i = 0; i < count; ++i, offset += 8)
                if (rebase_at(image, type, index, offset) != 0) return -1;
            break;
        case 0x70:
            if (rebase_at(image, type, index, offset) != 0 || uleb(&r, &skip) != 0) return -1;
            offset += 8 + skip;
            break;
        case 0x80:
            if (uleb(&r, &count) != 0 || uleb(&r, &skip) != 0) return -1;
            for (uint64_t i = 0; i < count; ++i, offset += 8 + skip)
                if (rebase_at(image, type, index, offset) != 0) return -1;
            break;
        default: return fail("%s: rebase opcode 0x%02x is refused", image->path, byte & 0xf0);
        }
    }
    return 0;
}

static const struct export *find_export(const struct image *image, const char *name) {
    for (int i = 0; i < image->export_count; ++i)
        if (strcmp(image->exports[i].name, name) == 0) return &image->exports[i];
    return NULL;
}

/* Where the import `name` of dependency `ordinal` (1 for the first LC_LOAD_DYLIB) lives. */
static int resolve(struct image *image, uint64_t ordinal, const char *name, uint64_t *address) {
    if (ordinal < 1 || ordinal > (uint64_t)image->dependency_count)
        return fail("%s: import %s names dylib %llu, which it does not load", image->path, name,
                    (unsigned long long)ordinal);
    const struct image *from = image->dependencies[ordinal - 1];
    if (from == NULL) {
        for (size_t i = 0; i < sizeof libsystem / sizeof libsystem[0]; ++i) {
            if (strcmp(libsystem[i].name, name) == 0) {
                *address = (uint64_t)(uintptr_t)libsystem[i].address;
                return 0;
            }
        }
        return fail("%s imports %s from %s: not one of the libSystem functions this loader serves",
                    image->path, name, LIBSYSTEM);
    }
    const struct export *found = find_export(from, name);
    if (found == NULL)
        return fail("%s imports %s from %s, which does not export it", image->path, name, from->install_name);
    *address = (uint64_t)(uintptr_t)(from->base + found->offset);
    return 0;
}

/*
 * The bind opcodes; lazy: the lazy-bind stream, whose entries each end in
 * DONE, bound now rather than on a first call through dyld_stub_binder.
 */
static int bind(struct image *image, const uint8_t *opcodes, uint32_t size, int lazy) {
    struct reader r = {opcodes, opcodes + size, image->path};
    uint64_t ordinal = 0, type = BIND_TYPE_POINTER, index = UINT64_MAX, offset = 0, count, skip, target = 0;
    int64_t addend = 0;
    const char *name = NULL;
    while (r.at < r.end) {
        const uint8_t byte = *r.at++, immediate = byte & 0x0f, opcode = byte & 0xf0;
        switch (opcode) {
        case 0x00: /* BIND_OPCODE_DONE */
            if (!lazy) return 0;
            break;
        case 0x10: ordinal = immediate; break;
        case 0x20: if (uleb(&r, &ordinal) != 0) return -1; break;
        case 0x30:
            return fail("%s: a bind to itself, the main program or a flat lookup (special ordinal %d) is refused",
                        image->path, immediate);
        case 0x40:
            if (cstring(&r, &name) != 0) return -1;
            if (immediate != 0)
                return fail("%s: import %s is weak or a non-weak definition (flags 0x%x): refused", image->path,
                            name, immediate);
            break;
        case 0x50: type = immediate; break;
        case 0x60: if (sleb(&r, &addend) != 0) return -1; break;
        case 0x70: index = immediate; if (uleb(&r, &offset) != 0) return -1; break;
        case 0x80: if (uleb(&r, &skip) != 0) return -1; offset += skip; break;
        case 0x90: case 0xa0: case 0xb0: case 0xc0:
            count = 1;
            skip = 0;
            if (opcode == 0xa0 && uleb(&r, &skip) != 0) return -1;
            if (opcode == 0xb0) skip = (uint64_t)immediate * 8;
            if (opcode == 0xc0 && (uleb(&r, &count) != 0 || uleb(&r, &skip) != 0)) return -1;
            if (name == NULL) return fail("%s: a bind without a symbol", image->path);
            if (type != BIND_TYPE_POINTER)
                return fail("%s: bind type %llu of %s is refused (only pointers)", image->path,
                            (unsigned long long)type, name);
            if (resolve(image, ordinal, name, &target) != 0) return -1;
            target += (uint64_t)addend;
            for (uint64_t i = 0; i < count; ++i, offset += 8 + skip) {
                uint8_t *at;
                if (slot(image, index, offset, &at, "bind") != 0) return -1;
                memcpy(at, &target, sizeof target);
            }
            break;
        default: return fail("%s: bind opcode 0x%02x is refused", image->path, opcode);
        }
    }
    return 0;
}

/* ---- Mapping ---- */

static int check_header_and_commands(struct image *image, const uint8_t *file, size_t size,
                                     struct dyld_info *info, uint64_t zerofill[][2], int *zerofill_count) {
    if (size < 32) return fail("%s: not a Mach-O file", image->path);
    uint32_t magic, cputype, cpusubtype, filetype, ncmds, sizeofcmds, flags;
    memcpy(&magic, file, 4);
    memcpy(&cputype, file + 4, 4);
    memcpy(&cpusubtype, file + 8, 4);
    memcpy(&filetype, file + 12, 4);
    memcpy(&ncmds, file + 16, 4);
    memcpy(&sizeofcmds, file + 20, 4);
    memcpy(&flags, file + 24, 4);
    if (magic != MH_MAGIC_64 || cputype != CPU_TYPE_NATIVE)
        return fail("%s: not a 64-bit " CPU_NAME " Mach-O file (magic 0x%x, cpu 0x%x)", image->path, magic, cputype);
    if (cputype == 0x0100000c && (cpusubtype & CPU_SUBTYPE_MASK) == CPU_SUBTYPE_ARM64E)
        return fail("%s: arm64e (pointer authentication): refused", image->path);
    if (filetype != MH_DYLIB) return fail("%s: not a dylib (file type %u)", image->path, filetype);
    if ((flags & MH_TWOLEVEL) == 0) return fail("%s: a flat namespace is refused", image->path);
    static const struct { uint32_t flag; const char *what; } refused_flags[] = {
        {0x800000u, "thread-local variables (MH_HAS_TLV_DESCRIPTORS)"},
        {0x8000u, "weak definitions (MH_WEAK_DEFINES)"},
        {0x10000u, "binds to weak definitions (MH_BINDS_TO_WEAK)"},
    };
    for (size_t i = 0; i < sizeof refused_flags / sizeof refused_flags[0]; ++i)
        if (flags & refused_flags[i].flag) return fail("%s: %s: refused", image->path, refused_flags[i].what);
    if ((flags & ~MH_HARMLESS) != 0)
        return fail("%s: header flags 0x%x: refused (not known to this loader)", image->path, flags & ~MH_HARMLESS);
    if (file_range(image->path, size, 32, sizeofcmds, "load commands") != 0) return -1;
    int have_info = 0;
    const uint8_t *command = file + 32, *end = file + 32 + sizeofcmds;
    for (uint32_t n = 0; n < ncmds; ++n) {
        uint32_t cmd, cmdsize;
        if (end - command < 8) return fail("%s: its load commands run past their end", image->path);
        memcpy(&cmd, command, 4);
        memcpy(&cmdsize, command + 4, 4);
        if (cmdsize < 8 || cmdsize > (uint32_t)(end - command))
            return fail("%s: load command %u has a bad size", image->path, n);
        switch (cmd) {
        case LC_SEGMENT_64: {
            if (cmdsize < 72 || image->segment_count == MAX_SEGMENTS)
                return fail("%s: a segment command it cannot read", image->path);
            struct segment *s = &image->segments[image->segment_count++];
            uint32_t nsects;
            memcpy(s->name, command + 8, 16);
            s->name[16] = 0;
            memcpy(&s->vmaddr, command + 24, 8);
            memcpy(&s->vmsize, command + 32, 8);
            memcpy(&s->fileoff, command + 40, 8);
            memcpy(&s->filesize, command + 48, 8);
            memcpy(&s->initprot, command + 60, 4);
            memcpy(&nsects, command + 64, 4);
            memcpy(&s->flags, command + 68, 4);
            if (s->vmaddr % PAGE != 0) return fail("%s: segment %s is not page-aligned", image->path, s->name);
            if (s->filesize > s->vmsize) return fail("%s: segment %s is larger in the file", image->path, s->name);
            if (file_range(image->path, size, s->fileoff, s->filesize, "segment") != 0) return -1;
            if (cmdsize < 72 + (uint64_t)nsects * 80) return fail("%s: segment %s is cut", image->path, s->name);
            for (uint32_t i = 0; i < nsects; ++i) {
                const uint8_t *section = command + 72 + i * 80;
                uint64_t addr, length;
                uint32_t section_flags;
                memcpy(&addr, section + 32, 8);
                memcpy(&length, section + 40, 8);
                memcpy(&section_flags, section + 64, 4);
                const char *refused = refused_section(section_flags & 0xff);
                if (refused != NULL)
                    return fail("%s: section %.16s,%.16s holds %s: refused", image->path, (const char *)section + 16,
                                (const char *)section, refused);
                const uint32_t type = section_flags & 0xff;
                if ((type == S_ZEROFILL || type == S_GB_ZEROFILL) && *zerofill_count == 16)
                    return fail("%s: more zero-fill sections than this loader takes", image->path);
                if (type == S_ZEROFILL || type == S_GB_ZEROFILL) {
                    zerofill[*zerofill_count][0] = addr;
                    zerofill[(*zerofill_count)++][1] = length;
                }
            }
            break;
        }
        case LC_DYLD_INFO:
        case LC_DYLD_INFO_ONLY:
            if (cmdsize < 48) return fail("%s: a dyld information command it cannot read", image->path);
            memcpy(info, command + 8, sizeof *info);
            have_info = 1;
            break;
        case LC_ID_DYLIB:
        case LC_LOAD_DYLIB: {
            uint32_t at;
            memcpy(&at, command + 8, 4);
            if (at >= cmdsize || memchr(command + at, 0, cmdsize - at) == NULL)
                return fail("%s: a dylib command without its name", image->path);
            const char *name = (const char *)command + at;
            if (cmd == LC_ID_DYLIB) {
                image->install_name = strdup(name);
            } else {
                if (image->dependency_count == MAX_DEPENDENCIES)
                    return fail("%s: more dylibs than this loader takes", image->path);
                if (strncmp(name, "@", 1) == 0)
                    return fail("%s: dylib %s is named relative to something (@rpath, @loader_path): refused",
                                image->path, name);
                image->dependency_names[image->dependency_count++] = strdup(name);
            }
            break;
        }
        case LC_SYMTAB: case LC_DYSYMTAB: case LC_UUID: case LC_CODE_SIGNATURE: case LC_VERSION_MIN_MACOSX:
        case LC_FUNCTION_STARTS: case LC_DATA_IN_CODE: case LC_SOURCE_VERSION: case LC_BUILD_VERSION:
            break; /* nothing to do for a load */
        default:
            return fail("%s: load command 0x%x is %s: refused", image->path, cmd, refused_command(cmd));
        }
        command += cmdsize;
    }
    if (!have_info) return fail("%s: no LC_DYLD_INFO_ONLY: the classic fix-ups are all this loader reads", image->path);
    if (image->install_name == NULL) return fail("%s: no install name (LC_ID_DYLIB)", image->path);
    if (image->segment_count == 0) return fail("%s: no segments", image->path);
    if (image->segments[0].vmaddr != 0 || image->segments[0].fileoff != 0)
        return fail("%s: its first segment does not start the file at address 0", image->path);
    if (file_range(image->path, size, info->rebase_off, info->rebase_size, "rebase information") != 0 ||
        file_range(image->path, size, info->bind_off, info->bind_size, "bind information") != 0 ||
        file_range(image->path, size, info->lazy_bind_off, info->lazy_bind_size, "lazy-bind information") != 0 ||
        file_range(image->path, size, info->export_off, info->export_size, "export trie") != 0)
        return -1;
    if (info->weak_bind_size != 0) return fail("%s: weak binds are refused", image->path);
    return 0;
}

static int map_image(const char *path, int depth, struct image **mapped);

/* The image of install name `name`: mapped already, or mapped now from the file of its name beside `image`. */
static int map_dependency(struct image *image, const char *name, int depth, struct image **dependency) {
    *dependency = image_by_install_name(name);
    if (*dependency != NULL) return 0;
    const char *leaf = strrchr(name, '/');
    leaf = leaf != NULL ? leaf + 1 : name;
    const char *slash = strrchr(image->path, '/');
    const int folder = slash != NULL ? (int)(slash - image->path) : 1;
    char beside[PATH_MAX];
    if (snprintf(beside, sizeof beside, "%.*s/%s", folder, slash != NULL ? image->path : ".", leaf) >=
        (int)sizeof beside)
        return fail("%s: the path of %s is too long", image->path, name);
    if (map_image(beside, depth + 1, dependency) != 0) return -1;
    if (strcmp((*dependency)->install_name, name) != 0)
        return fail("%s needs %s; %s beside it is %s", image->path, name, beside, (*dependency)->install_name);
    return 0;
}

static int protection(uint32_t initprot) {
    return ((initprot & VM_PROT_READ) ? PROT_READ : 0) | ((initprot & VM_PROT_WRITE) ? PROT_WRITE : 0) |
           ((initprot & VM_PROT_EXECUTE) ? PROT_EXEC : 0);
}

/* Maps path and what it needs; called with images_lock held. */
static int map_image(const char *path, int depth, struct image **mapped) {
    char real[PATH_MAX];
    if (depth > 8) return fail("%s: dylibs depend on each other too deeply", path);
    if (realpath(path, real) == NULL) return fail("cannot open %s: %s", path, strerror(errno));
    if ((*mapped = image_by_real_path(real)) != NULL) return 0;

    uint8_t *file = NULL;
    size_t size = 0;
    if (read_file(path, &file, &size) != 0) return -1;
    struct image *image = calloc(1, sizeof *image);
    struct dyld_info info;
    uint64_t zerofill[16][2];
    int zerofill_count = 0;
    if (image == NULL) {
        free(file);
        return fail("out of memory");
    }
    image->path = strdup(path);
    image->real = strdup(real);
    int status = check_header_and_commands(image, file, size, &info, zerofill, &zerofill_count);
    if (status == 0 && (*mapped = image_by_install_name(image->install_name)) != NULL) {
        /* dyld matches a dylib by its install name: a second file of that name is the first one. */
        free(file);
        return 0;
    }
    if (status == 0) {
        for (int i = 0; i < image->segment_count; ++i) {
            const struct segment *s = &image->segments[i];
            const uint64_t end = s->vmaddr + (s->vmsize + PAGE - 1) / PAGE * PAGE;
            if (end > image->span) image->span = end;
        }
        image->base = mmap(NULL, image->span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (image->base == MAP_FAILED) {
            image->base = NULL;
            status = fail("%s: cannot map %zu bytes: %s", path, image->span, strerror(errno));
        }
    }
    if (status == 0) {
        for (int i = 0; i < image->segment_count; ++i) {
            const struct segment *s = &image->segments[i];
            memcpy(image->base + s->vmaddr, file + s->fileoff, s->filesize);
        }
        for (int i = 0; i < zerofill_count && status == 0; ++i) {
            if (zerofill[i][0] > image->span || zerofill[i][1] > image->span - zerofill[i][0])
                status = fail("%s: a zero-fill section lies outside the image", path);
            else
                memset(image->base + zerofill[i][0], 0, zerofill[i][1]);
        }
    }
    char name[1024];
    if (status == 0) status = read_exports(image, file + info.export_off, info.export_size, 0, name, 0, 0);
    for (int i = 0; i < image->dependency_count && status == 0; ++i) {
        if (strcmp(image->dependency_names[i], LIBSYSTEM) != 0)
            status = map_dependency(image, image->dependency_names[i], depth, &image->dependencies[i]);
    }
    if (status == 0) status = rebase(image, file + info.rebase_off, info.rebase_size);
    if (status == 0) status = bind(image, file + info.bind_off, info.bind_size, 0);
    if (status == 0) status = bind(image, file + info.lazy_bind_off, info.lazy_bind_size, 1);
    for (int i = 0; i < image->segment_count && status == 0; ++i) {
        const struct segment *s = &image->segments[i];
        const size_t length = (s->vmsize + PAGE - 1) / PAGE * PAGE;
        const int read_only = strcmp(s->name, "__DATA_CONST") == 0 || (s->flags & SG_READ_ONLY) != 0;
        const int prot = read_only ? PROT_READ : protection(s->initprot);
        if (length > 0 && mprotect(image->base + s->vmaddr, length, prot) != 0)
            status = fail("%s: cannot protect segment %s: %s", path, s->name, strerror(errno));
    }
    free(file);
    if (status != 0) {
        if (image->base != NULL) munmap(image->base, image->span);
        free(image); /* its names are small and leak */
        return -1;
    }
    image->next = images;
    images = image;
    *mapped = image;
    return 0;
}

/* ---- The Java half's natives (korvane.zindle.test.MachOImages) ---- */

static int guard_ready;

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved) {
    (void)reserved;
    java_vm = vm;
    size_t done = 0;
    while (done < sizeof stack_guard) {
        const ssize_t n = getrandom((uint8_t *)stack_guard + done, sizeof stack_guard - done, 0);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) done += (size_t)n;
    }
    guard_ready = done == sizeof stack_guard;
#if defined(__aarch64__)
    bridge_start();
#endif
    return JNI_VERSION_1_8;
}

static void throw_unsatisfied(JNIEnv *env, const char *message) {
    jclass error = (*env)->FindClass(env, "java/lang/UnsatisfiedLinkError");
    if (error != NULL) (*env)->ThrowNew(env, error, message);
}

static struct image *image_of(jlong handle) { return (struct image *)(uintptr_t)handle; }

/* Maps the dylib at path and every dylib it needs; its handle. */
JNIEXPORT jlong JNICALL Java_korvane_zindle_test_MachOImages_map(JNIEnv *env, jclass cls, jstring path) {
    (void)cls;
    if (!guard_ready) {
        throw_unsatisfied(env, "macho_loader: no random stack guard (getrandom failed)");
        return 0;
    }
    const char *chars = (*env)->GetStringUTFChars(env, path, NULL);
    if (chars == NULL) return 0;
    struct image *image = NULL;
    pthread_mutex_lock(&images_lock);
    const int status = map_image(chars, 0, &image);
    pthread_mutex_unlock(&images_lock);
    (*env)->ReleaseStringUTFChars(env, path, chars);
    if (status != 0) {
        throw_unsatisfied(env, failure);
        return 0;
    }
    return (jlong)(uintptr_t)image;
}

/*
 * Runs the dylib's _JNI_OnLoad, as System.load does, unless one returned
 * already: an exception it leaves pending is thrown to the caller; a
 * version this loader does not know is refused as the JVM refuses it.
 */
JNIEXPORT void JNICALL Java_korvane_zindle_test_MachOImages_onLoad(JNIEnv *env, jclass cls, jlong handle) {
    (void)cls;
    struct image *image = image_of(handle);
    if (__atomic_load_n(&image->loaded, __ATOMIC_ACQUIRE)) return;
    const struct export *hook = find_export(image, "_JNI_OnLoad");
    jint version = JNI_VERSION_1_1;
    if (hook != NULL) {
        jint (*on_load)(JavaVM *, void *) = (jint(*)(JavaVM *, void *))(void *)(image->base + hook->offset);
#if defined(__aarch64__)
        version = on_load(bridge_vm(java_vm), NULL);
#else
        version = on_load(java_vm, NULL);
#endif
        if ((*env)->ExceptionCheck(env)) return;
    }
    static const jint known[] = {JNI_VERSION_1_1, JNI_VERSION_1_2, JNI_VERSION_1_4, JNI_VERSION_1_6,
                                 JNI_VERSION_1_8, 0x00090000, 0x000a0000};
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i) {
        if (version == known[i]) {
            __atomic_store_n(&image->loaded, 1, __ATOMIC_RELEASE);
            return;
        }
    }
    char message[PATH_MAX + 64];
    snprintf(message, sizeof message, "unsupported JNI version 0x%X required by %s", (unsigned)version, image->path);
    throw_unsatisfied(env, message);
}

/* Adds the _Java_* exports of image and of what it needs, not seen yet, to names. */
static void collect_java_exports(const struct image *image, const char **names, int *count, int capacity,
                                 const struct image **seen, int *seen_count) {
    for (int i = 0; i < *seen_count; ++i)
        if (seen[i] == image) return;
    if (*seen_count == 32) return;
    seen[(*seen_count)++] = image;
    for (int i = 0; i < image->export_count && *count < capacity; ++i)
        if (strncmp(image->exports[i].name, "_Java_", 6) == 0) names[(*count)++] = image->exports[i].name + 1;
    for (int i = 0; i < image->dependency_count; ++i)
        if (image->dependencies[i] != NULL)
            collect_java_exports(image->dependencies[i], names, count, capacity, seen, seen_count);
}

/* The JNI names (Java_...) that image and the dylibs it needs export, the image's first. */
JNIEXPORT jobjectArray JNICALL Java_korvane_zindle_test_MachOImages_javaExports(JNIEnv *env, jclass cls,
                                                                                jlong handle) {
    (void)cls;
    const char *names[512];
    const struct image *seen[32];
    int count = 0, seen_count = 0;
    collect_java_exports(image_of(handle), names, &count, 512, seen, &seen_count);
    jclass string = (*env)->FindClass(env, "java/lang/String");
    if (string == NULL) return NULL;
    jobjectArray result = (*env)->NewObjectArray(env, count, string, NULL);
    for (int i = 0; result != NULL && i < count; ++i) {
        jstring name = (*env)->NewStringUTF(env, names[i]);
        if (name == NULL) return NULL;
        (*env)->SetObjectArrayElement(env, result, i, name);
        (*env)->DeleteLocalRef(env, name);
    }
    return result;
}

/* The address of export "_" + symbol in image or what it needs (depth first, the image first). */
static void *java_export(const struct image *image, const char *symbol, int depth) {
    char name[1024];
    snprintf(name, sizeof name, "_%s", symbol);
    const struct export *found = find_export(image, name);
    if (found != NULL) return image->base + found->offset;
    for (int i = 0; depth < 8 && i < image->dependency_count; ++i) {
        void *address = image->dependencies[i] ? java_export(image->dependencies[i], symbol, depth + 1) : NULL;
        if (address != NULL) return address;
    }
    return NULL;
}

/* Registers the export symbol as the native method name/signature of owner. */
JNIEXPORT void JNICALL Java_korvane_zindle_test_MachOImages_register(JNIEnv *env, jclass cls, jclass owner,
                                                                     jstring method, jstring signature,
                                                                     jlong handle, jstring symbol) {
    (void)cls;
    const char *m = (*env)->GetStringUTFChars(env, method, NULL);
    const char *s = m ? (*env)->GetStringUTFChars(env, signature, NULL) : NULL;
    const char *y = s ? (*env)->GetStringUTFChars(env, symbol, NULL) : NULL;
    if (y != NULL) {
        void *address = java_export(image_of(handle), y, 0);
#if defined(__aarch64__)
        char refusal[512];
        void *native = address != NULL ? bridge_native(address, m, s, refusal, sizeof refusal) : NULL;
        if (address != NULL && native == NULL) throw_unsatisfied(env, refusal);
        address = native;
#endif
        if (address == NULL) {
            if (!(*env)->ExceptionCheck(env)) throw_unsatisfied(env, y);
        } else {
            JNINativeMethod native = {(char *)m, (char *)s, address};
            (*env)->RegisterNatives(env, owner, &native, 1);
        }
        (*env)->ReleaseStringUTFChars(env, symbol, y);
    }
    if (s != NULL) (*env)->ReleaseStringUTFChars(env, signature, s);
    if (m != NULL) (*env)->ReleaseStringUTFChars(env, method, m);
}
