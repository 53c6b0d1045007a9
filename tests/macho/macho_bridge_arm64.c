/*
 * SPDX-License-Identifier: Apache-2.0
 * The arm64 bridge of the Mach-O loader: what the osx-aarch_64 dylibs need
 * so that code built for Apple's arm64 convention runs against HotSpot on
 * Linux AArch64. The conventions agree on the fixed arguments in registers
 * and on results, and differ where the dylibs meet the JVM and libSystem:
 *   - a va_list is a pointer to 8-byte stack slots on Apple, a struct on
 *     Linux: the dylibs pass one to the JVM's ...V functions and to
 *     vsnprintf. A glibc va_list whose __stack is Apple's pointer and whose
 *     register save areas are marked used up (offsets 0) reads the same
 *     arguments;
 *   - variadic arguments go on the stack on Apple, in registers on Linux:
 *     the JVM's variadic functions get them through their ...V forms;
 *   - an Apple caller tests a jboolean result as a 32-bit value; Linux leaves
 *     bits 8-31 unspecified: the jboolean results are widened;
 *   - arguments on the stack are packed by size on Apple, 8 bytes each on
 *     Linux: a native that would take any is refused.
 * The dylibs see only proxies: a JNIEnv per thread (-Xcheck:jni checks that
 * an env stays on its thread) whose table forwards every other slot to the
 * real env unchanged, reached through a trampoline per registered native,
 * and a JavaVM whose GetEnv and AttachCurrentThread hand out that proxy.
 * The real env is the JVM's checked one under -Xcheck:jni.
 *
 * ZINDLE_MACHO_UNBRIDGED, a comma-separated list, switches conversions off
 * to show they matter: v-functions (the ...V slots forward Apple's va_list
 * as it is), variadic (the variadic slots forward as they are), vsnprintf.
 */
#define _GNU_SOURCE
#include "macho_bridge.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(__aarch64__) || defined(__APPLE__)
#error "the arm64 bridge is for Linux on AArch64"
#endif

#define SLOTS 240   /* as in macho_bridge_arm64.S */
#define NATIVES 1024

/* macho_bridge_arm64.S */
extern const char bridge_forwarders[], bridge_variadic_stubs[], bridge_native_trampolines[];

struct proxy_env {
    const struct JNINativeInterface_ *functions;
    JNIEnv *real;
};

struct proxy_vm {
    const struct JNIInvokeInterface_ *functions;
    JavaVM *real;
};

#define REAL(env) (((struct proxy_env *)(env))->real)
#define REAL_VM(vm) (((struct proxy_vm *)(vm))->real)

static struct JNINativeInterface_ proxy_table;
static struct JNIInvokeInterface_ proxy_vm_table;
static struct proxy_vm proxy_vm;
static __thread struct proxy_env proxy_of_thread;
static int convert_v = 1, convert_variadic = 1, convert_vsnprintf = 1;

/* The variadic stubs' ...V converters, in their order (macho_bridge_arm64.S). */
void *bridge_variadic_targets[31] __attribute__((visibility("hidden")));
/* The dylibs' natives, by trampoline. */
void *bridge_native_targets[NATIVES] __attribute__((visibility("hidden")));

/* This thread's proxy of the JVM's env: the trampolines' entry calls it. */
__attribute__((visibility("hidden"))) JNIEnv *bridge_proxy_env(JNIEnv *real) {
    proxy_of_thread.functions = &proxy_table;
    proxy_of_thread.real = real;
    return (JNIEnv *)&proxy_of_thread;
}

static void glibc_va_list(va_list *out, const void *apple_args) {
    struct {
        const void *stack, *gr_top, *vr_top;
        int gr_offs, vr_offs;
    } reading = {apple_args, NULL, NULL, 0, 0};
    _Static_assert(sizeof reading == sizeof(va_list), "glibc's AArch64 va_list");
    memcpy(out, &reading, sizeof reading);
}

int bridge_vsnprintf(char *buffer, size_t size, const char *format, const void *apple_args) {
    if (!convert_vsnprintf) {
        /* Apple's pointer where glibc reads a va_list. */
        int (*unconverted)(char *, size_t, const char *, const void *) =
            (int (*)(char *, size_t, const char *, const void *))(void (*)(void))vsnprintf;
        return unconverted(buffer, size, format, apple_args);
    }
    va_list args;
    glibc_va_list(&args, apple_args);
    return vsnprintf(buffer, size, format, args);
}

/* ---- The ...V slots: Apple's va_list converted; jboolean widened ---- */

