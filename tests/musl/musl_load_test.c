/*
 * SPDX-License-Identifier: Apache-2.0
 * Loads the shipped glibc-built libraries into a process of musl's C library
 * and dynamic loader, and calls their natives through a small fake JNIEnv.
 * Built against musl (scripts/test-musl.sh), so dlopen, malloc and errno
 * are musl's.
 *
 * Usage: musl_load_test LIBDIR [WINAPI_NATIVE...]
 *   LIBDIR holds libzindle-common.so.0, libzindle.so.0 and, when natives of
 *   the winapi module are named, libzindle-winapi.so.0.
 * Prints "ok: CHECK" or "FAIL: CHECK: detail" a line; exits 1 if any failed.
 */
#include <dlfcn.h>
#include <errno.h>
#include <jni.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* ---- Report --------------------------------------------------------------- */

static int failures;

static void check(int passed, const char *name, const char *format, ...) {
    if (passed) {
        printf("ok: %s\n", name);
    } else {
        va_list args;
        va_start(args, format);
        printf("FAIL: %s: ", name);
        vprintf(format, args);
        putchar('\n');
        va_end(args);
        failures++;
    }
    fflush(stdout);
}

/* ---- The fake JVM (tests/fake_jni/fake_jni_c.h) ----------------------------- */

static void fake_jni_fatal(const char *line) {
    fputs(line, stdout);
    fflush(stdout);
    _exit(1);
}

#include "../fake_jni/fake_jni_c.h"

/* ---- The libraries ---------------------------------------------------------- */

static char lib_dir[4096];

static const char *lib_path(const char *name) {
    static char path[4096 + 64];
    snprintf(path, sizeof path, "%s/%s", lib_dir, name);
    return path;
}

