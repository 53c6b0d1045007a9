// SPDX-License-Identifier: Apache-2.0
#include "fake_jni.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <utility>

namespace fakejni {

namespace {

// The live global references of all fakes, so that one made through one
// environment can be used through another.
std::mutex sharedGlobalsMutex;
std::set<const Ref *> sharedGlobals;

bool isSharedGlobal(const void *handle) {
    std::lock_guard<std::mutex> lock(sharedGlobalsMutex);
    return sharedGlobals.count(static_cast<const Ref *>(handle)) != 0;
}

void forgetSharedGlobal(const Ref *ref) {
    std::lock_guard<std::mutex> lock(sharedGlobalsMutex);
    sharedGlobals.erase(ref);
}

// Classes of the fake's world that are Throwables.
bool isThrowableClass(const std::string &className) {
    const auto endsWith = [&](const char *suffix) {
        const size_t n = strlen(suffix);
        return className.size() >= n && className.compare(className.size() - n, n, suffix) == 0;
    };
    return className == "java/lang/Throwable" || endsWith("Exception") || endsWith("Error");
}

constexpr size_t tableSlots = sizeof(JNINativeInterface_) / sizeof(void *);
constexpr size_t vmTableSlots = sizeof(JNIInvokeInterface_) / sizeof(void *);

// Every slot starts as a trap: the libraries may use only what we fill in.
template <size_t Slot>
void JNICALL forbidden() {
    fprintf(stderr, "fake JNI: forbidden JNI function called (table slot %zu)\n", Slot);
    abort();
}

template <size_t... Slots>
void fillWithTraps(void **table, std::index_sequence<Slots...>) {
    ((table[Slots] = reinterpret_cast<void *>(&forbidden<Slots>)), ...);
}

std::string memberKey(const std::string &className, const std::string &name, const std::string &signature) {
    return className + "." + name + ":" + signature;
}

std::string text(const char *value) { return value ? value : "(null)"; }

// Modified UTF-8 as the JVM reads it: shortest forms only (C0 80 for U+0000
// aside), a surrogate only as the first or second half of a pair, no
// four-byte form. Checked here on its own terms, not with the library's code.
bool isModifiedUtf8(const char *value) {
    if (value == nullptr) return true;
    const auto *p = reinterpret_cast<const unsigned char *>(value);
    const auto tail = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    while (*p != 0) {
        const unsigned char b = *p;
        if (b < 0x80) {
            p += 1;
        } else if ((b == 0xC0 && p[1] == 0x80) || (b >= 0xC2 && b <= 0xDF && tail(p[1]))) {
            p += 2;
        } else if (b >= 0xE0 && b <= 0xEF && tail(p[1]) && tail(p[2])) {
            const unsigned unit = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            if (unit < 0x800 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (!(p[3] == 0xED && p[4] >= 0xB0 && p[4] <= 0xBF && tail(p[5]))) return false;
                p += 3;
            }
            p += 3;
        } else {
            return false;
        }
    }
    return true;
}

// JNI's text arguments must be modified UTF-8.
void checkText(FakeJni &jni, const char *function, const char *value) {
    if (!isModifiedUtf8(value)) jni.violation(std::string(function) + " given text that is not modified UTF-8");
}

// Names and signatures must be there at all: JNI leaves a null one undefined
// (HotSpot crashes on some).
void checkName(FakeJni &jni, const char *function, const char *value) {
    if (value == nullptr) jni.violation(std::string(function) + " given a null name");
    checkText(jni, function, value);
}

// ---- The functions the libraries may call ----

jclass JNICALL findClass(JNIEnv *env, const char *name) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("FindClass", text(name));
    checkName(jni, "FindClass", name);
    if (jni.onFindClass) jni.onFindClass(env, text(name));
    if (jni.injectFailure()) return nullptr;
    if (name == nullptr || !jni.hasClass(name)) {
        jni.raise(jni.missingClassError(), text(name));
        return nullptr;
    }
    const std::string error = jni.takeFindClassError(name);
    if (!error.empty()) {
        jni.raise(error, text(name));
        return nullptr;
    }
    Object *cls = jni.newObject(name);
    cls->isClass = true;
    if (strncmp(name, "java/", 5) != 0) cls->loader = jni.loaderFor(name);
    return reinterpret_cast<jclass>(jni.newRef(cls, false));
}

// Classes are the same when their names and class loaders are; any other
// object only when it is the same object.
jboolean JNICALL isSameObject(JNIEnv *env, jobject first, jobject second) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("IsSameObject", jni.classOf(first) + " and " + jni.classOf(second));
    if (first == nullptr || second == nullptr) return first == second ? JNI_TRUE : JNI_FALSE;
    Ref *a = jni.checkRef(first, "IsSameObject");
    Ref *b = jni.checkRef(second, "IsSameObject");
    if (a == nullptr || b == nullptr) return JNI_FALSE;
    const Object &x = *a->object, &y = *b->object;
    const bool same = &x == &y || (x.isClass && y.isClass && x.className == y.className && x.loader == y.loader);
    return same ? JNI_TRUE : JNI_FALSE;
}

