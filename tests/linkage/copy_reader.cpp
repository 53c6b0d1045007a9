// SPDX-License-Identifier: Apache-2.0
// A program linked against the common library that reads the field IDs by
// their names. Built without position-independent code (and on x86-64 as a
// PIE as well), it reaches them at fixed places of its own: the linker gives
// it a copy of each (a copy relocation), which every module's references are
// then bound to. zindle_common_init must set those copies, and the library's
// own words, which a module looking the names up in the library (dlsym)
// gets.
//
// Usage: copy_reader copy|own COMMON_LIBRARY
//   copy  this build must read copies of its own (or it would prove nothing)
//   own   it reads the library's words: the target's code reaches exported
//         data through a table the dynamic linker fills (no copy)
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "fake_jni.h"
#include "zindle_common.h"

namespace {

int failed = 0;

void expect(bool condition, const char *what, const char *name) {
    if (!condition) {
        ++failed;
        std::printf("FAIL: %s %s\n", what, name);
    }
}

struct Field {
    const char *name;
    jfieldID *word;      // where this program has it
    const char *member;  // as FakeJni::memberOf names the field of its ID
};

const Field fields[] = {
    {"korvane_zindle_ByteRef_value_ID", &korvane_zindle_ByteRef_value_ID, "korvane/zindle/ByteRef.value:B"},
    {"korvane_zindle_ShortRef_value_ID", &korvane_zindle_ShortRef_value_ID, "korvane/zindle/ShortRef.value:S"},
    {"korvane_zindle_IntRef_value_ID", &korvane_zindle_IntRef_value_ID, "korvane/zindle/IntRef.value:I"},
    {"korvane_zindle_LongRef_value_ID", &korvane_zindle_LongRef_value_ID, "korvane/zindle/LongRef.value:J"},
};

}  // namespace

int main(int argc, char **argv) {
    const bool copies = argc == 3 && std::strcmp(argv[1], "copy") == 0;
    if (argc != 3 || (!copies && std::strcmp(argv[1], "own") != 0)) {
        std::fprintf(stderr, "usage: %s copy|own COMMON_LIBRARY\n", argv[0]);
        return 2;
    }
    void *common = dlopen(argv[2], RTLD_NOW | RTLD_NOLOAD);
    if (common == nullptr) {
        std::printf("FAIL: the common library is not loaded: %s\n", dlerror());
        return 1;
    }

    fakejni::FakeJni jni;
    zindle_common_init(jni.env());
    expect(jni.pending() == nullptr, "zindle_common_init left an exception pending", "");
    // Read in this program's code, which is what makes the copies.
    const jfieldID read[] = {korvane_zindle_ByteRef_value_ID, korvane_zindle_ShortRef_value_ID,
                             korvane_zindle_IntRef_value_ID, korvane_zindle_LongRef_value_ID};
    for (int index = 0; index < 4; ++index) {
        const Field &field = fields[index];
        auto own = static_cast<jfieldID *>(dlsym(common, field.name));
        expect(own != nullptr && (own != field.word) == copies,
               copies ? "this program holds no copy of" : "this program holds a copy of", field.name);
        expect(jni.memberOf(read[index]) == field.member, "this program reads no ID in", field.name);
        expect(own != nullptr && jni.memberOf(*own) == field.member, "the library's own word holds no ID:",
               field.name);
    }
    std::printf("%s: %s\n", copies ? "copies of the IDs" : "the library's IDs", failed == 0 ? "passed" : "FAILED");
    return failed == 0 ? 0 : 1;
}
