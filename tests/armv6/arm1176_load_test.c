/*
 * SPDX-License-Identifier: Apache-2.0
 * Runs the shipped 32-bit ARM hard-float libraries on an ARMv6 processor
 * (qemu-arm -cpu arm1176, the Raspberry Pi 1's): a static program with no C
 * library, since Debian's armhf loader and glibc are ARMv7 code themselves.
 * It loads the libraries with its own ELF loader (elf_loader.c), binds their
 * C-library imports to its own functions (freestanding.c), and calls their
 * load hooks and natives through a small fake JNIEnv.
 *
 * Usage: arm1176_load_test LIBDIR [WINAPI_NATIVE...]
 *   LIBDIR holds libzindle-common.so.0, libzindle.so.0 and, when natives of
 *   the winapi module are named, libzindle-winapi.so.0.
 * Prints "ok: CHECK" or "FAIL: CHECK: detail" a line; exits 1 if any failed.
 */
#include <jni.h>
#include <stdint.h>

#include "elf_loader.h"
#include "freestanding.h"

enum { enomem = 12 };

/* ---- Report --------------------------------------------------------------- */

static int failures;

static void check(int passed, const char *name, const char *format, ...) {
    char detail[2400];
    if (passed) {
        put_format("ok: %s\n", name);
        return;
    }
    va_list args;
    va_start(args, format);
    mini_vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    put_format("FAIL: %s: %s\n", name, detail);
    failures++;
}

/* ---- The fake JVM (tests/fake_jni/fake_jni_c.h) ----------------------------- */

static void fake_jni_fatal(const char *line) {
    put(line);
    sys_exit(1);
}

#include "../fake_jni/fake_jni_c.h"

/* ---- The libraries ---------------------------------------------------------- */

/* Loaded in order: the common library, the core module, the winapi module. */
static struct loaded_library libraries[3];
static int library_count;
static const char *lib_dir;

static struct loaded_library *load(const char *name) {
    static char paths[3][4200];
    char *path = paths[library_count];
    mini_snprintf(path, sizeof paths[0], "%s/%s", lib_dir, name);
    struct loaded_library *library = &libraries[library_count];
    int loaded = load_library(path, library, libraries, library_count) == 0;
    check(loaded, name, "not loaded");
    if (!loaded) return NULL;
    library_count++;
    return library;
}

static void *symbol(const struct loaded_library *library, const char *name) {
    void *found = library_symbol(library, name);
    if (found == NULL) {
        put_format("FAIL: %s exports %s: it does not\n", library->path, name);
        sys_exit(1);
    }
    return found;
}

typedef jint(JNICALL *OnLoad)(JavaVM *, void *);
typedef void(JNICALL *OnUnload)(JavaVM *, void *);
typedef jint(JNICALL *IntNative)(JNIEnv *, jclass);
typedef jboolean(JNICALL *BooleanNative)(JNIEnv *, jclass);
typedef jlong(JNICALL *Malloc)(JNIEnv *, jclass, jint);
typedef jlong(JNICALL *Calloc)(JNIEnv *, jclass, jint, jint);
typedef jlong(JNICALL *Memset)(JNIEnv *, jclass, jlong, jint, jint);
typedef void(JNICALL *Free)(JNIEnv *, jclass, jlong);
typedef void(JNICALL *ThrowFormatted)(JNIEnv *, const char *, const char *, ...);
typedef void(JNICALL *ThrowMessage)(JNIEnv *, const char *);

static Malloc memory_malloc;
static Calloc memory_calloc;
static Memset memory_memset;
static Free memory_free;
static ThrowFormatted throw_formatted;
static ThrowMessage throw_not_defined;

/* The class the natives are called with: OpaqueMemory, not needed by them. */
static const jclass opaque_memory = NULL;

/* ---- Calls that throw --------------------------------------------------------
 * Each one is made with no exception pending and must leave exactly its own:
 * the class it names, with its message or constructor argument. */

static void call_impossible_calloc(void) { memory_calloc(env, opaque_memory, 0x7fffffff, 0x7fffffff); }

