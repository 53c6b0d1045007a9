#include "jni_name.h"

#include <stdlib.h>

#include "helpers.h"

namespace zindle {

void JniName::convert(const char *name) {
    original_ = name;
    const size_t length = modifiedUtf8Length(name);
    char *out = stack_;
    if (length > stackCapacity) {
        heap_ = static_cast<char *>(malloc(length + 1));
        out = heap_;
    }
    if (out != nullptr) writeModifiedUtf8(name, out, length);
    text_ = out;
}

bool JniName::reportNoMemory(JNIEnv *env) const {
    throwNoMemoryForName(env, original_);
    return false;
}

}  // namespace zindle
