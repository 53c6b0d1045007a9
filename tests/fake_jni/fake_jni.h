// SPDX-License-Identifier: Apache-2.0
// A JNIEnv and JavaVM of our own, for tests of what only a fake shows.
//
// The fake knows a small managed world (the classes, fields and constructors
// the libraries look up, plus the JVM's own errors), records every call,
// checks the JNI rules a real JVM only warns about or crashes on, and can make
// any fallible call fail as the JVM does: a null (or negative) result with an
// exception pending. A call of any JNI function the libraries must not use
// aborts the test program with its slot number.
#ifndef ZINDLE_TESTS_FAKE_JNI_H
#define ZINDLE_TESTS_FAKE_JNI_H

#include <jni.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakejni {

// A managed object: a class, or a throwable built by ThrowNew or NewObject.
struct Object {
    std::string className;
    bool isClass = false;
    std::string loader;     // classes: the class loader that defined it ("" for the platform's own)
    std::string message;    // ThrowNew
    bool nullMessage = false;  // ThrowNew with a null message, or a constructor given a null string
    bool hasInt = false;    // NewObject with "(I)V"
    int intArgument = 0;
    const Object *cause = nullptr;  // set by a (String, Throwable) constructor or initCause
    bool causeSet = false;          // the cause can no longer be set (Throwable's rule)
};

// What a jobject handle stands for: one reference to an object.
struct Ref {
    Object *object = nullptr;
    bool global = false;
    bool live = true;
    size_t frame = 0;  // local references: the frame that owns them
};

struct Member {
    std::string className;
    std::string name;
    std::string signature;
};

class FakeJni {
public:
    FakeJni();
    ~FakeJni();
    FakeJni(const FakeJni &) = delete;
    FakeJni &operator=(const FakeJni &) = delete;

    JNIEnv *env() { return &env_; }
    static FakeJni &of(JNIEnv *env);

    // ---- The managed world ----
    // The class loader of this environment's caller: it defines the classes
    // outside java/, so two environments with different loaders see two
    // different classes of the same name (IsSameObject tells them apart).
    void setLoader(const std::string &loader) { loader_ = loader; }
    const std::string &loader() const { return loader_; }
    // The class loader that defines one class for this caller instead of its
    // own: a loader that takes some classes from another loader (its parent)
    // and defines the others itself.
    void setClassLoader(const std::string &className, const std::string &loader) {
        classLoaders_[className] = loader;
    }
    // The class loader of the class FindClass gives under this name.
    std::string loaderFor(const std::string &className) const {
        auto found = classLoaders_.find(className);
        return found != classLoaders_.end() ? found->second : loader_;
    }
    void removeClass(const std::string &className);
    // The next FindClass of the class raises errorClass instead (an
    // initialiser that throws: "java/lang/ExceptionInInitializerError"), and
    // every later one NoClassDefFoundError, as the JVM does for a class whose
    // initialiser failed.
    void failFindClass(const std::string &className, const std::string &errorClass) {
        findClassErrors_[className] = errorClass;
    }
    // What FindClass raises for a class that is not there: NoClassDefFoundError,
    // as HotSpot does, unless set otherwise.
    void setMissingClassError(const std::string &errorClass) { missingClassError_ = errorClass; }
    const std::string &missingClassError() const { return missingClassError_; }
    // The error FindClass of the class raises now (failFindClass), "" for none.
    std::string takeFindClassError(const std::string &className) {
        auto found = findClassErrors_.find(className);
        if (found == findClassErrors_.end()) return "";
        std::string error = found->second;
        found->second = "java/lang/NoClassDefFoundError";
        return error;
    }
    void removeMember(const std::string &className, const std::string &name,
                      const std::string &signature);

    // ---- Fault injection ----
    // The n-th fallible call from now (1-based) fails; 0 fails none.
    void failFallibleCall(int n) {
        failAt_ = n;
        failOnwards_ = false;
        fallibleCalls_ = 0;
        fallibleLog_.clear();
        failedCalls_.clear();
    }
    // The n-th fallible call from now and every one after it fail, as under
    // lasting memory exhaustion.
    void failFallibleCallsFrom(int n) {
        failFallibleCall(n);
        failOnwards_ = n > 0;
    }
    // Fallible calls so far: FindClass, NewGlobalRef, GetFieldID, GetMethodID,
    // NewObject, NewStringUTF, CallObjectMethod, Throw, ThrowNew,
    // PushLocalFrame, and GetEnv of a FakeVm.
    int fallibleCalls() const { return fallibleCalls_; }
    // Those calls in order, as "Function detail" (GetEnv as "GetEnv").
    const std::vector<std::string> &fallibleCallLog() const { return fallibleLog_; }
    // The calls that were made to fail, in order.
    const std::vector<std::string> &failedCalls() const { return failedCalls_; }
    // A failed NewGlobalRef leaves no exception pending, as HotSpot's does
    // (JNI only promises null); by default it raises OutOfMemoryError.
    void failNewGlobalRefQuietly(bool quiet) { quietGlobalRefFailure_ = quiet; }
    bool newGlobalRefFailsQuietly() const { return quietGlobalRefFailure_; }