static void call_negative_memset(void) {
    jlong block = memory_malloc(env, opaque_memory, 8);
    memory_memset(env, opaque_memory, block, 0, -1);
    memory_free(env, opaque_memory, block);
}

static void call_null_memset(void) { memory_memset(env, opaque_memory, 0, 0, 16); }

/* A jlong travels in a register pair: its high word must reach the native. */
static void call_wide_memset(void) { memory_memset(env, opaque_memory, 0x100000010LL, 0, 16); }

static void call_formatted(void) {
    throw_formatted(env, "java/lang/IllegalArgumentException", "%s %d %lld %c %lu", "arm1176", -7, 1LL << 40, 'x',
                    4000000000UL);
}

static void call_not_defined(void) { throw_not_defined(env, "not in this build"); }

struct throw_case {
    const char *name;
    void (*call)(void);
    const char *class_name;
    const char *message; /* NULL: the exception's int is ENOMEM instead */
};

static const struct throw_case throw_cases[] = {
    {"calloc of 0x7fffffff x 0x7fffffff throws NativeErrorException(ENOMEM)", call_impossible_calloc,
     "korvane/zindle/NativeErrorException", NULL},
    {"memset of length -1 throws IllegalArgumentException", call_negative_memset,
     "java/lang/IllegalArgumentException", "memset length is negative: -1"},
    {"memset of address 0 throws NullPointerException", call_null_memset, "java/lang/NullPointerException",
     "memset of address 0"},
    {"memset of an address above 32 bits throws IllegalArgumentException", call_wide_memset,
     "java/lang/IllegalArgumentException", "memset address 0x100000010 does not fit a pointer"},
    {"throwException formats its arguments", call_formatted, "java/lang/IllegalArgumentException",
     "arm1176 -7 1099511627776 x 4000000000"},
    {"throw_NotDefinedException", call_not_defined, "korvane/zindle/NotDefinedException", "not in this build"},
};

static void run_throw_cases(const char *when) {
    for (size_t i = 0; i < sizeof throw_cases / sizeof throw_cases[0]; i++) {
        const struct throw_case *c = &throw_cases[i];
        char name[256];
        mini_snprintf(name, sizeof name, "%s, %s", c->name, when);
        pending = NULL;
        *mini_errno_location() = 0;
        c->call();
        if (pending == NULL) {
            check(0, name, "nothing thrown");
        } else if (!text_equal(pending->type->name, c->class_name)) {
            check(0, name, "threw %s (message \"%s\")", pending->type->name, pending->text);
        } else if (c->message == NULL) {
            check(pending->number == enomem, name, "error number %d, expected %d", (int)pending->number, enomem);
        } else {
            check(pending->has_text && text_equal(pending->text, c->message), name, "message \"%s\"",
                  pending->has_text ? pending->text : "(null)");
        }
        pending = NULL;
    }
}

/* ---- The checks ------------------------------------------------------------- */

static void check_memory(void) {
    jlong block = memory_malloc(env, opaque_memory, 4096);
    unsigned char *bytes = (unsigned char *)(uintptr_t)block;
    int filled = mini_owns(bytes) && memory_memset(env, opaque_memory, block, 0x1A5, 4096) == block;
    for (int i = 0; filled && i < 4096; i++) filled = bytes[i] == 0xA5;
    check(filled && pending == NULL, "malloc(4096) from the program's allocator, memset(0x1A5) fills it with 0xA5",
          "block %#llx", (unsigned long long)block);
    /* The same address with bits above 32 names no block: it is not freed. */
    memory_free(env, opaque_memory, block | (1LL << 32));
    check(mini_owns(bytes), "free of the block's address plus 2^32 frees nothing", "the block was freed");
    memory_free(env, opaque_memory, block);
    check(!mini_owns(bytes), "free of the block frees it", "still live");

    jlong zeroed = memory_calloc(env, opaque_memory, 512, 16);
    unsigned char *zero_bytes = (unsigned char *)(uintptr_t)zeroed;
    int clear = mini_owns(zero_bytes);
    for (int i = 0; clear && i < 512 * 16; i++) clear = zero_bytes[i] == 0;
    check(clear && pending == NULL, "calloc(512, 16) gives 8192 zero bytes", "block %#llx",
          (unsigned long long)zeroed);
    memory_free(env, opaque_memory, zeroed);
    memory_free(env, opaque_memory, 0);
    check(mini_live_blocks == 0 && pending == NULL, "every block freed, free of 0 ignored",
          "%d blocks live, pending %s", mini_live_blocks, pending != NULL ? pending->type->name : "none");
}

