// SPDX-License-Identifier: Apache-2.0
// Concurrent and nested start-up. Every caller of the common initialisation
// is promised, when its own call returns, that every entry it covers is set
// or that exactly one exception is pending on its thread: the first failure
// of its own walk. Nobody waits for anybody: a thread whose lookup is slow
// (a class initialiser running) holds no one up, and a lookup that runs the
// initialisation again on the same thread finds no entry held. Entries may
// be resolved twice; a global reference that loses the race is deleted, so
// none leaks.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_jni.h"
#include "library_state.h"

namespace {

constexpr int threadCount = 4;
constexpr int rounds = 200;
// Global references kept: the cache's seven classes and the records of the
// six managed classes.
constexpr int keptClassCount = 13;

// What a caller saw the moment its call returned.
struct Outcome {
    int entriesUnset = 0;
    std::string pending;  // class of the exception pending, "" for none

    bool complete() const { return entriesUnset == 0 && pending.empty(); }
};

// Checks a caller's promise right after its call: the exception cache only
// (initExceptions) or everything (zindle_common_init).
Outcome outcomeOf(fakejni::FakeJni &fake, bool holdersToo) {
    Outcome outcome;
    for (int i = 0; i < zindle::exceptionCacheSize; ++i) {
        outcome.entriesUnset += __atomic_load_n(&zindle::exceptionCache[i], __ATOMIC_ACQUIRE) == nullptr ? 1 : 0;
    }
    if (holdersToo) {
        for (jfieldID *id : referenceHolderIds) outcome.entriesUnset += __atomic_load_n(id, __ATOMIC_ACQUIRE) == nullptr;
    }
    outcome.pending = fake.pendingClass();
    return outcome;
}

Outcome initialise(fakejni::FakeJni &fake, bool cacheOnly = false) {
    if (cacheOnly) {
        initExceptions(fake.env());
    } else {
        zindle_common_init(fake.env());
    }
    return outcomeOf(fake, !cacheOnly);
}

struct Fakes {
    std::vector<std::unique_ptr<fakejni::FakeJni>> all;

    fakejni::FakeJni &add() {
        all.push_back(std::make_unique<fakejni::FakeJni>());
        return *all.back();
    }
    int made() const {
        int n = 0;
        for (const auto &fake : all) n += fake->globalRefsMade();
        return n;
    }
    int deleted() const {
        int n = 0;
        for (const auto &fake : all) n += fake->globalRefsDeleted();
        return n;
    }
    void expectClean() const {
        for (const auto &fake : all) {
            EXPECT_EQ(fake->violations(), std::vector<std::string>{});
            EXPECT_EQ(fake->liveLocalRefs(), 0);
        }
    }
};

int keptClassesSet() {
    int n = 0;
    for (int i = 0; i < zindle::exceptionCacheSize; ++i) {
        n += i != zindle::NativeErrorException_Init_ID && zindle::exceptionCache[i] != nullptr ? 1 : 0;
    }
    for (const zindle::OwnerRecord &record : zindle::ownerRecords) n += record.ref != nullptr ? 1 : 0;
    return n;
}

// Global references made and deleted over a test's rounds, printed at its end.
struct RaceFigures {
    const char *test;
    long made = 0, deleted = 0, rounds = 0;
    void add(const Fakes &fakes) {
        made += fakes.made();
        deleted += fakes.deleted();
        ++rounds;
    }
    ~RaceFigures() {
        printf("%s: %ld rounds, global references made %ld, deleted %ld, kept %ld\n", test, rounds, made, deleted,
               made - deleted);
    }
};

// Runs `body(t)` on threadCount threads released at the same moment.
template <typename Body>
void atOnce(Body body) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            body(t);
        });
    }
    while (ready.load() < threadCount) std::this_thread::yield();
    go.store(true);
    for (std::thread &thread : threads) thread.join();
}

// Threads of two class loaders alternate (thread t of loader t % 2): those of
// the loader that won, `winner`, return with everything set, the others
// refused.
void expectOnlyTheWinnersCallersServed(const std::vector<Outcome> &outcomes, int winner) {
    for (int t = 0; t < threadCount; ++t) {
        if (t % 2 == winner) {
            EXPECT_TRUE(outcomes[t].complete()) << "thread " << t << ": pending " << outcomes[t].pending;
        } else {
            EXPECT_EQ(outcomes[t].pending, "java/lang/UnsatisfiedLinkError") << "thread " << t;
        }
    }
}

