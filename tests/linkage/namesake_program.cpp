// SPDX-License-Identifier: Apache-2.0
// A program linked against the common library that defines two globals of
// its own named like the library's field IDs: a 4-byte
// korvane_zindle_IntRef_value_ID, followed in memory by a word of the
// program's, and a pointer-sized korvane_zindle_LongRef_value_ID. Linked
// against a library that defines the same names, the program exports them,
// and every module's references to those names, the library's own included,
// are bound to them. They are no copies of the library's words (there is no
// copy relocation for them): zindle_common_init must leave both, and the word
// after the first, as the program set them, and set the library's own words.
//
// Usage: namesake_program COMMON_LIBRARY
#include <dlfcn.h>
#include <jni.h>
#include <stdint.h>

#include <cstdio>
#include <cstring>

#include "fake_jni.h"

// Not zindle_common.h: its declarations of the IDs would conflict with the
// program's own definitions.
extern "C" void zindle_common_init(JNIEnv *env);

// The 4-byte namesake and the word right after it, laid out in one place so
// that no compiler or linker puts anything between them.
asm(".data\n"
    ".balign 8\n"
    ".globl korvane_zindle_IntRef_value_ID\n"
    ".type korvane_zindle_IntRef_value_ID, %object\n"
    ".size korvane_zindle_IntRef_value_ID, 4\n"
    "korvane_zindle_IntRef_value_ID:\n"
    ".4byte 0x13572468\n"
    ".globl namesake_program_next_word\n"
    ".type namesake_program_next_word, %object\n"
    ".size namesake_program_next_word, 4\n"
    "namesake_program_next_word:\n"
    ".4byte 0x24681357\n"
    ".previous\n");

extern "C" {
extern int32_t korvane_zindle_IntRef_value_ID;
extern int32_t namesake_program_next_word;
// Of the size of a field ID, but the program's own variable all the same.
__attribute__((visibility("default"))) const void *korvane_zindle_LongRef_value_ID = &namesake_program_next_word;
}

namespace {

int failed = 0;

void expect(bool condition, const char *what, const char *name = "") {
    if (!condition) {
        ++failed;
        std::printf("FAIL: %s %s\n", what, name);
    }
}

struct Field {
    const char *name;
    const char *member;  // as FakeJni::memberOf names the field of its ID
    const void *programs;  // this program's namesake, or null
};

const Field fields[] = {
    {"korvane_zindle_ByteRef_value_ID", "korvane/zindle/ByteRef.value:B", nullptr},
    {"korvane_zindle_ShortRef_value_ID", "korvane/zindle/ShortRef.value:S", nullptr},
    {"korvane_zindle_IntRef_value_ID", "korvane/zindle/IntRef.value:I", &korvane_zindle_IntRef_value_ID},
    {"korvane_zindle_LongRef_value_ID", "korvane/zindle/LongRef.value:J", &korvane_zindle_LongRef_value_ID},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COMMON_LIBRARY\n", argv[0]);
        return 2;
    }
    void *common = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
    if (common == nullptr) {
        std::printf("FAIL: the common library is not loaded: %s\n", dlerror());
        return 1;
    }
    // Otherwise the library's references never reach the namesakes, and the
    // test proves nothing.
    for (const Field &field : fields) {
        if (field.programs != nullptr) {
            expect(dlsym(RTLD_DEFAULT, field.name) == field.programs, "the program does not export its own",
                   field.name);
        }
    }

    fakejni::FakeJni jni;
    zindle_common_init(jni.env());
    expect(jni.pending() == nullptr, "zindle_common_init left an exception pending");

    expect(korvane_zindle_IntRef_value_ID == 0x13572468, "the program's 4-byte namesake was written:",
           "korvane_zindle_IntRef_value_ID");
    expect(namesake_program_next_word == 0x24681357, "the word after the program's 4-byte namesake was written:",
           "namesake_program_next_word");
    expect(korvane_zindle_LongRef_value_ID == &namesake_program_next_word,
           "the program's pointer-sized namesake was written:", "korvane_zindle_LongRef_value_ID");
    for (const Field &field : fields) {
        auto own = static_cast<jfieldID *>(dlsym(common, field.name));
        expect(own != nullptr && own != field.programs && jni.memberOf(*own) == field.member,
               "the library's own word holds no ID:", field.name);
    }
    std::printf("a program's own namesakes: %s\n", failed == 0 ? "passed" : "FAILED");
    return failed == 0 ? 0 : 1;
}
