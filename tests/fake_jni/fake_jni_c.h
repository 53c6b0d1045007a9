/*
 * SPDX-License-Identifier: Apache-2.0
 * A small fake JVM for the C test programs that load the shipped libraries
 * outside a JVM (tests/musl, tests/armv6): one JNIEnv and one JavaVM whose
 * tables hold just the functions the libraries call, every other slot a trap
 * that ends the program. Included once, by the program's own file.
 *
 * Classes are entries of a fixed class path, objects and IDs are addresses
 * of small records, and a reference (local or global) is the object's
 * address. Every throw is recorded in `pending`: its class (the name that
 * class was looked up by), and its message or the int its constructor took.
 *
 * It uses only memset, memcpy and strcmp, which a program without a C
 * library provides too. The including file defines, before the #include:
 *   static void fake_jni_fatal(const char *line);  prints LINE, ends the program
 */
#ifndef ZINDLE_FAKE_JNI_C_H
#define ZINDLE_FAKE_JNI_C_H

#include <jni.h>
#include <stdarg.h>
#include <stddef.h>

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
enum { fake_class_count = sizeof class_path / sizeof class_path[0] };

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
    for (int i = 0; i < fake_class_count; i++)
        if (strcmp(class_path[i].name, name) == 0) return &class_path[i];
    return NULL;
}

static struct fake_object *new_object(const struct fake_class *type, const char *text) {
    if (object_count == (int)(sizeof objects / sizeof objects[0]))
        fake_jni_fatal("FAIL: fake JNIEnv: out of objects\n");
    struct fake_object *object = &objects[object_count++];
    memset(object, 0, sizeof *object);
    object->type = type;
    if (text != NULL) {
        size_t n = 0;
        while (n + 1 < sizeof object->text && text[n] != '\0') n++;
        memcpy(object->text, text, n);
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
    for (int i = 0; i < 4; i++)
        if (fake_class_of(clazz) == &class_path[2 + i] && strcmp(name, "value") == 0 &&
            strcmp(signature, holder_signatures[i]) == 0)
            return (jfieldID)&field_ids[i];
    raise_error("java/lang/NoSuchFieldError", name);
    return NULL;
}

static jmethodID JNICALL fake_GetMethodID(JNIEnv *env, jclass clazz, const char *name, const char *signature) {
    (void)env;
    if (fake_class_of(clazz)->throwable && strcmp(name, "<init>") == 0)
        for (int i = 0; i < 3; i++)
            if (strcmp(signature, constructor_signatures[i]) == 0) return (jmethodID)&constructor_ids[i];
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
    fake_jni_fatal("FAIL: fake JNIEnv: the libraries called a JNI function it does not provide\n");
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

#endif
