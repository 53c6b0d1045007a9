// SPDX-License-Identifier: Apache-2.0
// Natives of korvane.zindle.test.CommonProbe: let the JVM tests call the
// common library's helpers and see its exported field IDs. It has no load
// hook, so loading it initialises nothing.
#include <stdint.h>

#include "helper_calls.h"
#include "zindle_common.h"

namespace {

// The UTF-8 text of a Java string for the length of one native call.
class Utf {
public:
    Utf(JNIEnv *env, jstring text) : env_(env), text_(text), chars_(env->GetStringUTFChars(text, nullptr)) {}
    ~Utf() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
    }
    const char *get() const { return chars_; }

private:
    JNIEnv *env_;
    jstring text_;
    const char *chars_;
};

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_korvane_zindle_test_CommonProbe_view(JNIEnv *env, jclass, jlong address,
                                                                    jint length) {
    return env->NewDirectByteBuffer(reinterpret_cast<void *>(static_cast<intptr_t>(address)), length);
}

JNIEXPORT jint JNICALL Java_korvane_zindle_test_CommonProbe_resolvedFieldIds(JNIEnv *, jclass) {
    return (korvane_zindle_ByteRef_value_ID ? 1 : 0) | (korvane_zindle_ShortRef_value_ID ? 2 : 0) |
           (korvane_zindle_IntRef_value_ID ? 4 : 0) | (korvane_zindle_LongRef_value_ID ? 8 : 0);
}

JNIEXPORT void JNICALL Java_korvane_zindle_test_CommonProbe_commonInit(JNIEnv *env, jclass) {
    zindle_common_init(env);
}

JNIEXPORT jint JNICALL Java_korvane_zindle_test_CommonProbe_readInt(JNIEnv *env, jclass, jobject ref) {
    return env->GetIntField(ref, korvane_zindle_IntRef_value_ID);
}

JNIEXPORT void JNICALL Java_korvane_zindle_test_CommonProbe_writeLong(JNIEnv *env, jclass, jobject ref,
                                                                      jlong value) {
    env->SetLongField(ref, korvane_zindle_LongRef_value_ID, value);
}

JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_CommonProbe_globalClassRef(JNIEnv *env, jclass,
                                                                               jstring name) {
    return probe::globalClassRefFound(env, Utf(env, name).get());
}

JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_CommonProbe_fieldId(JNIEnv *env, jclass, jstring cls,
                                                                        jstring field, jstring sig) {
    return getFieldId(env, Utf(env, cls).get(), Utf(env, field).get(), Utf(env, sig).get()) != nullptr;
}

JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_CommonProbe_methodId(JNIEnv *env, jclass, jclass target,
                                                                         jstring method, jstring sig) {
    return probe::methodIdFound(env, target, Utf(env, method).get(), Utf(env, sig).get());
}

// Throws through the helper named by the first letter of `helper` (helper_calls.h).
JNIEXPORT void JNICALL Java_korvane_zindle_test_CommonProbe_raise(JNIEnv *env, jclass, jstring helper,
                                                                  jstring first, jstring second, jstring third) {
    const Utf name(env, helper), a(env, first), b(env, second), c(env, third);
    probe::raise(env, name.get()[0], a.get(), b.get(), c.get());
}

JNIEXPORT void JNICALL Java_korvane_zindle_test_CommonProbe_raiseNativeError(JNIEnv *env, jclass, jint number) {
    throw_NativeErrorException(env, number);
}

}  // extern "C"