// Throws meet each cache entry either unset (and find the class by name) or
// set; whichever, exactly the exception asked for is pending afterwards.
std::vector<std::string> throwWhileStarting(fakejni::FakeJni &fake) {
    std::vector<std::string> faults;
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
    return faults;
}

// All threads initialise at once (odd ones the exception cache alone first,
// as a module calling initExceptions would), while the last one throws.
TEST(ConcurrentStartUp, EveryCallerReturnsWithEverythingSetAndNoReferenceLeaks) {
    RaceFigures figures{"concurrent start-up"};
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        resetLibraryState();
        Fakes fakes;
        for (int t = 0; t < threadCount; ++t) fakes.add();
        std::vector<Outcome> cacheOutcomes(threadCount), outcomes(threadCount);
        std::vector<std::string> throwFaults;
        atOnce([&](int t) {
            fakejni::FakeJni &fake = *fakes.all[t];
            if (t == threadCount - 1) {
                throwFaults = throwWhileStarting(fake);
                return;
            }
            if (t % 2 == 1) cacheOutcomes[t] = initialise(fake, true);
            outcomes[t] = initialise(fake);
        });
        for (int t = 0; t < threadCount - 1; ++t) {
            EXPECT_TRUE(outcomes[t].complete()) << "thread " << t << ": " << outcomes[t].entriesUnset
                                                << " unset, pending " << outcomes[t].pending;
            if (t % 2 == 1) EXPECT_TRUE(cacheOutcomes[t].complete()) << "thread " << t << " (initExceptions)";
        }
        EXPECT_EQ(throwFaults, std::vector<std::string>{});
        figures.add(fakes);
        EXPECT_EQ(fakes.made() - fakes.deleted(), keptClassCount);
        fakes.expectClean();
        if (HasFailure()) break;
    }
}

// Half of the environments lack a cache class and a holder class: those
// callers return with ClassNotFoundException pending, the others with
// everything set that their world has. A later initialisation completes the
// rest, and every global reference not kept was deleted.
TEST(ConcurrentStartUp, EachCallersFailureIsItsOwn) {
    RaceFigures figures{"concurrent start-up, classes missing"};
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        resetLibraryState();
        Fakes fakes;
        for (int t = 0; t < threadCount; ++t) {
            fakejni::FakeJni &fake = fakes.add();
            if (t % 2 == 0) {
                fake.removeClass("java/lang/NullPointerException");
                fake.removeClass("korvane/zindle/IntRef");
            }
        }
        std::vector<Outcome> outcomes(threadCount);
        atOnce([&](int t) { outcomes[t] = initialise(*fakes.all[t]); });
        for (int t = 0; t < threadCount; ++t) {
            if (t % 2 == 1) {
                EXPECT_TRUE(outcomes[t].complete()) << "thread " << t;
            } else if (!outcomes[t].complete()) {
                // Another thread may have set both entries before this one looked.
                EXPECT_EQ(outcomes[t].pending, "java/lang/ClassNotFoundException") << "thread " << t;
            }
        }
        EXPECT_EQ(fakes.made() - fakes.deleted(), keptClassesSet());
        fakes.expectClean();

        fakejni::FakeJni &later = fakes.add();
        EXPECT_TRUE(initialise(later).complete());
        figures.add(fakes);
        EXPECT_EQ(fakes.made() - fakes.deleted(), keptClassCount);
        fakes.expectClean();
        if (HasFailure()) break;
    }
}

