/*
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

/* ---- The fake JVM ----------------------------------------------------------
 * Classes are entries of a fixed class path, objects and IDs are addresses of
 * small records, and a reference (local or global) is the object's address.
 * Every throw is recorded: its class, and its message or the int its
 * constructor took. */

struct fake_class {
    const char *name;
    int throwable;
};

static struct fake_class class_path[] = {
    {"korvane/zindle/NativeErrorException", 1},  {"korvane/zindle/NotDefinedException", 1},
    {"korvane/zindle/ByteRef", 0},               {"korvane/zindle/ShortRef", 0},
    {"korvane/zindle/IntRef", 0},                {"korvane/zindle/LongRef", 0},
    {"java/lang/Throwable", 1},                  {"java/lang/ClassNotFoundException", 1},
    {"java/lang/NoSuchFieldException", 1},       {"java/lang/NoSuchMethodException", 1},
    {"java/lang/NullPointerException", 1},       {"java/lang/ArrayIndexOutOfBoundsException", 1},
    {"java/lang/IllegalArgumentException", 1},   {"java/lang/OutOfMemoryError", 1},
    {"java/lang/UnsatisfiedLinkError", 1},       {"java/lang/NoClassDefFoundError", 1},
    {"java/lang/NoSuchFieldError", 1},           {"java/lang/NoSuchMethodError", 1},
    {"java/lang/String", 0},
};
enum { class_count = sizeof class_path / sizeof class_path[0] };

struct fake_object {
    const struct fake_class *type;
    char text[2048]; /* a String's characters, or a Throwable's message */
    int has_text;
    jint number; /* the int given to a constructor taking one */
};

static struct fake_object objects[128];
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
    for (int i = 0; i < class_count; i++)
        if (text_equal(class_path[i].name, name)) return &class_path[i];
    return NULL;
}

static struct fake_object *new_object(const struct fake_class *type, const char *text) {
    if (object_count == (int)(sizeof objects / sizeof objects[0])) object_count = 0; /* old ones are done with */
    struct fake_object *object = &objects[object_count++];
    memset(object, 0, sizeof *object);
    object->type = type;
    if (text != NULL) {
        mini_snprintf(object->text, sizeof object->text, "%s", text);
        object->has_text = 1;
    }
    return object;
}

static void raise_error(const char *class_name, const char *message) {
    pending = new_object(class_named(class_name), message);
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
    return text_equal(fake_class_of(to)->name, "java/lang/Throwable") && fake_class_of(from)->throwable;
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
    for (int i = 0; i < 4; i++)
        if (fake_class_of(clazz) == &class_path[2 + i] && text_equal(name, "value") &&
            text_equal(signature, holder_signatures[i]))
            return (jfieldID)&field_ids[i];
    raise_error("java/lang/NoSuchFieldError", name);
    return NULL;
}

static jmethodID JNICALL fake_GetMethodID(JNIEnv *env, jclass clazz, const char *name, const char *signature) {
    (void)env;
    if (fake_class_of(clazz)->throwable && text_equal(name, "<init>"))
        for (int i = 0; i < 3; i++)
            if (text_equal(signature, constructor_signatures[i])) return (jmethodID)&constructor_ids[i];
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
    put("FAIL: fake JNIEnv: the libraries called a JNI function it does not provide\n");
    sys_exit(1);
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