int main(int argc, char **argv) {
    if (argc < 2) {
        put("usage: arm1176_load_test LIBDIR [WINAPI_NATIVE...]\n");
        return 2;
    }
    lib_dir = argv[1];
    set_up_fake();

    struct loaded_library *common = load("libzindle-common.so.0");
    struct loaded_library *core = common != NULL ? load("libzindle.so.0") : NULL;
    if (core == NULL) return 1;

    memory_malloc = (Malloc)symbol(common, "Java_korvane_zindle_OpaqueMemory_malloc");
    memory_calloc = (Calloc)symbol(common, "Java_korvane_zindle_OpaqueMemory_calloc");
    memory_memset = (Memset)symbol(common, "Java_korvane_zindle_OpaqueMemory_memset");
    memory_free = (Free)symbol(common, "Java_korvane_zindle_OpaqueMemory_free");
    throw_formatted = (ThrowFormatted)symbol(common, "throwException");
    throw_not_defined = (ThrowMessage)symbol(common, "throw_NotDefinedException");
    IntNative enomem_native = (IntNative)symbol(common, "Java_korvane_zindle_OpaqueMemory_ENOMEM");
    check(enomem_native(env, opaque_memory) == enomem, "OpaqueMemory.ENOMEM is 12", "%d",
          (int)enomem_native(env, opaque_memory));

    check_memory();
    run_throw_cases("before JNI_OnLoad");

    pending = NULL;
    jint version = ((OnLoad)symbol(core, "JNI_OnLoad"))(&vm_value, NULL);
    check(version == JNI_VERSION_1_4 && pending == NULL, "libzindle.so.0 JNI_OnLoad", "returned %#x, pending %s",
          (unsigned)version, pending != NULL ? pending->text : "none");
    static const char *const field_names[] = {"korvane_zindle_ByteRef_value_ID", "korvane_zindle_ShortRef_value_ID",
                                              "korvane_zindle_IntRef_value_ID", "korvane_zindle_LongRef_value_ID"};
    int fields_set = 1;
    for (int i = 0; i < 4; i++) fields_set &= *(jfieldID *)symbol(common, field_names[i]) == (jfieldID)&field_ids[i];
    check(fields_set, "JNI_OnLoad set the four field IDs of the common library", "one is not the fake's ID");
    run_throw_cases("after JNI_OnLoad (cached classes)");
    ((OnUnload)symbol(core, "JNI_OnUnload"))(&vm_value, NULL);

    if (argc > 2) {
        struct loaded_library *winapi = load("libzindle-winapi.so.0");
        if (winapi != NULL) {
            version = ((OnLoad)symbol(winapi, "JNI_OnLoad"))(&vm_value, NULL);
            check(version == JNI_VERSION_1_4, "libzindle-winapi.so.0 JNI_OnLoad", "returned %#x", (unsigned)version);
            int absent = 1;
            for (int i = 2; i < argc; i++) {
                if (((BooleanNative)symbol(winapi, argv[i]))(env, NULL) != JNI_FALSE) {
                    check(0, "winapi probes", "%s returned true", argv[i]);
                    absent = 0;
                }
            }
            if (absent) check(1, "winapi probes: every header reported absent", "");
            ((OnUnload)symbol(winapi, "JNI_OnUnload"))(&vm_value, NULL);
        }
    }
    check(mini_free_faults == 0, "the libraries freed only blocks they were given, each once", "%d bad frees",
          mini_free_faults);
    return failures == 0 ? 0 : 1;
}