// Whether the class of `from` is that of `to`, or a throwable and `to`
// Throwable: enough for the library's tests. Both must be live references.
jboolean classConforms(FakeJni &jni, jobject from, jobject to, const char *function) {
    Ref *f = jni.checkRef(from, function);
    Ref *t = jni.checkRef(to, function);
    if (f == nullptr || t == nullptr) return JNI_FALSE;
    const std::string &of = f->object->className, &target = t->object->className;
    const bool conforms = of == target || (target == "java/lang/Throwable" && isThrowableClass(of));
    return conforms ? JNI_TRUE : JNI_FALSE;
}

jboolean JNICALL isInstanceOf(JNIEnv *env, jobject object, jclass clazz) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("IsInstanceOf", jni.classOf(object) + " of " + jni.classOf(clazz));
    return classConforms(jni, object, clazz, "IsInstanceOf");
}

jobject JNICALL newGlobalRef(JNIEnv *env, jobject ref) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("NewGlobalRef", jni.classOf(ref));
    Ref *r = jni.checkRef(ref, "NewGlobalRef");
    if (jni.injectFailure(jni.newGlobalRefFailsQuietly() ? nullptr : "java/lang/OutOfMemoryError") ||
        r == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<jobject>(jni.newRef(r->object, true));
}

void JNICALL deleteLocalRef(JNIEnv *env, jobject ref) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("DeleteLocalRef", jni.classOf(ref), true);
    if (ref == nullptr) return;
    Ref *r = jni.checkRef(ref, "DeleteLocalRef");
    if (r == nullptr) return;
    if (r->global) {
        jni.violation("DeleteLocalRef of a global reference");
        return;
    }
    r->live = false;
}

void JNICALL deleteGlobalRef(JNIEnv *env, jobject ref) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("DeleteGlobalRef", jni.classOf(ref), true);
    if (ref == nullptr) return;
    Ref *r = jni.checkRef(ref, "DeleteGlobalRef");
    if (r == nullptr) return;
    if (!r->global) {
        jni.violation("DeleteGlobalRef of a local reference");
        return;
    }
    r->live = false;
    forgetSharedGlobal(r);
    jni.noteGlobalRefDeleted();
}

template <bool Field>
void *getMemberId(JNIEnv *env, jclass clazz, const char *name, const char *signature) {
    FakeJni &jni = FakeJni::of(env);
    const char *function = Field ? "GetFieldID" : "GetMethodID";
    jni.record(function, jni.classOf(clazz) + "." + text(name) + ":" + text(signature));
    checkName(jni, function, name);
    checkName(jni, function, signature);
    Ref *r = jni.checkRef(clazz, function);
    if (jni.injectFailure() || r == nullptr) return nullptr;
    const Member *member =
        jni.findMember(Field ? jni.fields() : jni.methods(), r->object->className, name, signature);
    if (member == nullptr) {
        jni.raise(Field ? "java/lang/NoSuchFieldError" : "java/lang/NoSuchMethodError", text(name));
        return nullptr;
    }
    return const_cast<Member *>(member);
}

jfieldID JNICALL getFieldId(JNIEnv *env, jclass clazz, const char *name, const char *signature) {
    return static_cast<jfieldID>(getMemberId<true>(env, clazz, name, signature));
}

jmethodID JNICALL getMethodId(JNIEnv *env, jclass clazz, const char *name, const char *signature) {
    return static_cast<jmethodID>(getMemberId<false>(env, clazz, name, signature));
}

