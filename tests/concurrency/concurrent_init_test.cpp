// Concurrent start-up: several threads run the common initialisation at the
// same moment, each through its own JNIEnv, round after round over a fresh
// library state. Every cache entry and field ID is resolved by one thread
// only: the library never frees a global reference, so one made twice for
// the same entry would leak for good. Meanwhile one more thread throws
// through the cache as it fills.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_jni.h"
#include "library_state.h"

namespace {

constexpr int threadCount = 4;
constexpr int rounds = 200;

const char *const cacheClasses[] = {
    "korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException",
    "java/lang/ClassNotFoundException",    "java/lang/NoSuchFieldException",
    "java/lang/NoSuchMethodException",     "java/lang/NullPointerException",
    "java/lang/ArrayIndexOutOfBoundsException"};
const char *const holderFields[] = {"korvane/zindle/ByteRef.value:B", "korvane/zindle/ShortRef.value:S",
                                    "korvane/zindle/IntRef.value:I", "korvane/zindle/LongRef.value:J"};

struct Round {
    std::vector<std::unique_ptr<fakejni::FakeJni>> fakes;
    // A thread that throws through the cache while it is being filled.
    fakejni::FakeJni reader;
    std::vector<std::string> readerFaults;

    int calls(const std::string &call) const {
        int n = 0;
        for (const auto &fake : fakes) {
            for (const std::string &made : fake->calls()) n += made == call ? 1 : 0;
        }
        return n;
    }
    int globalRefsMade() const {
        int n = 0;
        for (const auto &fake : fakes) n += fake->globalRefsMade();
        return n;
    }
};

// Throws meet each cache entry either unset (and find the class by name) or
// set; whichever, exactly the exception asked for is pending afterwards.
void throwWhileStarting(fakejni::FakeJni &fake, std::vector<std::string> &faults) {
    for (int i = 0; i < 10; ++i) {
        throw_NullPointerException(fake.env(), "starting");
        if (fake.pendingClass() != "java/lang/NullPointerException") faults.push_back("NPE: " + fake.pendingClass());
        fake.clearPending();
        throw_NativeErrorException(fake.env(), 12);
        if (fake.pendingClass() != "korvane/zindle/NativeErrorException" || fake.pending()->intArgument != 12) {
            faults.push_back("NativeError: " + fake.pendingClass());
        }
        fake.clearPending();
    }
    for (const std::string &violation : fake.violations()) faults.push_back(violation);
    if (fake.liveLocalRefs() != 0) faults.push_back("local references left");
}

// Starts every thread's initialisation at once; odd threads resolve the
// exception cache alone first, as a module calling initExceptions would.
void runRound(Round &round) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        JNIEnv *env = round.fakes[t]->env();
        threads.emplace_back([env, t, &ready, &go] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            if (t % 2 == 1) initExceptions(env);
            zindle_common_init(env);
        });
    }
    threads.emplace_back([&round, &ready, &go] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        throwWhileStarting(round.reader, round.readerFaults);
    });
    while (ready.load() < threadCount + 1) std::this_thread::yield();
    go.store(true);
    for (std::thread &thread : threads) thread.join();
}

int classEntriesSet() {
    int n = 0;
    for (int i = 0; i < zindle::exceptionCacheSize; ++i) {
        n += i != zindle::NativeErrorException_Init_ID && zindle::exceptionCache[i] != nullptr ? 1 : 0;
    }
    return n;
}

TEST(ConcurrentStartUp, EachEntryIsResolvedOnce) {
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        resetLibraryState();
        Round round;
        for (int t = 0; t < threadCount; ++t) round.fakes.push_back(std::make_unique<fakejni::FakeJni>());
        runRound(round);

        for (const char *name : cacheClasses) EXPECT_EQ(round.calls(std::string("NewGlobalRef ") + name), 1) << name;
        EXPECT_EQ(round.globalRefsMade(), 7);
        EXPECT_EQ(round.calls("GetMethodID korvane/zindle/NativeErrorException.<init>:(I)V"), 1);
        for (const char *field : holderFields) EXPECT_EQ(round.calls(std::string("GetFieldID ") + field), 1) << field;
        for (void *entry : zindle::exceptionCache) EXPECT_NE(entry, nullptr);
        for (jfieldID *id : referenceHolderIds) EXPECT_NE(*id, nullptr);
        for (const auto &fake : round.fakes) {
            EXPECT_EQ(fake->violations(), std::vector<std::string>{});
            EXPECT_EQ(fake->pending(), nullptr);
            EXPECT_EQ(fake->liveLocalRefs(), 0);
        }
        EXPECT_EQ(round.readerFaults, std::vector<std::string>{});
        if (HasFailure()) break;
    }
}

// Half of the environments lack a cache class and a holder class: their
// lookups fail and give their claims back, and another thread may then
// resolve the entry. Still no global reference is made twice, each thread's
// failure stays its own, and a later initialisation completes the rest.
TEST(ConcurrentStartUp, FailedClaimsAreRetriedWithoutDuplicates) {
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        resetLibraryState();
        Round round;
        for (int t = 0; t < threadCount; ++t) {
            round.fakes.push_back(std::make_unique<fakejni::FakeJni>());
            if (t % 2 == 0) {
                round.fakes.back()->removeClass("java/lang/NullPointerException");
                round.fakes.back()->removeClass("korvane/zindle/IntRef");
            }
        }
        runRound(round);

        EXPECT_EQ(round.globalRefsMade(), classEntriesSet());
        EXPECT_LE(round.calls("NewGlobalRef java/lang/NullPointerException"), 1);
        EXPECT_LE(round.calls("GetFieldID korvane/zindle/IntRef.value:I"), 1);
        for (int t = 0; t < threadCount; ++t) {
            const fakejni::FakeJni &fake = *round.fakes[t];
            EXPECT_EQ(fake.violations(), std::vector<std::string>{});
            EXPECT_EQ(fake.liveLocalRefs(), 0);
            if (t % 2 == 1) EXPECT_EQ(fake.pending(), nullptr) << "thread " << t;
            if (fake.pending() != nullptr) EXPECT_EQ(fake.pendingClass(), "java/lang/ClassNotFoundException");
        }
        EXPECT_EQ(round.readerFaults, std::vector<std::string>{});

        fakejni::FakeJni later;
        zindle_common_init(later.env());
        EXPECT_EQ(later.pending(), nullptr);
        EXPECT_EQ(later.violations(), std::vector<std::string>{});
        EXPECT_EQ(round.globalRefsMade() + later.globalRefsMade(), 7);
        for (void *entry : zindle::exceptionCache) EXPECT_NE(entry, nullptr);
        for (jfieldID *id : referenceHolderIds) EXPECT_NE(*id, nullptr);
        if (HasFailure()) break;
    }
}

}  // namespace
