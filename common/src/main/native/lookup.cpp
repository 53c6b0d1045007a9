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
// message, as the class name is the message).

namespace zindle {

namespace {

// The exception pending on the thread, now cleared; null when there was none.
LocalRef<jthrowable> takePending(JNIEnv *env) {
    jthrowable pending = env->ExceptionOccurred();
    if (pending != nullptr) env->ExceptionClear();
    return LocalRef<jthrowable>(env, pending);
}

}  // namespace

jclass getGlobalClassRef(JNIEnv *env, const char *className) {
    if (className == nullptr) {
        throwClassNotFound(env, nullptr, nullptr);
        return nullptr;
    }
    const JniName name(className);
    if (!name.ready(env)) return nullptr;
    LocalRef<jclass> local(env, env->FindClass(name.get()));
    jclass global = local ? static_cast<jclass>(env->NewGlobalRef(local.get())) : nullptr;
    if (global == nullptr) throwClassNotFound(env, className, takePending(env).get());
    return global;
}

jfieldID getFieldId(JNIEnv *env, const char *className, const char *fieldName, const char *fieldSignature) {
    if (className == nullptr) {
        throwClassNotFound(env, nullptr, nullptr);
        return nullptr;
    }
    const JniName name(className);
    if (!name.ready(env)) return nullptr;
    LocalRef<jclass> local(env, env->FindClass(name.get()));
    if (!local) {
        throwClassNotFound(env, className, takePending(env).get());
        return nullptr;
    }
    return getFieldIdOfClassRef(env, local.get(), className, fieldName, fieldSignature);
}

jfieldID getFieldIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *fieldName,
                              const char *fieldSignature) {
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
