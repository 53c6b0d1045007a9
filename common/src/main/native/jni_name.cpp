// SPDX-License-Identifier: Apache-2.0
#include "jni_name.h"

#include <stdlib.h>

#include "helpers.h"

namespace zindle {

void JniName::convert(const char *name) {
    original_ = name;
    size_t length = 0;
    if (!modifiedUtf8Length(name, length)) {
        text_ = nullptr;  // longer than memory can hold: no memory for it
        return;
    }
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