#define V_CONVERTERS(Type, Result, widen)                                                                         \
    static Result Call##Type##MethodV_apple(JNIEnv *env, jobject object, jmethodID method, const void *apple) {  \
        va_list args;                                                                                          \
        glibc_va_list(&args, apple);                                                                           \
        return (Result)(widen)(*REAL(env))->Call##Type##MethodV(REAL(env), object, method, args);             \
    }                                                                                                          \
    static Result CallNonvirtual##Type##MethodV_apple(JNIEnv *env, jobject object, jclass cls, jmethodID method, \
                                                      const void *apple) {                                    \
        va_list args;                                                                                          \
        glibc_va_list(&args, apple);                                                                           \
        return (Result)(widen)(*REAL(env))->CallNonvirtual##Type##MethodV(REAL(env), object, cls, method, args); \
    }                                                                                                          \
    static Result CallStatic##Type##MethodV_apple(JNIEnv *env, jclass cls, jmethodID method, const void *apple) { \
        va_list args;                                                                                          \
        glibc_va_list(&args, apple);                                                                           \
        return (Result)(widen)(*REAL(env))->CallStatic##Type##MethodV(REAL(env), cls, method, args);          \
    }

V_CONVERTERS(Object, jobject, jobject)
V_CONVERTERS(Boolean, uint32_t, jboolean)
V_CONVERTERS(Byte, jbyte, jbyte)
V_CONVERTERS(Char, jchar, jchar)
V_CONVERTERS(Short, jshort, jshort)
V_CONVERTERS(Int, jint, jint)
V_CONVERTERS(Long, jlong, jlong)
V_CONVERTERS(Float, jfloat, jfloat)
V_CONVERTERS(Double, jdouble, jdouble)

static void CallVoidMethodV_apple(JNIEnv *env, jobject object, jmethodID method, const void *apple) {
    va_list args;
    glibc_va_list(&args, apple);
    (*REAL(env))->CallVoidMethodV(REAL(env), object, method, args);
}

static void CallNonvirtualVoidMethodV_apple(JNIEnv *env, jobject object, jclass cls, jmethodID method,
                                            const void *apple) {
    va_list args;
    glibc_va_list(&args, apple);
    (*REAL(env))->CallNonvirtualVoidMethodV(REAL(env), object, cls, method, args);
}

static void CallStaticVoidMethodV_apple(JNIEnv *env, jclass cls, jmethodID method, const void *apple) {
    va_list args;
    glibc_va_list(&args, apple);
    (*REAL(env))->CallStaticVoidMethodV(REAL(env), cls, method, args);
}

static jobject NewObjectV_apple(JNIEnv *env, jclass cls, jmethodID method, const void *apple) {
    va_list args;
    glibc_va_list(&args, apple);
    return (*REAL(env))->NewObjectV(REAL(env), cls, method, args);
}

/* ---- The other jboolean results, widened ---- */

static uint32_t ExceptionCheck_apple(JNIEnv *env) { return (*REAL(env))->ExceptionCheck(REAL(env)); }

static uint32_t IsSameObject_apple(JNIEnv *env, jobject a, jobject b) {
    return (*REAL(env))->IsSameObject(REAL(env), a, b);
}

static uint32_t IsInstanceOf_apple(JNIEnv *env, jobject object, jclass cls) {
    return (*REAL(env))->IsInstanceOf(REAL(env), object, cls);
}

static uint32_t IsAssignableFrom_apple(JNIEnv *env, jclass sub, jclass super) {
    return (*REAL(env))->IsAssignableFrom(REAL(env), sub, super);
}

static uint32_t GetBooleanField_apple(JNIEnv *env, jobject object, jfieldID field) {
    return (*REAL(env))->GetBooleanField(REAL(env), object, field);
}

static uint32_t GetStaticBooleanField_apple(JNIEnv *env, jclass cls, jfieldID field) {
    return (*REAL(env))->GetStaticBooleanField(REAL(env), cls, field);
}

static uint32_t CallBooleanMethodA_apple(JNIEnv *env, jobject object, jmethodID method, const jvalue *args) {
    return (*REAL(env))->CallBooleanMethodA(REAL(env), object, method, args);
}

static uint32_t CallNonvirtualBooleanMethodA_apple(JNIEnv *env, jobject object, jclass cls, jmethodID method,
                                                   const jvalue *args) {
    return (*REAL(env))->CallNonvirtualBooleanMethodA(REAL(env), object, cls, method, args);
}

static uint32_t CallStaticBooleanMethodA_apple(JNIEnv *env, jclass cls, jmethodID method, const jvalue *args) {
    return (*REAL(env))->CallStaticBooleanMethodA(REAL(env), cls, method, args);
}

