// SPDX-License-Identifier: Apache-2.0
// Deletes a local reference when it goes out of scope.
#ifndef ZINDLE_LOCAL_REF_H
#define ZINDLE_LOCAL_REF_H

#include <jni.h>

namespace zindle {

template <typename T>
class LocalRef {
public:
    LocalRef(JNIEnv *env, T ref) : env_(env), ref_(ref) {}
    LocalRef(const LocalRef &) = delete;
    LocalRef &operator=(const LocalRef &) = delete;
    ~LocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv *env_;
    T ref_;
};

}  // namespace zindle

#endif
