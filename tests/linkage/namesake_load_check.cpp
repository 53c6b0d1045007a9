// SPDX-License-Identifier: Apache-2.0
// The common library brought in by a module that defines globals of the same
// names as its field IDs (tests/jvm/native/namesake_data.cpp), loaded first;
// then the core module, whose load hook initialises everything through a
// complete fake JNIEnv; then a module that reads the IDs (reader_module.cpp).
//
//   local   the namesake loaded RTLD_LOCAL, as a JVM loads every module: the
//           library sets its own four words, the namesake's stay null, and
//           the reader, whose lookup scope holds the library but not the
//           namesake, reads them set.
//   global  the namesake loaded RTLD_GLOBAL, which puts its definitions
//           before the library's in every later module's lookup scope: the
//           reader binds to them. The library still sets only its own words
//           and leaves the namesake's alone.
//
// Usage: namesake_load_check local|global NAMESAKE CORE_MODULE COMMON_LIBRARY READER
#include <dlfcn.h>
#include <jni.h>

#include <cstdio>
#include <cstring>

#include "fake_jni.h"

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
};

const Field fields[] = {
    {"korvane_zindle_ByteRef_value_ID", "korvane/zindle/ByteRef.value:B"},
    {"korvane_zindle_ShortRef_value_ID", "korvane/zindle/ShortRef.value:S"},
    {"korvane_zindle_IntRef_value_ID", "korvane/zindle/IntRef.value:I"},
    {"korvane_zindle_LongRef_value_ID", "korvane/zindle/LongRef.value:J"},
};

}  // namespace

int main(int argc, char **argv) {
    const bool global = argc == 6 && std::strcmp(argv[1], "global") == 0;
    if (argc != 6 || (!global && std::strcmp(argv[1], "local") != 0)) {
        std::fprintf(stderr, "usage: %s local|global NAMESAKE CORE_MODULE COMMON_LIBRARY READER\n", argv[0]);
        return 2;
    }
    void *namesake = dlopen(argv[2], RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    void *common = namesake != nullptr ? dlopen(argv[4], RTLD_NOW | RTLD_NOLOAD) : nullptr;
    expect(namesake != nullptr && common != nullptr, "the namesake loads, bringing the common library in");
    void *core = dlopen(argv[3], RTLD_NOW | RTLD_LOCAL);
    using OnLoad = jint(JNICALL *)(JavaVM *, void *);
    OnLoad onLoad = core != nullptr ? reinterpret_cast<OnLoad>(dlsym(core, "JNI_OnLoad")) : nullptr;
    expect(onLoad != nullptr, "the core module loads");
    if (namesake == nullptr || common == nullptr || onLoad == nullptr) {
        std::printf("%s\n", dlerror());
        return 1;
    }

    fakejni::FakeJni jni;
    fakejni::FakeVm vm(jni);
    expect(onLoad(vm.vm(), nullptr) == JNI_VERSION_1_4 && jni.pending() == nullptr,
           "the core module's load hook initialises everything");

    void *reader = dlopen(argv[5], RTLD_NOW | RTLD_LOCAL);
    using Binding = jfieldID *(*)(int);
    Binding readerBinding = reader != nullptr ? reinterpret_cast<Binding>(dlsym(reader, "readerBinding")) : nullptr;
    expect(readerBinding != nullptr, "the reader loads");

    for (int index = 0; index < 4; ++index) {
        const Field &field = fields[index];
        auto own = static_cast<jfieldID *>(dlsym(common, field.name));
        auto theirs = static_cast<jfieldID *>(dlsym(namesake, field.name));
        if (own == nullptr || theirs == nullptr || own == theirs) {
            expect(false, "the library and the namesake each define", field.name);
            continue;
        }
        expect(jni.memberOf(*own) == field.member, "the library set its own", field.name);
        expect(*theirs == nullptr, "the namesake's word was written:", field.name);
        if (readerBinding != nullptr) {
            expect(readerBinding(index) == (global ? theirs : own),
                   global ? "a later module reads the global namesake's" : "a later module reads the library's",
                   field.name);
        }
    }
    std::printf("namesake loaded %s: %s\n", global ? "RTLD_GLOBAL" : "RTLD_LOCAL", failed == 0 ? "passed" : "FAILED");
    return failed == 0 ? 0 : 1;
}
