/*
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

/* ---- The fake JVM ----------------------------------------------------------
 * Classes are entries of a fixed class path, objects and IDs are addresses of
 * small records, and a reference (local or global) is the object's address.
 * Every throw is recorded: the class it was thrown with (the name that class
 * was looked up by), and its message or the int its constructor took. */

struct fake_class {
    const char *name;
    int throwable;
};

static struct fake_class class_path[] = {
    {"korvane/zindle/NativeErrorException", 1},
    {"korvane/zindle/NotDefinedException", 1},
    {"korvane/zindle/ByteRef", 0},
    {"korvane/zindle/ShortRef", 0},
    {"korvane/zindle/IntRef", 0},
    {"korvane/zindle/LongRef", 0},
    {"java/lang/Throwable", 1},
    {"java/lang/ClassNotFoundException", 1},
    {"java/lang/NoSuchFieldException", 1},
    {"java/lang/NoSuchMethodException", 1},
    {"java/lang/NullPointerException", 1},
    {"java/lang/ArrayIndexOutOfBoundsException", 1},
    {"java/lang/IllegalArgumentException", 1},
    {"java/lang/OutOfMemoryError", 1},
    {"java/lang/UnsatisfiedLinkError", 1},
    {"java/lang/NoClassDefFoundError", 1},
    {"java/lang/NoSuchFieldError", 1},
    {"java/lang/NoSuchMethodError", 1},
    {"java/lang/String", 0},
};
enum { classCount = sizeof class_path / sizeof class_path[0] };

struct fake_object {
    const struct fake_class *type;
    char text[2048]; /* a String's characters, or a Throwable's message */
    int has_text;
    jint number; /* the int given to a constructor taking one */
};

static struct fake_object objects[256];
static int object_count;
static struct fake_object *pending;

/* Field IDs of the four reference holders' "value" fields, in class_path order. */
static const char *const holder_signatures[] = {"B", "S", "I", "J"};
static char field_ids[4];

/* Constructors of Throwables: taking an int, a String, a String and a cause. */
static const char *const constructor_signatures[] = {"(I)V", "(Ljava/lang/String;)V",
                                                     "(Ljava/lang/String;Ljava/lang/Throwable;)V"};
static char constructor_ids[3];

static struct fake_class *fake_class_of(jclass clazz) { return (struct fake_class *)clazz; }

static struct fake_class *class_named(const char *name) {
    for (int i = 0; i < classCount; i++)
        if (strcmp(class_path[i].name, name) == 0) return &class_path[i];
    return NULL;
}

static struct fake_object *new_object(const struct fake_class *type, const char *text) {
    if (object_count == (int)(sizeof objects / sizeof objects[0])) {
        puts("FAIL: fake JNIEnv: out of objects");
        exit(1);
    }
    struct fake_object *object = &objects[object_count++];
    memset(object, 0, sizeof *object);
    object->type = type;
    if (text != NULL) {
        snprintf(object->text, sizeof object->text, "%s", text);
        object->has_text = 1;
    }
    return object;
}

static void raise_error(const char *className, const char *message) {
    pending = new_object(class_named(className), message);
}

static jclass JNICALL fake_FindClass(JNIEnv *env, const char *name) {
    (void)env;
    struct fake_class *found = class_named(name);
    if (found == NULL) raise_error("java/lang/NoClassDefFoundError", name);
    return (jclass)found;
}

static jboolean JNICALL fake_IsAssignableFrom(JNIEnv *env, jclass from, jclass to) {
    (void)env;
    if (fake_class_of(from) == fake_class_of(to)) return JNI_TRUE;
    return strcmp(fake_class_of(to)->name, "java/lang/Throwable") == 0 && fake_class_of(from)->throwable;
}

static jint JNICALL fake_Throw(JNIEnv *env, jthrowable thrown) {
    (void)env;
    pending = (struct fake_object *)thrown;
    return 0;
}

static jint JNICALL fake_ThrowNew(JNIEnv *env, jclass clazz, const char *message) {
    (void)env;
    pending = new_object(fake_class_of(clazz), message);
    return 0;
}

static jthrowable JNICALL fake_ExceptionOccurred(JNIEnv *env) {
    (void)env;
    return (jthrowable)pending;
}

static void JNICALL fake_ExceptionClear(JNIEnv *env) {
    (void)env;
    pending = NULL;
}

static jboolean JNICALL fake_ExceptionCheck(JNIEnv *env) {
    (void)env;
    return pending != NULL;
}

static jint JNICALL fake_PushLocalFrame(JNIEnv *env, jint capacity) {
    (void)env;
    (void)capacity;
    return 0;
}

static jobject JNICALL fake_PopLocalFrame(JNIEnv *env, jobject result) {
    (void)env;
    return result;
}

static jobject JNICALL fake_NewRef(JNIEnv *env, jobject object) {
    (void)env;
    return object;
}