// A lookup that blocks, as FindClass does while a slow static initialiser
// runs on another thread (or on this one, waiting for another).
class Gate {
public:
    void waitUntilOpen() {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void waitForArrival() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return arrived_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false, open_ = false;
};

// A caller that initialises on a thread of its own and is held inside its
// FindClass of `className` until released.
class HeldCaller {
public:
    HeldCaller(fakejni::FakeJni &env, const std::string &className) {
        env.onFindClass = [this, className](JNIEnv *, const std::string &name) {
            if (name == className) gate_.waitUntilOpen();
        };
        thread_ = std::thread([this, &env] { outcome_ = initialise(env); });
        gate_.waitForArrival();
    }
    // Lets it go on; its outcome once its call returned.
    Outcome release() {
        gate_.open();
        thread_.join();
        return outcome_;
    }

private:
    Gate gate_;
    Outcome outcome_;
    std::thread thread_;
};

// One thread is held inside the lookup of an entry; the others run the
// whole initialisation meanwhile and return, each with everything set: none
// skips the held entry, none waits for it. When the held thread goes on, its
// global reference loses and is deleted.
TEST(BlockedLookup, OthersResolveTheHeldEntryThemselves) {
    RaceFigures figures{"one lookup held"};
    for (const char *held : {"java/lang/NullPointerException", "korvane/zindle/IntRef",
                             "korvane/zindle/NativeErrorException"}) {
        SCOPED_TRACE(held);
        resetLibraryState();
        Fakes fakes;
        fakejni::FakeJni &slow = fakes.add();
        HeldCaller slowCaller(slow, held);

        std::vector<Outcome> outcomes(threadCount);
        for (int t = 0; t < threadCount; ++t) fakes.add();
        atOnce([&](int t) { outcomes[t] = initialise(*fakes.all[t + 1], t % 2 == 1); });
        for (int t = 0; t < threadCount; ++t) EXPECT_TRUE(outcomes[t].complete()) << "thread " << t;

        const Outcome slowOutcome = slowCaller.release();
        EXPECT_TRUE(slowOutcome.complete());
        figures.add(fakes);
        EXPECT_EQ(fakes.made() - fakes.deleted(), keptClassCount);
        EXPECT_GE(fakes.deleted(), std::string(held).rfind("java/", 0) == 0 ? 1 : 0);
        fakes.expectClean();
    }
}

// A class's static initialiser runs the initialisation again on the same
// thread, inside the outer lookup (it loads a module whose load hook calls
// zindle_common_init). The inner call returns with everything set; so does
// the outer one; the inner call's reference for the entry the outer one was
// resolving wins, and the outer one's duplicate is deleted.
TEST(NestedStartUp, AnInitialiserThatInitialisesAgainFindsNothingHeld) {
    for (const char *nestedAt : {"java/lang/NoSuchFieldException", "korvane/zindle/NativeErrorException",
                                 "korvane/zindle/IntRef", "korvane/zindle/LongRef"}) {
        for (bool innerCacheOnly : {false, true}) {
            SCOPED_TRACE(std::string(nestedAt) + (innerCacheOnly ? ", inner initExceptions" : ""));
            resetLibraryState();
            fakejni::FakeJni fake;
            Outcome inner;
            int nested = 0;
            fake.onFindClass = [&](JNIEnv *, const std::string &name) {
                if (name == nestedAt && nested++ == 0) inner = initialise(fake, innerCacheOnly);
            };
            const Outcome outer = initialise(fake);
            // The outer lookup, then the inner one (initExceptions looks up no
            // holder). NativeErrorException is first looked up to record the
            // owner: the outer call is held there, and the inner one looks it
            // up to record the owner, then to fill the cache.
            const bool holder = std::string(nestedAt).rfind("korvane/zindle/", 0) == 0 &&
                                std::string(nestedAt).find("Exception") == std::string::npos;
            const bool ownerClass = std::string(nestedAt) == "korvane/zindle/NativeErrorException";
            EXPECT_EQ(nested, ownerClass ? 3 : innerCacheOnly && holder ? 1 : 2);
            EXPECT_TRUE(inner.complete()) << inner.entriesUnset << " unset, pending " << inner.pending;
            EXPECT_TRUE(outer.complete());
            EXPECT_EQ(fake.globalRefsMade() - fake.globalRefsDeleted(), keptClassCount);
            EXPECT_EQ(fake.violations(), std::vector<std::string>{});
            EXPECT_EQ(fake.liveLocalRefs(), 0);
        }
    }
}

// A nested initialisation that fails leaves its failure pending inside the
// outer lookup, as a throwing static initialiser would; the outer walk sets
// it aside with its own lookup's failure and reports the first of its own.
TEST(NestedStartUp, AFailingNestedInitialisationReportsItsOwnFailure) {
    resetLibraryState();
    fakejni::FakeJni fake;
    fake.removeClass("korvane/zindle/LongRef");
    Outcome inner;
    bool nested = false;
    fake.onFindClass = [&](JNIEnv *, const std::string &name) {
        if (name == "korvane/zindle/IntRef" && !nested) {
            nested = true;
            inner = initialise(fake);
            fake.clearPending();  // the initialiser catches it
        }
    };
    const Outcome outer = initialise(fake);
    EXPECT_EQ(inner.pending, "java/lang/ClassNotFoundException");
    EXPECT_EQ(inner.entriesUnset, 1);
    EXPECT_EQ(outer.pending, "java/lang/ClassNotFoundException");
    EXPECT_EQ(fake.pendingMessage(), "korvane/zindle/LongRef");
    EXPECT_EQ(fake.violations(), std::vector<std::string>{});
}

// ---- Two class loaders ------------------------------------------------------
//
// The entries hold the classes of one class loader, the owner: the loader of
// the caller that recorded it first. A caller through another class loader
// returns with java.lang.UnsatisfiedLinkError pending and has published
// nothing; it never waits for the owner's callers, wherever they are held.

// The class loader every set entry (and the owner record) belongs to; "" when
// they are not all of one.
std::string loaderOfEntries(fakejni::FakeJni &fake) {
    std::set<std::string> loaders;
    for (int i = 0; i < zindle::exceptionCacheSize; ++i) {
        if (i == zindle::NativeErrorException_Init_ID || zindle::exceptionCache[i] == nullptr) continue;
        const std::string name = fake.classOf(zindle::exceptionCache[i]);
        if (name.rfind("korvane/", 0) == 0) loaders.insert(fake.loaderOf(zindle::exceptionCache[i]));
    }
    for (const zindle::OwnerRecord &record : zindle::ownerRecords) {
        if (record.ref != nullptr) loaders.insert(fake.loaderOf(record.ref));
    }
    return loaders.size() == 1 ? *loaders.begin() : "";
}

const char *const loaderNames[] = {"application", "plug-in"};

// Callers of two class loaders start at once: one loader's callers all
// return with everything set, the other's all refused.
TEST(TwoClassLoaders, OneLoaderOwnsEverythingAndTheOthersCallersAreRefused) {
    RaceFigures figures{"two class loaders at once"};
    int ownedBy[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        resetLibraryState();
        Fakes fakes;
        for (int t = 0; t < threadCount; ++t) fakes.add().setLoader(loaderNames[t % 2]);
        std::vector<Outcome> outcomes(threadCount);
        atOnce([&](int t) { outcomes[t] = initialise(*fakes.all[t], t >= 2); });
        const std::string owner = loaderOfEntries(*fakes.all[0]);
        ASSERT_NE(owner, "") << "entries of two class loaders";
        ++ownedBy[owner == loaderNames[0] ? 0 : 1];
        expectOnlyTheWinnersCallersServed(outcomes, owner == loaderNames[0] ? 0 : 1);
        figures.add(fakes);
        EXPECT_EQ(fakes.made() - fakes.deleted(), keptClassesSet());
        fakes.expectClean();
        if (HasFailure()) break;
    }
    printf("two class loaders at once: owned by the first %d times, by the second %d times\n", ownedBy[0],
           ownedBy[1]);
}

// Two class loaders that differ in some managed classes only start at once:
// the second takes NativeErrorException (the class the owner is recorded by)
// from the first and defines the others itself, as a child-first loader
// would. Whichever records first where they differ wins: its callers all
// return with everything set, the other's all refused, and every record and
// managed entry holds the class the winner's callers find.
TEST(TwoClassLoaders, LoadersThatShareTheOwnersClassStillHaveOneWinner) {
    const char *const managed[] = {"korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException",
                                   "korvane/zindle/ByteRef",              "korvane/zindle/ShortRef",
                                   "korvane/zindle/IntRef",               "korvane/zindle/LongRef"};
    RaceFigures figures{"two class loaders sharing one class, at once"};
    int wonBy[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        resetLibraryState();
        Fakes fakes;
        for (int t = 0; t < threadCount; ++t) {
            fakejni::FakeJni &fake = fakes.add();
            if (t % 2 == 0) continue;
            for (const char *name : managed) {
                if (std::string(name) != managed[0]) fake.setClassLoader(name, "plug-in");
            }
        }
        std::vector<Outcome> outcomes(threadCount);
        atOnce([&](int t) { outcomes[t] = initialise(*fakes.all[t], t >= 2); });
        const int winner = fakes.all[0]->loaderOf(zindle::ownerRecords[1].ref) == "application" ? 0 : 1;
        ++wonBy[winner];
        const fakejni::FakeJni &winning = *fakes.all[winner];
        for (const zindle::OwnerRecord &record : zindle::ownerRecords) {
            if (record.ref == nullptr) continue;
            EXPECT_EQ(winning.loaderOf(record.ref), winning.loaderFor(record.className)) << record.className;
        }
        for (zindle::ExceptionCacheEntry entry : {zindle::NativeErrorExceptionClass, zindle::NotDefinedExceptionClass}) {
            if (zindle::exceptionCache[entry] == nullptr) continue;
            EXPECT_EQ(winning.loaderOf(zindle::exceptionCache[entry]),
                      winning.loaderFor(zindle::exceptionClassName(entry)));
        }
        expectOnlyTheWinnersCallersServed(outcomes, winner);
        figures.add(fakes);
        EXPECT_EQ(fakes.made() - fakes.deleted(), keptClassesSet());
        fakes.expectClean();
        if (HasFailure()) break;
    }
    printf("two class loaders sharing one class: won by the first %d times, by the second %d times\n", wonBy[0],
           wonBy[1]);
}

// The owner's caller is held inside a lookup of its walk (a slow class
// initialiser): callers of another class loader are refused meanwhile, at
// once; the owner's other callers complete; the held one completes later.
TEST(TwoClassLoaders, AnotherLoaderIsRefusedWhileTheOwnersCallerIsHeld) {
    for (const char *held : {"korvane/zindle/IntRef", "java/lang/NullPointerException"}) {
        SCOPED_TRACE(held);
        resetLibraryState();
        Fakes fakes;
        fakejni::FakeJni &slow = fakes.add();
        HeldCaller slowCaller(slow, held);

        std::vector<Outcome> outcomes(threadCount);
        for (int t = 0; t < threadCount; ++t) fakes.add().setLoader(loaderNames[t % 2]);
        atOnce([&](int t) { outcomes[t] = initialise(*fakes.all[t + 1], t >= 2); });
        for (int t = 0; t < threadCount; ++t) {
            if (t % 2 == 0) {
                EXPECT_TRUE(outcomes[t].complete()) << "thread " << t;
            } else {
                EXPECT_EQ(outcomes[t].pending, "java/lang/UnsatisfiedLinkError") << "thread " << t;
                EXPECT_EQ(fakes.all[t + 1]->globalRefsMade(), fakes.all[t + 1]->globalRefsDeleted());
            }
        }
        const Outcome slowOutcome = slowCaller.release();
        EXPECT_TRUE(slowOutcome.complete());
        EXPECT_EQ(loaderOfEntries(slow), "application");
        EXPECT_EQ(fakes.made() - fakes.deleted(), keptClassesSet());
        EXPECT_EQ(keptClassesSet(), keptClassCount);
        fakes.expectClean();
    }
}

// The first caller is held before it has recorded the owner; another class
// loader's callers record it meanwhile and complete without waiting. The held
// caller is then refused, and its duplicate reference deleted.
TEST(TwoClassLoaders, AHeldFirstCallerLosesTheOwnerToAnotherLoader) {
    resetLibraryState();
    Fakes fakes;
    fakejni::FakeJni &slow = fakes.add();
    HeldCaller slowCaller(slow, "korvane/zindle/NativeErrorException");

    std::vector<Outcome> outcomes(threadCount);
    for (int t = 0; t < threadCount; ++t) fakes.add().setLoader("plug-in");
    atOnce([&](int t) { outcomes[t] = initialise(*fakes.all[t + 1], t % 2 == 1); });
    for (int t = 0; t < threadCount; ++t) EXPECT_TRUE(outcomes[t].complete()) << "thread " << t;

    const Outcome slowOutcome = slowCaller.release();
    EXPECT_EQ(slowOutcome.pending, "java/lang/UnsatisfiedLinkError");
    EXPECT_EQ(slow.globalRefsMade(), slow.globalRefsDeleted());
    EXPECT_EQ(loaderOfEntries(slow), "plug-in");
    EXPECT_EQ(fakes.made() - fakes.deleted(), keptClassCount);
    fakes.expectClean();
}

}  // namespace
