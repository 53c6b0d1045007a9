#include "local_ref.h"
#include "zindle_common.h"

// A failed JNI lookup leaves the JVM's own error (NoClassDefFoundError,
// NoSuchFieldError, ...) pending. It is cleared before the helper raises its
// own exception: JNI allows no ThrowNew while an exception is pending.

extern "C" jclass getGlobalClassRef(JNIEnv *env, const char *className) {
    zindle::LocalRef<jclass> local(env, env->FindClass(className));
    jclass global = local ? static_cast<jclass>(env->NewGlobalRef(local.get())) : nullptr;
    if (global == nullptr) {
        env->ExceptionClear();
        throw_ClassNotFoundException(env, className);
    }
    return global;
}

extern "C" jfieldID getFieldId(JNIEnv *env, const char *className, const char *fieldName,
                               const char *fieldSignature) {
    zindle::LocalRef<jclass> local(env, env->FindClass(className));
    if (!local) {
        env->ExceptionClear();
        throw_ClassNotFoundException(env, className);
        return nullptr;
    }
    return getFieldIdOfClassRef(env, local.get(), className, fieldName, fieldSignature);
}

extern "C" jfieldID getFieldIdOfClassRef(JNIEnv *env, jclass clazz, const char *className,
                                         const char *fieldName, const char *fieldSignature) {
    jfieldID id = env->GetFieldID(clazz, fieldName, fieldSignature);
    if (id == nullptr) {
        env->ExceptionClear();
        throw_NoSuchFieldException(env, className, fieldName, fieldSignature);
    }
    return id;
}

extern "C" jmethodID getMethodIdOfClassRef(JNIEnv *env, jclass clazz, const char *className,
                                           const char *methodName, const char *methodSignature) {
    jmethodID id = env->GetMethodID(clazz, methodName, methodSignature);
    if (id == nullptr) {
        env->ExceptionClear();
        throw_NoSuchMethodException(env, className, methodName, methodSignature);
    }
    return id;
}