static void JNICALL fake_DeleteRef(JNIEnv *env, jobject object) {
    (void)env;
    (void)object;
}

static jboolean JNICALL fake_IsSameObject(JNIEnv *env, jobject a, jobject b) {
    (void)env;
    return a == b;
}

static jboolean JNICALL fake_IsInstanceOf(JNIEnv *env, jobject object, jclass clazz) {
    (void)env;
    return object != NULL && ((struct fake_object *)object)->type == fake_class_of(clazz);
}

static jfieldID JNICALL fake_GetFieldID(JNIEnv *env, jclass clazz, const char *name, const char *signature) {
    (void)env;
    for (int i = 0; i < 4; i++) {
        if (fake_class_of(clazz) == &class_path[2 + i] && strcmp(name, "value") == 0 &&
            strcmp(signature, holder_signatures[i]) == 0)
            return (jfieldID)&field_ids[i];
    }
    raise_error("java/lang/NoSuchFieldError", name);
    return NULL;
}

static jmethodID JNICALL fake_GetMethodID(JNIEnv *env, jclass clazz, const char *name, const char *signature) {
    (void)env;
    if (fake_class_of(clazz)->throwable && strcmp(name, "<init>") == 0) {
        for (int i = 0; i < 3; i++)
            if (strcmp(signature, constructor_signatures[i]) == 0) return (jmethodID)&constructor_ids[i];
    }
    raise_error("java/lang/NoSuchMethodError", name);
    return NULL;
}

/* The C++ JNIEnv's NewObject passes its arguments on as a va_list. */
static jobject JNICALL fake_NewObjectV(JNIEnv *env, jclass clazz, jmethodID constructor, va_list args) {
    (void)env;
    struct fake_object *object = new_object(fake_class_of(clazz), NULL);
    if (constructor == (jmethodID)&constructor_ids[0]) {
        object->number = va_arg(args, jint);
    } else {
        struct fake_object *text = (struct fake_object *)va_arg(args, jobject);
        if (text != NULL) {
            memcpy(object->text, text->text, sizeof object->text);
            object->has_text = 1;
        }
    }
    return (jobject)object;
}

static jstring JNICALL fake_NewStringUTF(JNIEnv *env, const char *text) {
    (void)env;
    return (jstring)new_object(class_named("java/lang/String"), text);
}

/* Any other JNI function: the libraries made a call this fake was not told of. */
static void unexpected_call(void) {
    puts("FAIL: fake JNIEnv: the libraries called a JNI function it does not provide");
    fflush(stdout);
    _exit(1);
}

static struct JNINativeInterface_ functions;
static JNIEnv env_value = &functions;
static JNIEnv *const env = &env_value;

static jint JNICALL fake_GetEnv(JavaVM *vm, void **out, jint version) {
    (void)vm;
    if (version > JNI_VERSION_1_8) return JNI_EVERSION;
    *out = env;
    return JNI_OK;
}

static struct JNIInvokeInterface_ invoke_functions;
static JavaVM vm_value = &invoke_functions;

/* Every slot first calls unexpected_call, then the functions the fake has. */
static void fill_with_traps(void *table, size_t size) {
    void (*trap)(void) = unexpected_call;
    for (size_t offset = 0; offset + sizeof trap <= size; offset += sizeof trap)
        memcpy((char *)table + offset, &trap, sizeof trap);
}

static void set_up_fake(void) {
    fill_with_traps(&functions, sizeof functions);
    functions.reserved0 = functions.reserved1 = functions.reserved2 = functions.reserved3 = NULL;
    functions.FindClass = fake_FindClass;
    functions.IsAssignableFrom = fake_IsAssignableFrom;
    functions.Throw = fake_Throw;
    functions.ThrowNew = fake_ThrowNew;
    functions.ExceptionOccurred = fake_ExceptionOccurred;
    functions.ExceptionClear = fake_ExceptionClear;
    functions.ExceptionCheck = fake_ExceptionCheck;
    functions.PushLocalFrame = fake_PushLocalFrame;
    functions.PopLocalFrame = fake_PopLocalFrame;
    functions.NewGlobalRef = fake_NewRef;
    functions.NewLocalRef = fake_NewRef;
    functions.DeleteGlobalRef = fake_DeleteRef;
    functions.DeleteLocalRef = fake_DeleteRef;
    functions.IsSameObject = fake_IsSameObject;
    functions.IsInstanceOf = fake_IsInstanceOf;
    functions.GetFieldID = fake_GetFieldID;
    functions.GetMethodID = fake_GetMethodID;
    functions.NewObjectV = fake_NewObjectV;
    functions.NewStringUTF = fake_NewStringUTF;
    fill_with_traps(&invoke_functions, sizeof invoke_functions);
    invoke_functions.reserved0 = invoke_functions.reserved1 = invoke_functions.reserved2 = NULL;
    invoke_functions.GetEnv = fake_GetEnv;
}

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