jobject JNICALL newObjectV(JNIEnv *env, jclass clazz, jmethodID constructor, va_list args) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("NewObject", jni.classOf(clazz));
    Ref *r = jni.checkRef(clazz, "NewObject");
    if (constructor == nullptr) jni.violation("NewObject with a null constructor");
    if (jni.injectFailure() || r == nullptr || constructor == nullptr) return nullptr;
    const Member *member = reinterpret_cast<const Member *>(constructor);
    if (member->className != r->object->className || member->name != "<init>") {
        jni.violation("NewObject with a constructor of another class");
        return nullptr;
    }
    Object *object = jni.newObject(r->object->className);
    if (member->signature == "(I)V") {
        object->hasInt = true;
        object->intArgument = va_arg(args, jint);
    } else if (member->signature.rfind("(Ljava/lang/String;", 0) == 0) {
        jobject text = va_arg(args, jobject);
        Ref *message = text == nullptr ? nullptr : jni.checkRef(text, "NewObject's message");
        if (message != nullptr) object->message = message->object->message;
        object->nullMessage = text == nullptr;
        if (text == nullptr) object->message = "(null)";
        if (member->signature == "(Ljava/lang/String;Ljava/lang/Throwable;)V") {
            jobject cause = va_arg(args, jobject);
            Ref *causeRef = cause == nullptr ? nullptr : jni.checkRef(cause, "NewObject's cause");
            object->cause = causeRef == nullptr ? nullptr : causeRef->object;
            object->causeSet = true;  // even a null cause: Throwable's rule
        }
    }
    return reinterpret_cast<jobject>(jni.newRef(object, false));
}

jstring JNICALL newStringUtf(JNIEnv *env, const char *utf) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("NewStringUTF", text(utf));
    checkName(jni, "NewStringUTF", utf);
    if (jni.injectFailure()) return nullptr;
    Object *string = jni.newObject("java/lang/String");
    string->message = text(utf);
    return reinterpret_cast<jstring>(jni.newRef(string, false));
}

// Only Throwable.initCause is known: it sets the cause once, and refuses
// with IllegalStateException when the cause was set (even to null) before.
jobject JNICALL callObjectMethodV(JNIEnv *env, jobject target, jmethodID method, va_list args) {
    FakeJni &jni = FakeJni::of(env);
    const Member *member = reinterpret_cast<const Member *>(method);
    jni.record("CallObjectMethod", jni.classOf(target) + "." + (member ? member->name : "(null)"));
    Ref *r = jni.checkRef(target, "CallObjectMethod");
    if (member == nullptr || member->name != "initCause") {
        jni.violation("CallObjectMethod of a method the fake does not know");
        return nullptr;
    }
    if (jni.injectFailure() || r == nullptr) return nullptr;
    jobject cause = va_arg(args, jobject);
    Ref *causeRef = cause == nullptr ? nullptr : jni.checkRef(cause, "initCause's argument");
    if (r->object->causeSet) {
        jni.raise("java/lang/IllegalStateException", "Can't overwrite cause");
        return nullptr;
    }
    r->object->cause = causeRef == nullptr ? nullptr : causeRef->object;
    r->object->causeSet = true;
    return reinterpret_cast<jobject>(jni.newRef(r->object, false));
}

jobject JNICALL callObjectMethod(JNIEnv *env, jobject target, jmethodID method, ...) {
    va_list args;
    va_start(args, method);
    jobject result = callObjectMethodV(env, target, method, args);
    va_end(args);
    return result;
}

jboolean JNICALL isAssignableFrom(JNIEnv *env, jclass sub, jclass super) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("IsAssignableFrom", jni.classOf(sub) + " to " + jni.classOf(super));
    return classConforms(jni, sub, super, "IsAssignableFrom");
}

jobject JNICALL newObject(JNIEnv *env, jclass clazz, jmethodID constructor, ...) {
    va_list args;
    va_start(args, constructor);
    jobject result = newObjectV(env, clazz, constructor, args);
    va_end(args);
    return result;
}

jint JNICALL throwObject(JNIEnv *env, jthrowable throwable) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("Throw", jni.classOf(throwable));
    Ref *r = jni.checkRef(throwable, "Throw");
    if (jni.injectFailure() || r == nullptr) return -1;
    jni.setPending(r->object);
    return 0;
}

