// SPDX-License-Identifier: Apache-2.0
#include "exception_cache.h"

#include "helpers.h"
#include "library_pin.h"
#include "local_ref.h"
#include "resolve_once.h"
#include "zindle_common.h"

namespace zindle {

void *exceptionCache[exceptionCacheSize];

namespace {

struct CacheRow {
    const char *className;             // class entries: the class to find
    ExceptionCacheEntry ownerClass;    // constructor entries: the class it belongs to
    const char *constructorSignature;  // null for class entries
};

#define ZINDLE_CLASS_ROW(name, jniName) {jniName, name, nullptr},
#define ZINDLE_CONSTRUCTOR_ROW(name, owner, signature) {nullptr, owner, signature},
const CacheRow cacheRows[exceptionCacheSize] = {
    ZINDLE_EXCEPTION_CACHE(ZINDLE_CLASS_ROW, ZINDLE_CONSTRUCTOR_ROW)};
#undef ZINDLE_CLASS_ROW
#undef ZINDLE_CONSTRUCTOR_ROW

void *resolveEntry(JNIEnv *env, const CacheRow &row, jclass owner, CallerCheck &caller) {
    if (row.constructorSignature != nullptr) {
        return zindle::getMethodIdOfClassRef(env, owner, cacheRows[row.ownerClass].className, "<init>",
                                             row.constructorSignature);
    }
    if (!isManagedClass(row.className)) return zindle::getGlobalClassRef(env, row.className);
    // A managed class is kept only once it is the one recorded under its name.
    LocalRef<jclass> local(env, zindle::findLocalClass(env, row.className));
    if (!local || !acceptManagedClass(env, row.className, local.get(), caller)) return nullptr;
    return zindle::globalClassRefOf(env, local.get(), row.className);
}

}  // namespace

const char *exceptionClassName(ExceptionCacheEntry entry) {
    const CacheRow &row = cacheRows[entry];
    return row.constructorSignature == nullptr ? row.className : cacheRows[row.ownerClass].className;
}

void resolveExceptionCache(JNIEnv *env, FirstFailure &failure, CallerCheck &caller) {
    for (int index = 0; index < exceptionCacheSize; ++index) {
        if (loadResolved(&exceptionCache[index]) != nullptr) continue;
        const CacheRow &row = cacheRows[index];
        const bool managed = isManagedClass(exceptionClassName(static_cast<ExceptionCacheEntry>(index)));
        if (managed && skipsManagedEntries(caller, failure)) continue;
        jclass owner = nullptr;
        if (row.constructorSignature != nullptr) {
            owner = cachedClass(row.ownerClass);
            if (owner == nullptr) continue;  // its class failed in this walk; that failure is held
        }
        void *value = resolveEntry(env, row, owner, caller);
        if (value == nullptr) {
            setAsidePending(env, failure);
        } else if (row.constructorSignature != nullptr) {
            publishResolved(&exceptionCache[index], value);  // the same ID whoever looked it up
        } else if (publishResolved(&exceptionCache[index], value) == value) {
            pinLibrary();  // the cache now holds a global reference: the library must stay
        } else {
            env->DeleteGlobalRef(static_cast<jobject>(value));  // another caller published first
        }
    }
}

}  // namespace zindle

extern "C" void initExceptions(JNIEnv *env) {
    zindle::FirstFailure failure;
    zindle::CallerCheck caller = zindle::checkOwnership(env, failure);
    if (caller.ownership == zindle::Ownership::Refused) return;
    zindle::resolveExceptionCache(env, failure, caller);
    zindle::confirmOwnership(env, caller, failure);
    zindle::raiseFirstFailure(env, failure);
}
