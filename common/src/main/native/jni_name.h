// A class, member or signature name as JNI takes it (see modified_utf8.h).
// A name that needs no change is used in place, at the cost of one scan. One
// that does is converted into a buffer on the stack, or, when its converted
// form is longer than that buffer, into memory from malloc, freed when the
// holder goes out of scope: no name is refused for its length.
#ifndef ZINDLE_JNI_NAME_H
#define ZINDLE_JNI_NAME_H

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
    // name could not be had (and only then, for a name that was not null).
    const char *get() const { return text_; }
    bool failed() const { return text_ == nullptr && original_ != nullptr; }

    // Converted names up to this many bytes stay on the stack.
    static constexpr size_t stackCapacity = 255;

private:
    void convert(const char *name);

    const char *text_;
    const char *original_ = nullptr;  // set when the name was converted
    char *heap_ = nullptr;
    char stack_[stackCapacity + 1];
};

}  // namespace zindle

#endif
