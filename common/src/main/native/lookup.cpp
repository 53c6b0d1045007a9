#include "helpers.h"
#include "local_ref.h"

// A failed JNI lookup leaves the JVM's own error (NoClassDefFoundError,
// NoSuchFieldError, an ExceptionInInitializerError from the class's static
// initialiser, an OutOfMemoryError, ...) pending. It is taken off the thread,
// as JNI allows no ThrowNew while an exception is pending, and becomes the
// cause of the helper's own exception.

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
    LocalRef<jclass> local(env, env->FindClass(className));
    jclass global = local ? static_cast<jclass>(env->NewGlobalRef(local.get())) : nullptr;
    if (global == nullptr) throwClassNotFound(env, className, takePending(env).get());
    return global;
}

jfieldID getFieldId(JNIEnv *env, const char *className, const char *fieldName, const char *fieldSignature) {
    LocalRef<jclass> local(env, env->FindClass(className));
    if (!local) {
        throwClassNotFound(env, className, takePending(env).get());
        return nullptr;
    }
    return getFieldIdOfClassRef(env, local.get(), className, fieldName, fieldSignature);
}

jfieldID getFieldIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *fieldName,
                              const char *fieldSignature) {
    jfieldID id = env->GetFieldID(clazz, fieldName, fieldSignature);
    if (id == nullptr) throwNoSuchField(env, className, fieldName, fieldSignature, takePending(env).get());
    return id;
}

jmethodID getMethodIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *methodName,
                                const char *methodSignature) {
    jmethodID id = env->GetMethodID(clazz, methodName, methodSignature);
    if (id == nullptr) throwNoSuchMethod(env, className, methodName, methodSignature, takePending(env).get());
    return id;
}

}  // namespace zindle