static void *symbol(void *library, const char *library_name, const char *name) {
    void *found = dlsym(library, name);
    if (found == NULL) {
        printf("FAIL: %s exports %s: %s\n", library_name, name, dlerror());
        exit(1);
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

static void call_formatted(void) {
    throw_formatted(env, "java/lang/IllegalArgumentException", "%s %d %lld %c", "musl", -7, 1LL << 40, 'x');
}

static char long_text[2000 + 1];
static void call_formatted_long(void) { throw_formatted(env, "java/lang/IllegalArgumentException", "%s", long_text); }

static void call_not_defined(void) { throw_not_defined(env, "not in this build"); }

struct throw_case {
    const char *name;
    void (*call)(void);
    const char *className;
    const char *message; /* NULL: the exception's int is ENOMEM instead */
};

static char message_1022[1022 + 1];

static const struct throw_case throw_cases[] = {
    {"calloc of 0x7fffffff x 0x7fffffff throws NativeErrorException(ENOMEM)", call_impossible_calloc,
     "korvane/zindle/NativeErrorException", NULL},
    {"memset of length -1 throws IllegalArgumentException", call_negative_memset,
     "java/lang/IllegalArgumentException", "memset length is negative: -1"},
    {"memset of address 0 throws NullPointerException", call_null_memset, "java/lang/NullPointerException",
     "memset of address 0"},
    {"throwException formats its message with musl's vsnprintf", call_formatted,
     "java/lang/IllegalArgumentException", "musl -7 1099511627776 x"},
    {"throwException cuts a 2000-byte message to 1022 bytes", call_formatted_long,
     "java/lang/IllegalArgumentException", message_1022},
    {"throw_NotDefinedException", call_not_defined, "korvane/zindle/NotDefinedException", "not in this build"},
};

/* Runs each case; `when` tells the runs apart (before and after JNI_OnLoad). */
static void run_throw_cases(const char *when) {
    for (size_t i = 0; i < sizeof throw_cases / sizeof throw_cases[0]; i++) {
        const struct throw_case *c = &throw_cases[i];
        char name[256];
        snprintf(name, sizeof name, "%s, %s", c->name, when);
        pending = NULL;
        errno = 0;
        c->call();
        if (pending == NULL) {
            check(0, name, "nothing thrown");
        } else if (strcmp(pending->type->name, c->className) != 0) {
            check(0, name, "threw %s (message \"%s\")", pending->type->name, pending->text);
        } else if (c->message == NULL) {
            check(pending->number == ENOMEM, name, "error number %d, expected %d", (int)pending->number, ENOMEM);
        } else {
            check(pending->has_text && strcmp(pending->text, c->message) == 0, name, "message \"%s\"",
                  pending->has_text ? pending->text : "(null)");
        }
        pending = NULL;
    }
}

/* ---- The checks ------------------------------------------------------------- */

static void *load_core_and_common(void **common) {
    *common = dlopen(lib_path("libzindle-common.so.0"), RTLD_NOW | RTLD_NOLOAD);
    check(*common == NULL, "libzindle-common.so.0 not loaded before the core module", "it was");
    /* As the JVM does: the core module by its path, with its own RUNPATH. */
    void *core = dlopen(lib_path("libzindle.so.0"), RTLD_NOW | RTLD_LOCAL);
    check(core != NULL, "dlopen libzindle.so.0 by path", "%s", core == NULL ? dlerror() : "");
    if (core == NULL) return NULL;
    *common = dlopen(lib_path("libzindle-common.so.0"), RTLD_NOW | RTLD_NOLOAD);
    check(*common != NULL, "libzindle.so.0 loaded the libzindle-common.so.0 beside it (RUNPATH $ORIGIN)",
          "the common library of %s is not loaded", lib_dir);
    if (*common == NULL) return NULL;
    /* The JVM's System.load of the common library gives the same one. */
    void *again = dlopen(lib_path("libzindle-common.so.0"), RTLD_NOW | RTLD_LOCAL);
    check(again != NULL && dlsym(again, "zindle_common_init") == dlsym(core, "zindle_common_init"),
          "dlopen libzindle-common.so.0 by path gives the copy the core module uses", "%s",
          again == NULL ? dlerror() : "another copy");
    return core;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("usage: musl_load_test LIBDIR [WINAPI_NATIVE...]\n", stderr);
        return 2;
    }
    snprintf(lib_dir, sizeof lib_dir, "%s", argv[1]);
    memset(long_text, 'a', sizeof long_text - 1);
    memset(message_1022, 'a', sizeof message_1022 - 1);
    set_up_fake();

    void *common = NULL;
    void *core = load_core_and_common(&common);
    if (core == NULL) return 1;

    memory_malloc = (Malloc)symbol(common, "libzindle-common.so.0", "Java_korvane_zindle_OpaqueMemory_malloc");
    memory_calloc = (Calloc)symbol(common, "libzindle-common.so.0", "Java_korvane_zindle_OpaqueMemory_calloc");
    memory_memset = (Memset)symbol(common, "libzindle-common.so.0", "Java_korvane_zindle_OpaqueMemory_memset");
    memory_free = (Free)symbol(common, "libzindle-common.so.0", "Java_korvane_zindle_OpaqueMemory_free");
    throw_formatted = (ThrowFormatted)symbol(common, "libzindle-common.so.0", "throwException");
    throw_not_defined = (ThrowMessage)symbol(common, "libzindle-common.so.0", "throw_NotDefinedException");
    IntNative enomem = (IntNative)symbol(common, "libzindle-common.so.0", "Java_korvane_zindle_OpaqueMemory_ENOMEM");

    check(enomem(env, opaque_memory) == ENOMEM, "OpaqueMemory.ENOMEM is musl's ENOMEM", "%d, musl's is %d",
          (int)enomem(env, opaque_memory), ENOMEM);

    /* Memory from musl's allocator, written by the native and read back here, then the other way. */
    jlong block = memory_malloc(env, opaque_memory, 4096);
    unsigned char *bytes = (unsigned char *)(uintptr_t)block;
    int filled = block != 0 && memory_memset(env, opaque_memory, block, 0x1A5, 4096) == block;
    for (int i = 0; filled && i < 4096; i++) filled = bytes[i] == 0xA5;
    check(filled && pending == NULL, "malloc(4096), memset(0x1A5) fills every byte with 0xA5",
          "block %#llx, pending %s", (unsigned long long)block, pending != NULL ? pending->type->name : "none");
    if (block != 0) {
        for (int i = 0; i < 4096; i++) bytes[i] = (unsigned char)i;
        int kept = 1;
        for (int i = 0; i < 4096; i++) kept &= bytes[i] == (unsigned char)i;
        check(kept, "malloc(4096) block keeps what the program writes", "bytes changed");
        memory_free(env, opaque_memory, block);
    }
    jlong zeroed = memory_calloc(env, opaque_memory, 512, 16);
    unsigned char *zero_bytes = (unsigned char *)(uintptr_t)zeroed;
    int clear = zeroed != 0;
    for (int i = 0; clear && i < 512 * 16; i++) clear = zero_bytes[i] == 0;
    check(clear && pending == NULL, "calloc(512, 16) gives 8192 zero bytes", "block %#llx",
          (unsigned long long)zeroed);
    /* free of a block from musl's malloc, then of one from the native. */
    void *ours = malloc(100);
    memory_free(env, opaque_memory, (jlong)(uintptr_t)ours);
    memory_free(env, opaque_memory, zeroed);
    memory_free(env, opaque_memory, 0);
    check(pending == NULL, "free of three blocks (one from the program's malloc) and of 0", "threw %s",
          pending != NULL ? pending->type->name : "");

    run_throw_cases("before JNI_OnLoad");

    OnLoad core_load = (OnLoad)symbol(core, "libzindle.so.0", "JNI_OnLoad");
    pending = NULL;
    jint version = core_load(&vm_value, NULL);
    check(version == JNI_VERSION_1_4 && pending == NULL, "libzindle.so.0 JNI_OnLoad", "returned %#x, pending %s",
          (unsigned)version, pending != NULL ? pending->text : "none");
    static const char *const field_names[] = {"korvane_zindle_ByteRef_value_ID", "korvane_zindle_ShortRef_value_ID",
                                              "korvane_zindle_IntRef_value_ID", "korvane_zindle_LongRef_value_ID"};
    int fields_set = 1;
    for (int i = 0; i < 4; i++) {
        jfieldID *id = (jfieldID *)symbol(common, "libzindle-common.so.0", field_names[i]);
        fields_set &= *id == (jfieldID)&field_ids[i];
    }
    check(fields_set, "JNI_OnLoad set the four field IDs of the common library", "one is not the fake's ID");

    run_throw_cases("after JNI_OnLoad (cached classes)");
    ((OnUnload)symbol(core, "libzindle.so.0", "JNI_OnUnload"))(&vm_value, NULL);

    if (argc > 2) {
        void *winapi = dlopen(lib_path("libzindle-winapi.so.0"), RTLD_NOW | RTLD_LOCAL);
        check(winapi != NULL, "dlopen libzindle-winapi.so.0 by path", "%s", winapi == NULL ? dlerror() : "");
        if (winapi != NULL) {
            version = ((OnLoad)symbol(winapi, "libzindle-winapi.so.0", "JNI_OnLoad"))(&vm_value, NULL);
            check(version == JNI_VERSION_1_4, "libzindle-winapi.so.0 JNI_OnLoad", "returned %#x", (unsigned)version);
            int absent = 1;
            for (int i = 2; i < argc; i++) {
                BooleanNative probe = (BooleanNative)symbol(winapi, "libzindle-winapi.so.0", argv[i]);
                if (probe(env, NULL) != JNI_FALSE) {
                    check(0, "winapi probes", "%s returned true", argv[i]);
                    absent = 0;
                }
            }
            if (absent) check(1, "winapi probes: every header reported absent", "");
            ((OnUnload)symbol(winapi, "libzindle-winapi.so.0", "JNI_OnUnload"))(&vm_value, NULL);
        }
    }
    return failures == 0 ? 0 : 1;
}
