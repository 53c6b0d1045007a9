// SPDX-License-Identifier: Apache-2.0
// The common library's helpers as the probes call them, whatever form their
// texts came in from Java (a String's modified UTF-8, or raw bytes).
#ifndef ZINDLE_TEST_HELPER_CALLS_H
#define ZINDLE_TEST_HELPER_CALLS_H

#include "zindle_common.h"

namespace probe {

// Whether getGlobalClassRef finds the class (its reference is dropped again).
inline jboolean globalClassRefFound(JNIEnv *env, const char *name) {
    jclass global = getGlobalClassRef(env, name);
    if (global == nullptr) return JNI_FALSE;
    env->DeleteGlobalRef(global);
    return JNI_TRUE;
}

// Whether getMethodIdOfClassRef finds the method; its messages name the class "as/Named".
inline jboolean methodIdFound(JNIEnv *env, jclass target, const char *method, const char *signature) {
    return getMethodIdOfClassRef(env, target, "as/Named", method, signature) != nullptr;
}

// Throws through the helper picked by `helper`: D NotDefined, C ClassNotFound,
// P NullPointer, A ArrayIndex, F NoSuchField, M NoSuchMethod,
// X throwException(a, "%s", b), W the same followed by a wide character that
// no multibyte encoding has, N throwException(a, b) with b as the format and
// no arguments (b may be null).
inline void raise(JNIEnv *env, char helper, const char *a, const char *b, const char *c) {
    switch (helper) {
    case 'D': throw_NotDefinedException(env, a); break;
    case 'C': throw_ClassNotFoundException(env, a); break;
    case 'P': throw_NullPointerException(env, a); break;
    case 'A': throw_ArrayIndexOutOfBoundsException(env, a); break;
    case 'F': throw_NoSuchFieldException(env, a, b, c); break;
    case 'M': throw_NoSuchMethodException(env, a, b, c); break;
    case 'X': throwException(env, a, "%s", b); break;
    case 'W': {
        const wchar_t unencodable[] = {static_cast<wchar_t>(0xD800), 0};
        throwException(env, a, "%s%ls", b, unencodable);
        break;
    }
    case 'N': throwException(env, a, b); break;
    default: break;
    }
}

}  // namespace probe

#endif