jint JNICALL throwNew(JNIEnv *env, jclass clazz, const char *message) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("ThrowNew", jni.classOf(clazz) + ": " + text(message));
    checkText(jni, "ThrowNew", message);
    Ref *r = jni.checkRef(clazz, "ThrowNew");
    if (jni.injectFailure() || r == nullptr) return -1;
    if (!r->object->isClass) {
        jni.violation("ThrowNew on an object that is not a class");
        return -1;
    }
    // A null message: the JVM builds the exception with its constructor
    // without arguments, and fails as a lookup of it would.
    if (message == nullptr && jni.findMember(jni.methods(), r->object->className, "<init>", "()V") == nullptr) {
        jni.raise("java/lang/NoSuchMethodError", r->object->className + ": method 'void <init>()' not found");
        return -1;
    }
    Object *thrown = jni.newObject(r->object->className);
    thrown->message = text(message);
    thrown->nullMessage = message == nullptr;
    jni.setPending(thrown);
    return 0;
}

jthrowable JNICALL exceptionOccurred(JNIEnv *env) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("ExceptionOccurred", jni.pendingClass(), true);
    if (jni.pending() == nullptr) return nullptr;
    return reinterpret_cast<jthrowable>(jni.newRef(const_cast<Object *>(jni.pending()), false));
}

void JNICALL exceptionClear(JNIEnv *env) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("ExceptionClear", jni.pendingClass(), true);
    jni.clearPending();
}

jboolean JNICALL exceptionCheck(JNIEnv *env) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("ExceptionCheck", jni.pendingClass(), true);
    return jni.pending() != nullptr ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL pushLocalFrame(JNIEnv *env, jint capacity) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("PushLocalFrame", std::to_string(capacity), true);
    if (jni.injectFailure()) return -1;
    jni.pushFrame();
    return 0;
}

jobject JNICALL popLocalFrame(JNIEnv *env, jobject result) {
    FakeJni &jni = FakeJni::of(env);
    jni.record("PopLocalFrame", result == nullptr ? "null" : jni.classOf(result), true);
    if (result != nullptr) jni.violation("PopLocalFrame with a result");
    if (!jni.popFrame()) jni.violation("PopLocalFrame without a pushed frame");
    return nullptr;
}

JNINativeInterface_ makeTable() {
    JNINativeInterface_ table;
    fillWithTraps(reinterpret_cast<void **>(&table), std::make_index_sequence<tableSlots>());
    table.FindClass = findClass;
    table.NewGlobalRef = newGlobalRef;
    table.DeleteLocalRef = deleteLocalRef;
    table.DeleteGlobalRef = deleteGlobalRef;
    table.NewStringUTF = newStringUtf;
    table.CallObjectMethod = callObjectMethod;
    table.CallObjectMethodV = callObjectMethodV;
    table.IsAssignableFrom = isAssignableFrom;
    table.IsSameObject = isSameObject;
    table.IsInstanceOf = isInstanceOf;
    table.GetFieldID = getFieldId;
    table.GetMethodID = getMethodId;
    table.NewObject = newObject;
    table.NewObjectV = newObjectV;
    table.Throw = throwObject;
    table.ThrowNew = throwNew;
    table.ExceptionOccurred = exceptionOccurred;
    table.ExceptionClear = exceptionClear;
    table.ExceptionCheck = exceptionCheck;
    table.PushLocalFrame = pushLocalFrame;
    table.PopLocalFrame = popLocalFrame;
    return table;
}

const JNINativeInterface_ functionTable = makeTable();

// The managed world that a complete class path gives.
const char *const knownClasses[] = {
    "korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException",
    "korvane/zindle/ByteRef", "korvane/zindle/ShortRef", "korvane/zindle/IntRef",
    "korvane/zindle/LongRef", "java/lang/ClassNotFoundException", "java/lang/NoSuchFieldException",
    "java/lang/NoSuchMethodException", "java/lang/NullPointerException",
    "java/lang/ArrayIndexOutOfBoundsException", "java/lang/IllegalArgumentException",
    "java/lang/NoClassDefFoundError", "java/lang/NoSuchFieldError", "java/lang/NoSuchMethodError",
    "java/lang/OutOfMemoryError", "java/lang/Throwable", "java/lang/String",
    "java/lang/IllegalStateException", "java/lang/ExceptionInInitializerError",
    "java/lang/UnsatisfiedLinkError"};

