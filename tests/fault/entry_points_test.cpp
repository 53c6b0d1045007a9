// SPDX-License-Identifier: Apache-2.0
// The common library's entry points and the core module's load hook, each
// met in the states that change its path: before and after the common
// initialisation, and with parts of the managed world missing.
#include "fault_harness.h"
#include "library_state.h"

extern "C" {
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved);
JNIEXPORT jint JNICALL Java_korvane_zindle_OpaqueMemory_ENOMEM(JNIEnv *, jclass);
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_malloc(JNIEnv *, jclass, jint);
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_calloc(JNIEnv *, jclass, jint, jint);
JNIEXPORT void JNICALL Java_korvane_zindle_OpaqueMemory_free(JNIEnv *, jclass, jlong);
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_memset(JNIEnv *, jclass, jlong, jint, jint);
}

namespace fault {
namespace {

Report byResult(const void *result) { return result != nullptr ? Report::Success : Report::Exception; }

// An initialisation failed when something it attempts is still null.
bool cacheIncomplete() {
    for (void *entry : zindle::exceptionCache) {
        if (entry == nullptr) return true;
    }
    return false;
}

bool initIncomplete() {
    if (cacheIncomplete()) return true;
    for (jfieldID *id : referenceHolderIds) {
        if (*id == nullptr) return true;
    }
    return false;
}

Report globalClassRef(Run &run, const char *name) {
    jclass global = getGlobalClassRef(run.env, name);
    run.globalsHeldElsewhere += global != nullptr ? 1 : 0;
    return byResult(global);
}

template <bool Field>
Report memberOfHeldClass(Run &run, const char *className, const char *name, const char *signature) {
    jclass held = run.jni.localClass(className);
    void *id = Field ? static_cast<void *>(getFieldIdOfClassRef(run.env, held, className, name, signature))
                     : static_cast<void *>(getMethodIdOfClassRef(run.env, held, className, name, signature));
    run.env->DeleteLocalRef(held);
    return byResult(id);
}

// A check of the caller's class loader that fails leaves everything set and
// its error pending.
Report init(Run &run) {
    zindle_common_init(run.env);
    return initIncomplete() || run.jni.pending() != nullptr ? Report::Exception : Report::Success;
}

Report initCache(Run &run) {
    initExceptions(run.env);
    return cacheIncomplete() || run.jni.pending() != nullptr ? Report::Exception : Report::Success;
}

Report loadCore(Run &run) {
    fakejni::FakeVm vm(run.jni);
    const jint version = JNI_OnLoad(vm.vm(), nullptr);
    if (version == JNI_ERR) return Report::ErrorResult;
    EXPECT_EQ(version, JNI_VERSION_1_4);
    return initIncomplete() || run.jni.pending() != nullptr ? Report::Exception : Report::Success;
}

// The natives' paths without a failure make no JNI call at all.
Report memoryWithoutFailure(Run &run) {
    EXPECT_EQ(Java_korvane_zindle_OpaqueMemory_ENOMEM(run.env, nullptr), 12);
    const jlong block = Java_korvane_zindle_OpaqueMemory_malloc(run.env, nullptr, 64);
    EXPECT_NE(block, 0);
    EXPECT_EQ(Java_korvane_zindle_OpaqueMemory_memset(run.env, nullptr, block, 7, 64), block);
    Java_korvane_zindle_OpaqueMemory_free(run.env, nullptr, block);
    Java_korvane_zindle_OpaqueMemory_free(run.env, nullptr, Java_korvane_zindle_OpaqueMemory_calloc(run.env, nullptr, 4, 4));
    EXPECT_EQ(Java_korvane_zindle_OpaqueMemory_calloc(run.env, nullptr, -1, 8), 0);
    EXPECT_EQ(Java_korvane_zindle_OpaqueMemory_malloc(run.env, nullptr, -1), 0);
    EXPECT_EQ(Java_korvane_zindle_OpaqueMemory_memset(run.env, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(run.jni.calls(), std::vector<std::string>{});
    return Report::Success;
}

void constructorMissing(Run &run) {
    zindle_common_init(run.env);
    zindle::exceptionCache[zindle::NativeErrorException_Init_ID] = nullptr;
}

void expectNativeError5(Run &run) {
    ASSERT_EQ(run.jni.pendingClass(), "korvane/zindle/NativeErrorException");
    EXPECT_EQ(run.jni.pending()->intArgument, 5);
}

#define THROWS(expression) [](Run &run) { expression; return Report::Exception; }

// A throw helper met before the initialisation (it finds its class by name)
// and after it (it uses the cache).
#define THROW_ROWS(helper, ...)                                                                            \
    {#helper "_fresh", freshLibrary, complete, THROWS(helper(run.env, __VA_ARGS__)), Report::Exception},     \
    {#helper "_initialised", initialisedLibrary, complete, THROWS(helper(run.env, __VA_ARGS__)), Report::Exception}

const std::vector<std::string> complete;
const std::vector<std::string> withoutIntRef{"korvane/zindle/IntRef"};
const std::vector<std::string> withoutSeveral{"korvane/zindle/NativeErrorException", "korvane/zindle/ShortRef.value:S",
                                              "korvane/zindle/LongRef"};
const std::vector<std::string> withoutConstructor{"korvane/zindle/NativeErrorException.<init>:(I)V"};
const std::vector<std::string> withoutClassNotFound{"java/lang/ClassNotFoundException", "korvane/zindle/ByteRef"};

const EntryPoint entryPoints[] = {
    // Lookups
    {"getGlobalClassRef_found_fresh", freshLibrary, complete,
     [](Run &run) { return globalClassRef(run, "korvane/zindle/IntRef"); }, Report::Success},
    {"getGlobalClassRef_missing_fresh", freshLibrary, complete,
     [](Run &run) { return globalClassRef(run, "no/such/Class"); }, Report::Exception},
    {"getGlobalClassRef_missing_initialised", initialisedLibrary, complete,
     [](Run &run) { return globalClassRef(run, "no/such/Class"); }, Report::Exception},
    {"getFieldId_found", initialisedLibrary, complete,
     [](Run &run) { return byResult(getFieldId(run.env, "korvane/zindle/IntRef", "value", "I")); }, Report::Success},
    {"getFieldId_missingClass_fresh", freshLibrary, complete,
     [](Run &run) { return byResult(getFieldId(run.env, "no/such/Holder", "value", "I")); }, Report::Exception},
    {"getFieldId_missingField_fresh", freshLibrary, complete,
     [](Run &run) { return byResult(getFieldId(run.env, "korvane/zindle/IntRef", "value", "J")); },
     Report::Exception},
    {"getFieldId_missingField_initialised", initialisedLibrary, complete,
     [](Run &run) { return byResult(getFieldId(run.env, "korvane/zindle/IntRef", "value", "J")); },
     Report::Exception},
    {"getFieldIdOfClassRef_found", freshLibrary, complete,
     [](Run &run) { return memberOfHeldClass<true>(run, "korvane/zindle/LongRef", "value", "J"); },
     Report::Success},
    {"getFieldIdOfClassRef_missing_fresh", freshLibrary, complete,
     [](Run &run) { return memberOfHeldClass<true>(run, "korvane/zindle/LongRef", "count", "J"); },
     Report::Exception},
    {"getFieldIdOfClassRef_missing_initialised", initialisedLibrary, complete,
     [](Run &run) { return memberOfHeldClass<true>(run, "korvane/zindle/LongRef", "count", "J"); },
     Report::Exception},
    {"getMethodIdOfClassRef_found", freshLibrary, complete,
     [](Run &run) {
         return memberOfHeldClass<false>(run, "korvane/zindle/NativeErrorException", "<init>", "(I)V");
     },
     Report::Success},
    {"getMethodIdOfClassRef_missing_fresh", freshLibrary, complete,
     [](Run &run) { return memberOfHeldClass<false>(run, "korvane/zindle/IntRef", "<init>", "(J)V"); },
     Report::Exception},
    {"getMethodIdOfClassRef_missing_initialised", initialisedLibrary, complete,
     [](Run &run) { return memberOfHeldClass<false>(run, "korvane/zindle/IntRef", "<init>", "(J)V"); },
     Report::Exception},
    {"getFieldIdOfClassRef_nullClass_fresh", freshLibrary, complete,
     [](Run &run) { return byResult(getFieldIdOfClassRef(run.env, nullptr, "a/B", "value", "I")); },
     Report::Exception},
    {"getMethodIdOfClassRef_nullClass_initialised", initialisedLibrary, complete,
     [](Run &run) { return byResult(getMethodIdOfClassRef(run.env, nullptr, "a/B", "<init>", "()V")); },
     Report::Exception},

    // Initialisation
    {"initExceptions_fresh", freshLibrary, complete, initCache, Report::Success},
    {"initExceptions_withoutConstructor", freshLibrary, withoutConstructor, initCache, Report::Exception},
    {"initExceptions_withoutSeveral", freshLibrary, withoutSeveral, initCache, Report::Exception},
    {"initExceptions_initialised", initialisedLibrary, complete, initCache, Report::Success},
    {"zindle_common_init_fresh", freshLibrary, complete, init, Report::Success},
    {"zindle_common_init_withoutIntRef", freshLibrary, withoutIntRef, init, Report::Exception},
    {"zindle_common_init_withoutSeveral", freshLibrary, withoutSeveral, init, Report::Exception},
    {"zindle_common_init_withoutClassNotFound", freshLibrary, withoutClassNotFound, init, Report::Exception},
    {"zindle_common_init_retry", initialisedLibrary, withoutIntRef, init, Report::Exception},
    {"zindle_common_init_initialised", initialisedLibrary, complete, init, Report::Success},

    // Throw helpers
    THROW_ROWS(throw_NotDefinedException, "m"),
    THROW_ROWS(throw_ClassNotFoundException, "a/B"),
    THROW_ROWS(throw_NoSuchFieldException, "a/B", "f", "I"),
    THROW_ROWS(throw_NoSuchMethodException, "a/B", "m", "()V"),
    THROW_ROWS(throw_NullPointerException, "m"),
    THROW_ROWS(throw_ArrayIndexOutOfBoundsException, "m"),
    {"throw_NativeErrorException_fresh", freshLibrary, complete, THROWS(throw_NativeErrorException(run.env, 5)),
     Report::Exception, expectNativeError5},
    {"throw_NativeErrorException_initialised", initialisedLibrary, complete,
     THROWS(throw_NativeErrorException(run.env, 5)), Report::Exception, expectNativeError5},
    {"throw_NativeErrorException_constructorNull", constructorMissing, complete,
     THROWS(throw_NativeErrorException(run.env, 5)), Report::Exception, expectNativeError5},
    {"throwException_found", freshLibrary, complete,
     THROWS(throwException(run.env, "java/lang/IllegalArgumentException", "%s %d", "x", 1)), Report::Exception},
    {"throwException_missing", initialisedLibrary, complete,
     THROWS(throwException(run.env, "no/such/Error", "%s", "x")), Report::Exception},

    // OpaqueMemory natives that raise without the allocator (allocation
    // failures are in allocator_test.cpp)
    {"OpaqueMemory_withoutFailure", freshLibrary, complete, memoryWithoutFailure, Report::Success},
    {"OpaqueMemory_memset_negativeLength", initialisedLibrary, complete,
     THROWS(Java_korvane_zindle_OpaqueMemory_memset(run.env, nullptr, 8, 0, -1)), Report::Exception},
    {"OpaqueMemory_memset_nullAddress_fresh", freshLibrary, complete,
     THROWS(Java_korvane_zindle_OpaqueMemory_memset(run.env, nullptr, 0, 0, 4)), Report::Exception},
    {"OpaqueMemory_memset_nullAddress_initialised", initialisedLibrary, complete,
     THROWS(Java_korvane_zindle_OpaqueMemory_memset(run.env, nullptr, 0, 0, 4)), Report::Exception},

    // The core module's load hook: GetEnv, then the common initialisation
    {"core_JNI_OnLoad_fresh", freshLibrary, complete, loadCore, Report::Success},
    {"core_JNI_OnLoad_withoutIntRef", freshLibrary, withoutIntRef, loadCore, Report::Exception},
    {"core_JNI_OnLoad_initialised", initialisedLibrary, complete, loadCore, Report::Success},
};

INSTANTIATE_TEST_SUITE_P(CommonAndCore, FaultPoints, ::testing::ValuesIn(entryPoints), entryPointName);

}  // namespace
}  // namespace fault
