// SPDX-License-Identifier: Apache-2.0
// A class, member or signature name as JNI takes it (see modified_utf8.h).
// A name that needs no change is used in place, at the cost of one scan. One
// that does is converted into a buffer on the stack, or, when its converted
// form is longer than that buffer, into memory from malloc, freed when the
// holder goes out of scope: no name is refused for its length.
#ifndef ZINDLE_JNI_NAME_H
#define ZINDLE_JNI_NAME_H

#include <jni.h>
#include <stdlib.h>

#include "modified_utf8.h"

namespace zindle {

class JniName {
public:
    explicit JniName(const char *name) : text_(name) {
        if (name != nullptr && nameNeedsConversion(name)) convert(name);
    }
    ~JniName() {
        if (heap_ != nullptr) free(heap_);
    }
    JniName(const JniName &) = delete;
    JniName &operator=(const JniName &) = delete;

    // The name to pass to JNI; null when the memory for converting a long
    // name could not be had, or its converted length is more than a size_t
    // counts (and only then, for a name that was not null).
    const char *get() const { return text_; }
    bool failed() const { return text_ == nullptr && original_ != nullptr; }
    // False, with java.lang.OutOfMemoryError pending, when the name could not
    // be converted: the caller then makes no lookup and returns.
    bool ready(JNIEnv *env) const { return !failed() || reportNoMemory(env); }

    // Converted names up to this many bytes stay on the stack.
    static constexpr size_t stackCapacity = 255;

private:
    void convert(const char *name);
    bool reportNoMemory(JNIEnv *env) const;  // throws, and returns false

    const char *text_;
    const char *original_ = nullptr;  // set when the name was converted
    char *heap_ = nullptr;
    char stack_[stackCapacity + 1];
};

}  // namespace zindle

#endif
