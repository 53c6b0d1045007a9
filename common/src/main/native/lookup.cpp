// SPDX-License-Identifier: Apache-2.0
#include "helpers.h"
#include "jni_name.h"
#include "local_ref.h"

// A failed JNI lookup leaves the JVM's own error (NoClassDefFoundError,
// NoSuchFieldError, an ExceptionInInitializerError from the class's static
// initialiser, an OutOfMemoryError, ...) pending. It is taken off the thread,
// as JNI allows no ThrowNew while an exception is pending, and becomes the
// cause of the helper's own exception.
//
// Names reach JNI in modified UTF-8 (jni_name.h); the messages of the
// helpers' exceptions are built from the names as the caller gave them. A
// null name never reaches JNI: it fails the lookup at once, with the
// helper's own exception and no cause (a null class name gives a null
// message, as the class name is the message). Nor does a null class
// (refusedNullClass).

namespace zindle {

namespace {

// The exception pending on the thread, now cleared; null when there was none.
LocalRef<jthrowable> takePending(JNIEnv *env) {
    jthrowable pending = env->ExceptionOccurred();
    if (pending != nullptr) env->ExceptionClear();
    return LocalRef<jthrowable>(env, pending);
}

// A null class is never handed to the JVM, which crashes on it. It is most
// often a failed getGlobalClassRef's result, whose exception is then still
// pending and stays; otherwise the caller gets a NullPointerException naming
// the argument.
bool refusedNullClass(JNIEnv *env, jclass clazz, const char *message) {
    if (clazz != nullptr) return false;
    if (!env->ExceptionCheck()) throwNullPointer(env, message);
    return true;
}

}  // namespace

jclass findLocalClass(JNIEnv *env, const char *className) {
    if (className == nullptr) {
        throwClassNotFound(env, nullptr, nullptr);
        return nullptr;
    }
    const JniName name(className);
    if (!name.ready(env)) return nullptr;
    jclass local = env->FindClass(name.get());
    if (local == nullptr) throwClassNotFound(env, className, takePending(env).get());
    return local;
}

jclass globalClassRefOf(JNIEnv *env, jclass held, const char *className) {
    jclass global = static_cast<jclass>(env->NewGlobalRef(held));
    if (global == nullptr) throwClassNotFound(env, className, takePending(env).get());
    return global;
}

jclass getGlobalClassRef(JNIEnv *env, const char *className) {
    LocalRef<jclass> local(env, findLocalClass(env, className));
    return local ? globalClassRefOf(env, local.get(), className) : nullptr;
}

jfieldID getFieldId(JNIEnv *env, const char *className, const char *fieldName, const char *fieldSignature) {
    LocalRef<jclass> local(env, findLocalClass(env, className));
    if (!local) return nullptr;
    return getFieldIdOfClassRef(env, local.get(), className, fieldName, fieldSignature);
}

jfieldID getFieldIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *fieldName,
                              const char *fieldSignature) {
    if (refusedNullClass(env, clazz, "getFieldIdOfClassRef: clazz is null")) return nullptr;
    if (fieldName == nullptr || fieldSignature == nullptr) {
        throwNoSuchField(env, className, fieldName, fieldSignature, nullptr);
        return nullptr;
    }
    const JniName name(fieldName), signature(fieldSignature);
    if (!name.ready(env) || !signature.ready(env)) return nullptr;
    jfieldID id = env->GetFieldID(clazz, name.get(), signature.get());
    if (id == nullptr) throwNoSuchField(env, className, fieldName, fieldSignature, takePending(env).get());
    return id;
}

jmethodID getMethodIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *methodName,
                                const char *methodSignature) {
    if (refusedNullClass(env, clazz, "getMethodIdOfClassRef: clazz is null")) return nullptr;
    if (methodName == nullptr || methodSignature == nullptr) {
        throwNoSuchMethod(env, className, methodName, methodSignature, nullptr);
        return nullptr;
    }
    const JniName name(methodName), signature(methodSignature);
    if (!name.ready(env) || !signature.ready(env)) return nullptr;
    jmethodID id = env->GetMethodID(clazz, name.get(), signature.get());
    if (id == nullptr) throwNoSuchMethod(env, className, methodName, methodSignature, takePending(env).get());
    return id;
}

}  // namespace zindle
