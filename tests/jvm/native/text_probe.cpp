// SPDX-License-Identifier: Apache-2.0
// Natives of korvane.zindle.test.TextProbe: the helpers given text as raw
// bytes (any bytes, as a C string holds them), not as the modified UTF-8
// that GetStringUTFChars would make of a Java string.
#include <stdlib.h>
#include <string.h>

#include "helper_calls.h"
#include "zindle_common.h"

namespace {

// The bytes of a Java byte[] as a zero-terminated C string, for one native
// call; a null array is a null pointer.
class Bytes {
public:
    Bytes(JNIEnv *env, jbyteArray bytes) : null_(bytes == nullptr) {
        if (null_) return;
        const jsize length = env->GetArrayLength(bytes);
        text_ = static_cast<char *>(calloc(static_cast<size_t>(length) + 1, 1));
        if (text_ != nullptr) env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte *>(text_));
    }
    ~Bytes() { free(text_); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    const char *get() const { return null_ ? nullptr : text_ != nullptr ? text_ : ""; }

private:
    bool null_;
    char *text_ = nullptr;
};

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_TextProbe_globalClassRef(JNIEnv *env, jclass, jbyteArray name) {
    return probe::globalClassRefFound(env, Bytes(env, name).get());
}

JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_TextProbe_fieldId(JNIEnv *env, jclass, jbyteArray cls,
                                                                      jbyteArray field, jbyteArray sig) {
    const Bytes c(env, cls), f(env, field), s(env, sig);
    return getFieldId(env, c.get(), f.get(), s.get()) != nullptr;
}

JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_TextProbe_methodId(JNIEnv *env, jclass, jclass target,
                                                                       jbyteArray method, jbyteArray sig) {
    const Bytes m(env, method), s(env, sig);
    return probe::methodIdFound(env, target, m.get(), s.get());
}

// Throws through the helper picked by `helper` (helper_calls.h).
JNIEXPORT void JNICALL Java_korvane_zindle_test_TextProbe_raise(JNIEnv *env, jclass, jchar helper,
                                                                jbyteArray first, jbyteArray second,
                                                                jbyteArray third) {
    const Bytes a(env, first), b(env, second), c(env, third);
    probe::raise(env, static_cast<char>(helper), a.get(), b.get(), c.get());
}

}  // extern "C"
