#include "exception_cache.h"

#include "resolve_once.h"
#include "zindle_common.h"

namespace zindle {

void *exceptionCache[exceptionCacheSize];
int exceptionCacheClaims[exceptionCacheSize];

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

void *resolveEntry(JNIEnv *env, const CacheRow &row, jclass owner) {
    if (row.constructorSignature == nullptr) return getGlobalClassRef(env, row.className);
    return getMethodIdOfClassRef(env, owner, cacheRows[row.ownerClass].className, "<init>",
                                 row.constructorSignature);
}

}  // namespace

const char *exceptionClassName(ExceptionCacheEntry entry) {
    const CacheRow &row = cacheRows[entry];
    return row.constructorSignature == nullptr ? row.className : cacheRows[row.ownerClass].className;
}

void resolveExceptionCache(JNIEnv *env, FirstFailure &failure) {
    for (int index = 0; index < exceptionCacheSize; ++index) {
        if (loadResolved(&exceptionCache[index]) != nullptr) continue;
        const CacheRow &row = cacheRows[index];
        jclass owner = nullptr;
        if (row.constructorSignature != nullptr) {
            owner = cachedClass(row.ownerClass);
            if (owner == nullptr) continue;  // its class failed; that failure is already held
        }
        if (!claimResolution(&exceptionCacheClaims[index])) continue;
        void *value = resolveEntry(env, row, owner);
        finishResolution(&exceptionCache[index], &exceptionCacheClaims[index], value);
        if (value == nullptr) setAsidePending(env, failure);
    }
}

}  // namespace zindle

extern "C" void initExceptions(JNIEnv *env) {
    zindle::FirstFailure failure;
    zindle::resolveExceptionCache(env, failure);
    zindle::raiseFirstFailure(env, failure);
}
