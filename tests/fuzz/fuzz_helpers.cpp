// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the lookup and throw helpers with arbitrary class,
// member and signature names and messages (long, non-ASCII, with %, invalid
// UTF-8), over the fake JNIEnv.
//
// Input: byte 0 picks the helper, byte 1 holds options, the rest is split on
// zero bytes into up to three strings (class or message, member, signature).
// Options: bit 0 resolves the exception cache first; bit 1 replaces the class
// string by one the managed world has (bits 2-5 pick which); bits 6-7, when
// not zero, make that fallible JNI call of the helper fail.
//
// Every text handed to the JVM (FindClass, GetFieldID, GetMethodID, ThrowNew,
// NewStringUTF) is checked with a validator of this file's own: it must be
// modified UTF-8, whatever the input. Every message is checked as well:
// - a formatted one (missing field or method, throwException) is at most 1022
//   bytes; when its text is modified UTF-8 already, it starts that text,
//   equals it when that fits and never ends inside a character (nor between
//   the halves of a surrogate pair);
// - a message the helper takes unchanged arrives unchanged when it is
//   modified UTF-8 already, and is otherwise converted within 1022 bytes.
// The input strings sit in heap blocks of their exact size, so that a read
// past a terminator is an AddressSanitizer report.
// And after every call: no JNI rule broken, no local reference or frame left,
// one exception pending exactly when the helper failed.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_jni.h"
#include "library_state.h"