/* The dylibs keep the JavaVM they ask for: it must be the proxy. */
static jint GetJavaVM_apple(JNIEnv *env, JavaVM **vm) {
    const jint status = (*REAL(env))->GetJavaVM(REAL(env), vm);
    if (status == JNI_OK) *vm = bridge_vm(*vm);
    return status;
}

/* ---- The proxy JavaVM ---- */

/* JVMTI and other interfaces come from GetEnv too: only a JNI env is proxied. */
static int is_jni_version(jint version) { return (version & 0x30000000) == 0; }

static jint GetEnv_apple(JavaVM *vm, void **env, jint version) {
    const jint status = (*REAL_VM(vm))->GetEnv(REAL_VM(vm), env, version);
    if (status == JNI_OK && is_jni_version(version)) *env = bridge_proxy_env(*env);
    return status;
}

static jint AttachCurrentThread_apple(JavaVM *vm, void **env, void *args) {
    const jint status = (*REAL_VM(vm))->AttachCurrentThread(REAL_VM(vm), env, args);
    if (status == JNI_OK) *env = bridge_proxy_env(*env);
    return status;
}

static jint AttachCurrentThreadAsDaemon_apple(JavaVM *vm, void **env, void *args) {
    const jint status = (*REAL_VM(vm))->AttachCurrentThreadAsDaemon(REAL_VM(vm), env, args);
    if (status == JNI_OK) *env = bridge_proxy_env(*env);
    return status;
}

static jint DetachCurrentThread_apple(JavaVM *vm) { return (*REAL_VM(vm))->DetachCurrentThread(REAL_VM(vm)); }

static jint DestroyJavaVM_apple(JavaVM *vm) { return (*REAL_VM(vm))->DestroyJavaVM(REAL_VM(vm)); }

JavaVM *bridge_vm(JavaVM *real) {
    proxy_vm.functions = &proxy_vm_table;
    proxy_vm.real = real;
    return (JavaVM *)&proxy_vm;
}

/* ---- The tables ---- */

#define SLOT(name) (offsetof(struct JNINativeInterface_, name) / sizeof(void *))

static void set_slot(size_t slot, void *function) { memcpy((void **)&proxy_table + slot, &function, sizeof function); }

static void fill_tables(void) {
    _Static_assert(sizeof proxy_table / sizeof(void *) <= SLOTS, "the forwarders cover the JNI table");
    for (size_t slot = SLOT(GetVersion); slot < sizeof proxy_table / sizeof(void *); ++slot)
        set_slot(slot, (void *)(bridge_forwarders + 16 * slot));
    /* NewObject, then Call<Type>Method, CallNonvirtual<Type>Method, CallStatic<Type>Method: each ...V slot follows. */
    void *v_converters[31] = {
        (void *)NewObjectV_apple,
        (void *)CallObjectMethodV_apple, (void *)CallBooleanMethodV_apple, (void *)CallByteMethodV_apple,
        (void *)CallCharMethodV_apple, (void *)CallShortMethodV_apple, (void *)CallIntMethodV_apple,
        (void *)CallLongMethodV_apple, (void *)CallFloatMethodV_apple, (void *)CallDoubleMethodV_apple,
        (void *)CallVoidMethodV_apple,
        (void *)CallNonvirtualObjectMethodV_apple, (void *)CallNonvirtualBooleanMethodV_apple,
        (void *)CallNonvirtualByteMethodV_apple, (void *)CallNonvirtualCharMethodV_apple,
        (void *)CallNonvirtualShortMethodV_apple, (void *)CallNonvirtualIntMethodV_apple,
        (void *)CallNonvirtualLongMethodV_apple, (void *)CallNonvirtualFloatMethodV_apple,
        (void *)CallNonvirtualDoubleMethodV_apple, (void *)CallNonvirtualVoidMethodV_apple,
        (void *)CallStaticObjectMethodV_apple, (void *)CallStaticBooleanMethodV_apple,
        (void *)CallStaticByteMethodV_apple, (void *)CallStaticCharMethodV_apple,
        (void *)CallStaticShortMethodV_apple, (void *)CallStaticIntMethodV_apple,
        (void *)CallStaticLongMethodV_apple, (void *)CallStaticFloatMethodV_apple,
        (void *)CallStaticDoubleMethodV_apple, (void *)CallStaticVoidMethodV_apple,
    };
    for (size_t i = 0; i < 31; ++i) {
        /* Slot of the i-th variadic function: three per function, the types' blocks apart. */
        const size_t variadic = i == 0 ? SLOT(NewObject)
                              : i <= 10 ? SLOT(CallObjectMethod) + 3 * (i - 1)
                              : i <= 20 ? SLOT(CallNonvirtualObjectMethod) + 3 * (i - 11)
                                        : SLOT(CallStaticObjectMethod) + 3 * (i - 21);
        bridge_variadic_targets[i] = v_converters[i];
        if (convert_v) set_slot(variadic + 1, v_converters[i]);
        if (convert_variadic) set_slot(variadic, (void *)(bridge_variadic_stubs + 32 * i));
    }
    set_slot(SLOT(ExceptionCheck), (void *)ExceptionCheck_apple);
    set_slot(SLOT(IsSameObject), (void *)IsSameObject_apple);
    set_slot(SLOT(IsInstanceOf), (void *)IsInstanceOf_apple);
    set_slot(SLOT(IsAssignableFrom), (void *)IsAssignableFrom_apple);
    set_slot(SLOT(GetBooleanField), (void *)GetBooleanField_apple);
    set_slot(SLOT(GetStaticBooleanField), (void *)GetStaticBooleanField_apple);
    set_slot(SLOT(CallBooleanMethodA), (void *)CallBooleanMethodA_apple);
    set_slot(SLOT(CallNonvirtualBooleanMethodA), (void *)CallNonvirtualBooleanMethodA_apple);
    set_slot(SLOT(CallStaticBooleanMethodA), (void *)CallStaticBooleanMethodA_apple);
    set_slot(SLOT(GetJavaVM), (void *)GetJavaVM_apple);

    proxy_vm_table.DestroyJavaVM = DestroyJavaVM_apple;
    proxy_vm_table.AttachCurrentThread = AttachCurrentThread_apple;
    proxy_vm_table.DetachCurrentThread = DetachCurrentThread_apple;
    proxy_vm_table.GetEnv = GetEnv_apple;
    proxy_vm_table.AttachCurrentThreadAsDaemon = AttachCurrentThreadAsDaemon_apple;
}