// Constructors and methods beyond NativeErrorException(int): the message
// constructors of the lookup helpers' exceptions, ClassNotFoundException's
// (String, Throwable) one, and Throwable.initCause as each of them inherits it.
const Member knownMethods[] = {
    {"korvane/zindle/NativeErrorException", "<init>", "(I)V"},
    {"java/lang/ClassNotFoundException", "<init>", "(Ljava/lang/String;)V"},
    {"java/lang/ClassNotFoundException", "<init>", "(Ljava/lang/String;Ljava/lang/Throwable;)V"},
    {"java/lang/ClassNotFoundException", "initCause", "(Ljava/lang/Throwable;)Ljava/lang/Throwable;"},
    {"java/lang/NoSuchFieldException", "<init>", "(Ljava/lang/String;)V"},
    {"java/lang/NoSuchFieldException", "initCause", "(Ljava/lang/Throwable;)Ljava/lang/Throwable;"},
    {"java/lang/NoSuchMethodException", "<init>", "(Ljava/lang/String;)V"},
    {"java/lang/NoSuchMethodException", "initCause", "(Ljava/lang/Throwable;)Ljava/lang/Throwable;"},
    // The message constructors of the throw helpers' other classes; the
    // platform's exceptions also have one without arguments (which ThrowNew
    // with a null message calls), the managed NotDefinedException has not.
    {"korvane/zindle/NotDefinedException", "<init>", "(Ljava/lang/String;)V"},
    {"java/lang/NullPointerException", "<init>", "(Ljava/lang/String;)V"},
    {"java/lang/ArrayIndexOutOfBoundsException", "<init>", "(Ljava/lang/String;)V"},
    {"java/lang/IllegalStateException", "<init>", "(Ljava/lang/String;)V"},
    {"java/lang/IllegalArgumentException", "<init>", "(Ljava/lang/String;)V"},
    {"java/lang/ClassNotFoundException", "<init>", "()V"},
    {"java/lang/NoSuchFieldException", "<init>", "()V"},
    {"java/lang/NoSuchMethodException", "<init>", "()V"},
    {"java/lang/NullPointerException", "<init>", "()V"},
    {"java/lang/ArrayIndexOutOfBoundsException", "<init>", "()V"},
    {"java/lang/IllegalStateException", "<init>", "()V"},
    {"java/lang/IllegalArgumentException", "<init>", "()V"},
};

const Member knownFields[] = {
    {"korvane/zindle/ByteRef", "value", "B"},
    {"korvane/zindle/ShortRef", "value", "S"},
    {"korvane/zindle/IntRef", "value", "I"},
    {"korvane/zindle/LongRef", "value", "J"},
};

}  // namespace

FakeJni::FakeJni() {
    env_.functions = &functionTable;
    for (const char *name : knownClasses) classes_.insert(name);
    for (const Member &field : knownFields) fields_[memberKey(field.className, field.name, field.signature)] = field;
    for (const Member &method : knownMethods) methods_[memberKey(method.className, method.name, method.signature)] = method;
}

FakeJni::~FakeJni() {
    std::lock_guard<std::mutex> lock(sharedGlobalsMutex);
    for (const Ref &ref : refs_) {
        if (ref.global) sharedGlobals.erase(&ref);
    }
}

FakeJni &FakeJni::of(JNIEnv *env) { return *reinterpret_cast<FakeJni *>(env); }

void FakeJni::removeClass(const std::string &className) { classes_.erase(className); }

void FakeJni::removeMember(const std::string &className, const std::string &name, const std::string &signature) {
    const std::string key = memberKey(className, name, signature);
    fields_.erase(key);
    methods_.erase(key);
}

void FakeJni::record(const char *function, const std::string &detail, bool allowedWithPending) {
    calls_.push_back(std::string(function) + " " + detail);
    if (pending_ != nullptr && !allowedWithPending) {
        violations_.push_back(std::string(function) + " called with " + pending_->className + " pending");
    }
}

bool FakeJni::failsNow(const std::string &call) {
    ++fallibleCalls_;
    fallibleLog_.push_back(call);
    if (failAt_ == 0 || fallibleCalls_ < failAt_ || (fallibleCalls_ > failAt_ && !failOnwards_)) return false;
    failedCalls_.push_back(call);
    return true;
}

bool FakeJni::injectFailure(const char *errorClass) {
    if (!failsNow(calls_.empty() ? "" : calls_.back())) return false;
    if (errorClass != nullptr) raise(errorClass, "injected failure");
    return true;
}

Object *FakeJni::newObject(const std::string &className) {
    objects_.push_back(Object{});
    objects_.back().className = className;
    return &objects_.back();
}

