#include "exception_cache.h"

#include "helpers.h"
#include "library_pin.h"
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

void *resolveEntry(JNIEnv *env, const CacheRow &row, jclass owner) {
    if (row.constructorSignature == nullptr) return zindle::getGlobalClassRef(env, row.className);
    return zindle::getMethodIdOfClassRef(env, owner, cacheRows[row.ownerClass].className, "<init>",
                                 row.constructorSignature);
}

}  // namespace

const char *exceptionClassName(ExceptionCacheEntry entry) {
    const CacheRow &row = cacheRows[entry];
    return row.constructorSignature == nullptr ? row.className : cacheRows[row.ownerClass].className;
}

void resolveExceptionCache(JNIEnv *env, FirstFailure &failure, Ownership ownership) {
    for (int index = 0; index < exceptionCacheSize; ++index) {
        if (loadResolved(&exceptionCache[index]) != nullptr) continue;
        const CacheRow &row = cacheRows[index];
        if (isManagedClass(exceptionClassName(static_cast<ExceptionCacheEntry>(index))) &&
            skipsManagedEntries(ownership, failure)) {
            continue;
        }
        jclass owner = nullptr;
        if (row.constructorSignature != nullptr) {
            owner = cachedClass(row.ownerClass);
            if (owner == nullptr) continue;  // its class failed in this walk; that failure is held
        }
        void *value = resolveEntry(env, row, owner);
        if (value == nullptr) {
            setAsidePending(env, failure);
            continue;
        }
        if (row.constructorSignature != nullptr) {
            publishResolved(&exceptionCache[index], value);  // the same ID whoever looked it up
        } else if (ownership != Ownership::Owner && isManagedClass(row.className)) {
            env->DeleteGlobalRef(static_cast<jobject>(value));
            throwForeignClassLoader(env, row.className);
            setAsidePending(env, failure);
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
    const zindle::Ownership ownership = zindle::checkOwnership(env, failure);
    if (ownership == zindle::Ownership::Refused) return;
    zindle::resolveExceptionCache(env, failure, ownership);
    zindle::raiseFirstFailure(env, failure);
}