void bridge_start(void) {
    const char *off = getenv("ZINDLE_MACHO_UNBRIDGED");
    char words[128];
    snprintf(words, sizeof words, "%s", off != NULL ? off : "");
    for (char *rest = words, *word; (word = strtok_r(rest, ",", &rest)) != NULL;) {
        if (strcmp(word, "v-functions") == 0) convert_v = 0;
        else if (strcmp(word, "variadic") == 0) convert_variadic = 0;
        else if (strcmp(word, "vsnprintf") == 0) convert_vsnprintf = 0;
        else {
            fprintf(stderr, "macho_loader: ZINDLE_MACHO_UNBRIDGED: %s is not v-functions, variadic or vsnprintf\n",
                    word);
            abort();
        }
    }
    if (off != NULL && off[0] != 0) fprintf(stderr, "macho_loader: not converted: %s\n", off);
    fill_tables();
}

/* ---- Natives ---- */

/*
 * Whether Apple's convention passes all of a native's arguments in
 * registers (eight integer and eight floating-point ones), the env and the
 * class or object first: past those, Apple packs them on the stack by
 * size, where Linux gives each 8 bytes.
 */
static int in_registers(const char *signature, int *integers, int *floats) {
    *integers = 2, *floats = 0;
    const char *at = signature + 1;
    while (*at != ')' && *at != 0) {
        const int array = *at == '[';
        while (*at == '[') ++at;
        const char type = *at;
        if (type == 'L') at = strchr(at, ';');
        if (at == NULL || *at == 0) return 0;
        if ((type == 'F' || type == 'D') && !array) ++*floats;
        else ++*integers;
        ++at;
    }
    return *integers <= 8 && *floats <= 8;
}

static pthread_mutex_t natives_lock = PTHREAD_MUTEX_INITIALIZER;
static int native_count;

void *bridge_native(void *function, const char *name, const char *signature, char *message, size_t size) {
    int integers, floats;
    if (!in_registers(signature, &integers, &floats)) {
        snprintf(message, size,
                 "native %s%s takes %d integer and %d floating-point arguments with its env and class or object: "
                 "past eight of either kind Apple's arm64 convention packs them on the stack, which this bridge "
                 "does not convert: refused",
                 name, signature, integers, floats);
        return NULL;
    }
    void *trampoline = NULL;
    pthread_mutex_lock(&natives_lock);
    for (int i = 0; i < native_count && trampoline == NULL; ++i)
        if (bridge_native_targets[i] == function) trampoline = (void *)(bridge_native_trampolines + 8 * i);
    if (trampoline == NULL && native_count < NATIVES) {
        bridge_native_targets[native_count] = function;
        trampoline = (void *)(bridge_native_trampolines + 8 * native_count++);
    }
    pthread_mutex_unlock(&natives_lock);
    if (trampoline == NULL) snprintf(message, size, "native %s: more natives than the bridge's %d", name, NATIVES);
    return trampoline;
}