Ref *FakeJni::newRef(Object *object, bool global) {
    refs_.push_back(Ref{object, global, true, global ? 0 : frames_});
    if (global) {
        ++globalRefsMade_;
        std::lock_guard<std::mutex> lock(sharedGlobalsMutex);
        sharedGlobals.insert(&refs_.back());
    }
    return &refs_.back();
}

Ref *FakeJni::checkRef(const void *handle, const char *function) {
    if (handle == nullptr) {
        violations_.push_back(std::string(function) + " with a null reference (the JVM would crash)");
        return nullptr;
    }
    for (Ref &ref : refs_) {
        if (&ref != handle) continue;
        if (!ref.live) {
            violations_.push_back(std::string(function) + " with a deleted reference");
            return nullptr;
        }
        return &ref;
    }
    if (isSharedGlobal(handle)) return const_cast<Ref *>(static_cast<const Ref *>(handle));
    violations_.push_back(std::string(function) + " with something that is no reference");
    return nullptr;
}

const Member *FakeJni::findMember(const std::map<std::string, Member> &members, const std::string &className,
                                  const char *name, const char *signature) {
    auto found = members.find(memberKey(className, text(name), text(signature)));
    return found == members.end() ? nullptr : &found->second;
}

bool FakeJni::popFrame() {
    if (frames_ <= 1) return false;
    for (Ref &ref : refs_) {
        if (!ref.global && ref.frame == frames_) ref.live = false;
    }
    --frames_;
    return true;
}

int FakeJni::liveLocalRefs() const {
    int live = 0;
    for (const Ref &ref : refs_) live += (!ref.global && ref.live) ? 1 : 0;
    return live;
}

std::string FakeJni::classOf(const void *handle) const {
    for (const Ref &ref : refs_) {
        if (&ref == handle) return ref.object->className;
    }
    if (isSharedGlobal(handle)) return static_cast<const Ref *>(handle)->object->className;
    return "";
}

std::string FakeJni::loaderOf(const void *handle) const {
    for (const Ref &ref : refs_) {
        if (&ref == handle) return ref.object->loader;
    }
    if (isSharedGlobal(handle)) return static_cast<const Ref *>(handle)->object->loader;
    return "";
}

std::string FakeJni::memberOf(const void *id) const {
    const Member *member = static_cast<const Member *>(id);
    return member == nullptr ? "" : member->className + "." + member->name + ":" + member->signature;
}

int FakeJni::count(const std::string &function) const {
    int n = 0;
    for (const std::string &call : calls_) n += call.compare(0, function.size() + 1, function + " ") == 0 ? 1 : 0;
    return n;
}

jclass FakeJni::localClass(const std::string &className) {
    Object *cls = newObject(className);
    cls->isClass = true;
    return reinterpret_cast<jclass>(newRef(cls, false));
}

void FakeJni::raise(const std::string &className, const std::string &message) {
    Object *throwable = newObject(className);
    throwable->message = message;
    pending_ = throwable;
}

// ---- The JavaVM ----

namespace {

template <size_t Slot>
jint JNICALL forbiddenVm() {
    fprintf(stderr, "fake JNI: forbidden JavaVM function called (table slot %zu)\n", Slot);
    abort();
}

template <size_t... Slots>
void fillVmWithTraps(void **table, std::index_sequence<Slots...>) {
    ((table[Slots] = reinterpret_cast<void *>(&forbiddenVm<Slots>)), ...);
}

JNIInvokeInterface_ makeVmTable() {
    JNIInvokeInterface_ table;
    fillVmWithTraps(reinterpret_cast<void **>(&table), std::make_index_sequence<vmTableSlots>());
    table.GetEnv = FakeVm::getEnv;
    return table;
}

const JNIInvokeInterface_ vmTable = makeVmTable();

}  // namespace

FakeVm::FakeVm(FakeJni &jni) : jni_(jni) { vm_.functions = &vmTable; }

jint JNICALL FakeVm::getEnv(JavaVM *vm, void **penv, jint version) {
    FakeVm &fake = *reinterpret_cast<FakeVm *>(vm);
    ++fake.getEnvCalls_;
    fake.lastVersion_ = version;
    const jint result = fake.jni_.failsNow("GetEnv") ? JNI_EDETACHED : fake.getEnvResult_;
    if (result != JNI_OK) {
        *penv = nullptr;
        return result;
    }
    *penv = fake.jni_.env();
    return JNI_OK;
}

}  // namespace fakejni
