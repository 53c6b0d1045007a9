// SPDX-License-Identifier: Apache-2.0
// Loads the built core module the way a JVM does, through the platform's
// loader, and runs its load hook with a minimal JavaVM and JNIEnv. Run on the
// target (under wine or qemu): it proves the module finds the common library
// by its dependency entry, binds zindle_common_init from it, and that the
// field IDs are reachable as data of the common library.
//
// Then it loads the core module again, initialises everything through a
// complete fake JNIEnv and unloads the module: the common library, now
// holding global references, stays loaded.
//
// Usage: module_load_check CORE_MODULE COMMON_LIBRARY
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_jni.h"

#ifdef _WIN32
#include <windows.h>
using Library = HMODULE;
static Library openLibrary(const char *path) { return LoadLibraryA(path); }
static void *symbol(Library library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(library, name));
}
static void closeLibrary(Library library) { FreeLibrary(library); }
static bool isLoaded(const char *path) { return GetModuleHandleA(path) != nullptr; }
#else
#include <dlfcn.h>
using Library = void *;
static Library openLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void *symbol(Library library, const char *name) { return dlsym(library, name); }
static void closeLibrary(Library library) { dlclose(library); }
static bool isLoaded(const char *path) { return dlopen(path, RTLD_LAZY | RTLD_NOLOAD) != nullptr; }
#endif

namespace {

int passed = 0;
int failed = 0;

void expect(bool condition, const char *what) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what);
    }
}

// A JVM in which no class exists: every lookup fails without an exception
// left pending, so the common initialisation walks all its entries.
std::vector<std::string> foundClasses;

jclass JNICALL findClass(JNIEnv *, const char *name) {
    foundClasses.emplace_back(name);
    return nullptr;
}
jthrowable JNICALL exceptionOccurred(JNIEnv *) { return nullptr; }
void JNICALL exceptionClear(JNIEnv *) {}
void JNICALL deleteLocalRef(JNIEnv *, jobject) {}

JNINativeInterface_ makeFunctions() {
    JNINativeInterface_ functions;
    std::memset(&functions, 0, sizeof functions);
    functions.FindClass = findClass;
    functions.ExceptionOccurred = exceptionOccurred;
    functions.ExceptionClear = exceptionClear;
    functions.DeleteLocalRef = deleteLocalRef;
    return functions;
}
JNINativeInterface_ envFunctions = makeFunctions();
JNIEnv env = {&envFunctions};

jint getEnvResult = JNI_OK;
jint requestedVersion = 0;

jint JNICALL getEnv(JavaVM *, void **result, jint version) {
    requestedVersion = version;
    *result = getEnvResult == JNI_OK ? &env : nullptr;
    return getEnvResult;
}

JNIInvokeInterface_ makeInvokeFunctions() {
    JNIInvokeInterface_ functions;
    std::memset(&functions, 0, sizeof functions);
    functions.GetEnv = getEnv;
    return functions;
}
JNIInvokeInterface_ vmFunctions = makeInvokeFunctions();
JavaVM vm = {&vmFunctions};

bool requested(const char *name) {
    for (const std::string &found : foundClasses) {
        if (found == name) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORE_MODULE COMMON_LIBRARY\n", argv[0]);
        return 2;
    }
    Library core = openLibrary(argv[1]);
    expect(core != nullptr, "the core module loads with its dependency");
    if (core == nullptr) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }
    using OnLoad = jint(JNICALL *)(JavaVM *, void *);
    using OnUnload = void(JNICALL *)(JavaVM *, void *);
    auto onLoad = reinterpret_cast<OnLoad>(symbol(core, "JNI_OnLoad"));
    auto onUnload = reinterpret_cast<OnUnload>(symbol(core, "JNI_OnUnload"));
    expect(onLoad != nullptr && onUnload != nullptr, "the core module exports both hooks");

    // The loader already has the common library: opening it again gives the same one.
    Library common = openLibrary(argv[2]);
    expect(common != nullptr, "the common library is reachable");
    auto intRefId = common ? static_cast<jfieldID *>(symbol(common, "korvane_zindle_IntRef_value_ID")) : nullptr;
    expect(intRefId != nullptr, "the common library exports its field IDs as data");
    if (onLoad == nullptr || onUnload == nullptr || intRefId == nullptr) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    getEnvResult = JNI_EVERSION;
    expect(onLoad(&vm, nullptr) == JNI_ERR, "a refused GetEnv fails the load hook");
    expect(requestedVersion == JNI_VERSION_1_4, "the load hook asks for JNI 1.4");
    expect(foundClasses.empty(), "nothing is initialised without an environment");

    getEnvResult = JNI_OK;
    expect(onLoad(&vm, nullptr) == JNI_VERSION_1_4, "the load hook reports JNI 1.4 although classes are missing");
    expect(!foundClasses.empty() && foundClasses.front() == "korvane/zindle/NativeErrorException",
           "the common initialisation starts with the exception cache");
    expect(requested("korvane/zindle/LongRef"), "the common initialisation reaches the field IDs");
    expect(*intRefId == nullptr, "a field whose class is missing stays unresolved");

    foundClasses.clear();
    onUnload(&vm, nullptr);
    expect(foundClasses.empty(), "the unload hook makes no JNI call");

    // Everything resolved, then every handle closed, as the JVM closes a
    // module whose load failed.
    fakejni::FakeJni complete;
    fakejni::FakeVm completeVm(complete);
    expect(onLoad(completeVm.vm(), nullptr) == JNI_VERSION_1_4 && complete.pending() == nullptr,
           "the load hook initialises everything in a complete world");
    // Seven cache classes, and the six managed classes the entries were
    // filled from, each recorded for the class-loader check.
    expect(*intRefId != nullptr && complete.globalRefsMade() == 13, "the cache holds its global references");
    closeLibrary(common);
    closeLibrary(core);
    expect(isLoaded(argv[2]), "the common library stays loaded once it holds global references");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