namespace {

const char *const knownClasses[] = {
    "korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException", "korvane/zindle/ByteRef",
    "korvane/zindle/ShortRef",             "korvane/zindle/IntRef",              "korvane/zindle/LongRef",
    "java/lang/ClassNotFoundException",    "java/lang/NoSuchFieldException",     "java/lang/NoSuchMethodException",
    "java/lang/NullPointerException",      "java/lang/IllegalArgumentException", "java/lang/OutOfMemoryError"};

[[noreturn]] void fail(const std::string &what, const std::string &message) {
    fprintf(stderr, "fuzz_helpers: %s\nmessage (%zu bytes): ", what.c_str(), message.size());
    for (unsigned char byte : message) fprintf(stderr, byte >= 0x20 && byte < 0x7F ? "%c" : "\\x%02X", byte);
    fprintf(stderr, "\n");
    abort();
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Modified UTF-8 as JNI takes it: one, two or three byte characters in
// their shortest form (C0 80, U+0000, aside), a surrogate only as half of a
// high-low pair of three-byte characters, no zero byte, no four-byte form.
bool validModifiedUtf8(const std::string &text) {
    const auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
    size_t i = 0;
    bool lowExpected = false;
    while (i < text.size()) {
        const unsigned lead = byte(i);
        unsigned value;
        size_t width;
        if (lead >= 0x01 && lead <= 0x7F) {
            value = lead;
            width = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            value = (lead & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu);
            width = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            value = (lead & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
            width = 3;
        } else {
            return false;
        }
        if (i + width > text.size()) return false;
        for (size_t k = 1; k < width; ++k) {
            if (!isContinuation(byte(i + k))) return false;
        }
        if (width == 2 && value < 0x80 && value != 0) return false;
        if (width == 3 && value < 0x800) return false;
        const bool low = value >= 0xDC00 && value <= 0xDFFF;
        if (low != lowExpected) return false;
        lowExpected = value >= 0xD800 && value <= 0xDBFF;
        i += width;
    }
    return !lowExpected;
}

// A three-byte surrogate whose second byte's top nibble is `nibble` (0xA0 high, 0xB0 low).
bool surrogateAt(const std::string &text, size_t at, unsigned char nibble) {
    return at + 3 <= text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
           (static_cast<unsigned char>(text[at + 1]) & 0xF0) == nibble &&
           isContinuation(static_cast<unsigned char>(text[at + 2]));
}

bool highSurrogateAt(const std::string &text, size_t at) { return surrogateAt(text, at, 0xA0); }
bool lowSurrogateAt(const std::string &text, size_t at) { return surrogateAt(text, at, 0xB0); }

size_t sequenceWidth(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// The cut at `message.size()` of `full` falls inside a character: after a
// lead byte whose continuations `full` has but the message lost, or between
// the halves of a surrogate pair.
bool cutInsideCharacter(const std::string &full, const std::string &message) {
    const size_t cut = message.size();
    if (cut >= full.size()) return false;
    if (cut >= 3 && highSurrogateAt(message, cut - 3) && lowSurrogateAt(full, cut)) return true;
    if (!isContinuation(static_cast<unsigned char>(full[cut]))) return false;
    size_t start = cut;  // first continuation byte before the cut
    while (start > 0 && cut - start < 3 && isContinuation(static_cast<unsigned char>(full[start - 1]))) --start;
    if (start == 0) return false;
    const size_t lead = start - 1;
    const size_t width = sequenceWidth(static_cast<unsigned char>(full[lead]));
    if (width == 0 || cut - lead >= width || lead + width > full.size()) return false;
    for (size_t k = 1; k < width; ++k) {
        if (!isContinuation(static_cast<unsigned char>(full[lead + k]))) return false;  // no whole character
    }
    return true;
}

void checkFormatted(const std::string &message, const std::string &full) {
    if (message.size() > 1022) fail("formatted message longer than 1022 bytes", message);
    if (!validModifiedUtf8(full)) return;  // converted: its validity is checked with every text
    if (full.compare(0, message.size(), message) != 0) fail("formatted message is not the start of its text", message);
    if (full.size() <= 1022 && message != full) fail("a message that fits was cut", message);
    if (full.size() > 1022 && message.size() < 1022 - 6) fail("message cut shorter than needed", message);
    if (cutInsideCharacter(full, message)) fail("message cut inside a character", message);
}

void checkUnchanged(const std::string &message, const std::string &text) {
    if (validModifiedUtf8(text)) {
        if (message != text) fail("message not passed unchanged", message);
    } else if (message.size() > 1022) {
        fail("converted message longer than 1022 bytes", message);
    }
}

// A string in a heap block of its exact size, terminator included.
class ExactCopy {
public:
    explicit ExactCopy(const std::string &text) : copy_(static_cast<char *>(malloc(text.size() + 1))) {
        memcpy(copy_, text.c_str(), text.size() + 1);
    }
    ~ExactCopy() { free(copy_); }
    ExactCopy(const ExactCopy &) = delete;
    ExactCopy &operator=(const ExactCopy &) = delete;
    const char *get() const { return copy_; }

private:
    char *copy_;
};

struct Input {
    unsigned op = 0;
    unsigned options = 0;
    std::string text[3];
};

Input parse(const uint8_t *data, size_t size) {
    Input input;
    if (size > 0) input.op = data[0];
    if (size > 1) input.options = data[1];
    int field = 0;
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 0) {
            if (++field == 3) break;
            continue;
        }
        input.text[field].push_back(static_cast<char>(data[i]));
    }
    return input;
}

// Whether the fake's world has the class and counts it a Throwable, asked of
// a world of its own the way the library asks: java/lang/Throwable itself is
// one, java/lang/String is none.
bool throwableInWorld(const std::string &className) {
    fakejni::FakeJni world;
    JNIEnv *env = world.env();
    jclass found = env->FindClass(className.c_str());
    if (found == nullptr) return false;
    jclass throwable = env->FindClass("java/lang/Throwable");
    return throwable != nullptr && env->IsAssignableFrom(found, throwable) == JNI_TRUE;
}

// What the helper must hand to ThrowNew.
enum class Kind { None, Unchanged, Formatted };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Input input = parse(data, size);
    resetLibraryState();
    fakejni::FakeJni jni;
    JNIEnv *env = jni.env();
    if (input.options & 1) initExceptions(env);
    jni.clearCalls();
    jni.failFallibleCall(static_cast<int>(input.options >> 6));

    const std::string className = (input.options & 2)
                                      ? knownClasses[(input.options >> 2) % (sizeof knownClasses / sizeof *knownClasses)]
                                      : input.text[0];
    const std::string &member = input.text[1];
    const std::string &signature = input.text[2];
    const ExactCopy classCopy(className), memberCopy(input.text[1]), signatureCopy(input.text[2]);
    const char *cls = classCopy.get();
    const char *mem = memberCopy.get();
    const char *sig = signatureCopy.get();
    bool failed = true;
    Kind kind = Kind::None;
    std::string expected;
    const std::string fieldText = "Get FieldID of (" + signature + ") " + className + "." + member;
    const std::string methodText = "Get MethodID of (" + signature + ") " + className + "." + member;

    switch (input.op % 11) {
    case 0: {
        jclass global = getGlobalClassRef(env, cls);
        failed = global == nullptr;
        kind = Kind::Unchanged;
        expected = className;
        break;
    }
    case 1:
        failed = getFieldId(env, cls, mem, sig) == nullptr;
        // A missing class names itself; a missing field is formatted.
        kind = jni.count("GetFieldID") == 0 ? Kind::Unchanged : Kind::Formatted;
        expected = jni.count("GetFieldID") == 0 ? className : fieldText;
        break;
    case 2:
    case 3: {
        jclass held = jni.localClass(knownClasses[input.options % (sizeof knownClasses / sizeof *knownClasses)]);
        const bool field = input.op % 11 == 2;
        void *id = field ? static_cast<void *>(getFieldIdOfClassRef(env, held, cls, mem, sig))
                         : static_cast<void *>(getMethodIdOfClassRef(env, held, cls, mem, sig));
        env->DeleteLocalRef(held);
        failed = id == nullptr;
        kind = Kind::Formatted;
        expected = field ? fieldText : methodText;
        break;
    }
    case 4:
        throw_NotDefinedException(env, cls);
        kind = Kind::Unchanged;
        expected = className;
        break;
    case 5:
        throw_ClassNotFoundException(env, cls);
        kind = Kind::Unchanged;
        expected = className;
        break;
    case 6:
        throw_NullPointerException(env, cls);
        kind = Kind::Unchanged;
        expected = className;
        break;
    case 7:
        throw_ArrayIndexOutOfBoundsException(env, cls);
        kind = Kind::Unchanged;
        expected = className;
        break;
    case 8:
        throw_NoSuchFieldException(env, cls, mem, sig);
        kind = Kind::Formatted;
        expected = fieldText;
        break;
    case 9:
        throw_NoSuchMethodException(env, cls, mem, sig);
        kind = Kind::Formatted;
        expected = methodText;
        break;
    case 10: {
        // The class is the managed world's or a made-up one; the text goes in through %s.
        const int number = static_cast<int>(input.options) - 128;
        throwException(env, cls, "%s: %s (%d)", mem, sig, number);
        kind = Kind::Formatted;
        expected = member + ": " + signature + " (" + std::to_string(number) + ")";
        // A class of the world that is no Throwable is refused by name instead.
        if (!throwableInWorld(className)) expected = "throwException: " + className + " is not a Throwable";
        break;
    }
    }

    // The message reaches the JVM through ThrowNew, or as the string of an
    // exception built with its cause.
    for (const std::string &call : jni.calls()) {
        for (const char *named : {"FindClass ", "GetFieldID ", "GetMethodID "}) {
            if (call.rfind(named, 0) != 0) continue;
            // "FindClass name", "GetFieldID class.name:signature": each part checked alone.
            std::string rest = call.substr(strlen(named));
            std::string part;
            for (char c : rest + ":") {
                if (c == ':' || (c == '.' && strcmp(named, "FindClass ") != 0)) {
                    if (!validModifiedUtf8(part)) fail(std::string("not modified UTF-8 in ") + named, part);
                    part.clear();
                } else {
                    part.push_back(c);
                }
            }
        }
        std::string message;
        if (call.rfind("ThrowNew ", 0) == 0) {
            message = call.substr(call.find(": ") + 2);
        } else if (call.rfind("NewStringUTF ", 0) == 0) {
            message = call.substr(sizeof "NewStringUTF " - 1);
        } else {
            continue;
        }
        if (!validModifiedUtf8(message)) fail("message is not modified UTF-8", message);
        if (kind == Kind::Unchanged) checkUnchanged(message, expected);
        if (kind == Kind::Formatted) checkFormatted(message, expected);
    }
    if (!jni.violations().empty()) fail("JNI rule broken: " + jni.violations().front(), "");
    if (jni.liveLocalRefs() != 0) fail("local reference left behind", "");
    if (jni.framesPushed() != 0) fail("local frame left pushed", "");
    if (failed != (jni.pending() != nullptr)) fail("pending exception does not match the result", jni.pendingClass());
    return 0;
}