    // ---- What happened ----
    const std::vector<std::string> &calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // JNI rules broken: calls with an exception pending, bad references, ...
    const std::vector<std::string> &violations() const { return violations_; }
    const Object *pending() const { return pending_; }
    std::string pendingClass() const { return pending_ ? pending_->className : ""; }
    std::string pendingMessage() const { return pending_ ? pending_->message : ""; }
    void clearPending() { pending_ = nullptr; }
    int liveLocalRefs() const;
    int globalRefsMade() const { return globalRefsMade_; }
    int globalRefsDeleted() const { return globalRefsDeleted_; }
    size_t framesPushed() const { return frames_ - 1; }
    // The class a reference (global or local) refers to, "" when it is none.
    std::string classOf(const void *ref) const;
    // The class loader of the class a reference refers to.
    std::string loaderOf(const void *ref) const;
    std::string memberOf(const void *id) const;
    int count(const std::string &function) const;

    // Builds a local class reference the way a caller of a native holds one.
    jclass localClass(const std::string &className);
    // Leaves an exception of the class pending, as a test's set-up.
    void raise(const std::string &className, const std::string &message);

    // Used by the function table.
    void record(const char *function, const std::string &detail, bool allowedWithPending = false);
    // Counts a fallible call; when it is the one to fail, raises errorClass
    // (nothing when null) and returns true.
    bool injectFailure(const char *errorClass = "java/lang/OutOfMemoryError");
    bool failsNow(const std::string &call);
    Ref *newRef(Object *object, bool global);
    Object *newObject(const std::string &className);
    Ref *checkRef(const void *handle, const char *function);
    const Member *findMember(const std::map<std::string, Member> &members, const std::string &className,
                             const char *name, const char *signature);
    std::map<std::string, Member> &fields() { return fields_; }
    std::map<std::string, Member> &methods() { return methods_; }
    bool hasClass(const std::string &className) const { return classes_.count(className) != 0; }
    void violation(const std::string &what) { violations_.push_back(what); }
    void setPending(Object *throwable) { pending_ = throwable; }
    void noteGlobalRefDeleted() { ++globalRefsDeleted_; }
    void pushFrame() { ++frames_; }
    bool popFrame();

private:
    JNIEnv env_;  // first member: the env pointer is the fake's address
    std::set<std::string> classes_;
    std::map<std::string, Member> fields_;   // key: class.name:signature
    std::map<std::string, Member> methods_;
    std::deque<Object> objects_;
    std::deque<Ref> refs_;
    std::vector<std::string> calls_;
    std::vector<std::string> violations_;
    Object *pending_ = nullptr;
    std::string loader_ = "application";
    std::map<std::string, std::string> classLoaders_;
    std::map<std::string, std::string> findClassErrors_;
    std::string missingClassError_ = "java/lang/NoClassDefFoundError";
    size_t frames_ = 1;  // the native call's own frame
    int failAt_ = 0;
    int fallibleCalls_ = 0;
    std::vector<std::string> fallibleLog_;
    bool failOnwards_ = false;
    std::vector<std::string> failedCalls_;
    bool quietGlobalRefFailure_ = false;
    int globalRefsMade_ = 0;
    int globalRefsDeleted_ = 0;

public:
    // Runs at the start of every FindClass through this fake, on the calling
    // thread, before the lookup: a class initialiser that blocks, or one that
    // calls back into the library. (Declared after env_, which stays first.)
    std::function<void(JNIEnv *, const std::string &className)> onFindClass;
};

// Global references are process-wide, as the JVM's are: a FakeJni accepts
// the live global references of every other FakeJni (one per thread, say)
// wherever it accepts its own.

// A JavaVM whose GetEnv hands out a FakeJni's environment, or refuses. Its
// GetEnv counts as a fallible call of that FakeJni: failing it refuses with
// JNI_EDETACHED.
class FakeVm {
public:
    explicit FakeVm(FakeJni &jni);
    JavaVM *vm() { return &vm_; }
    void refuseGetEnv(jint result) { getEnvResult_ = result; }
    int getEnvCalls() const { return getEnvCalls_; }
    jint lastRequestedVersion() const { return lastVersion_; }

    static jint JNICALL getEnv(JavaVM *vm, void **penv, jint version);

private:
    JavaVM vm_;  // first member, as above
    FakeJni &jni_;
    jint getEnvResult_ = JNI_OK;
    int getEnvCalls_ = 0;
    jint lastVersion_ = 0;
};

}  // namespace fakejni

#endif
