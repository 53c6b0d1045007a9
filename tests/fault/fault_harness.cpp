// SPDX-License-Identifier: Apache-2.0
#include "fault_harness.h"

#include <stdio.h>

#include <map>

#include "library_state.h"

namespace fault {

namespace {

// ---- The process-wide words: the exception cache, then the four field IDs ----

constexpr int wordCount = zindle::exceptionCacheSize + 4;

const char *const holderClasses[] = {"korvane/zindle/ByteRef", "korvane/zindle/ShortRef",
                                     "korvane/zindle/IntRef", "korvane/zindle/LongRef"};

struct Words {
    void *value[wordCount];
    bool set(int i) const { return value[i] != nullptr; }
};

Words snapshot() {
    Words words;
    for (int i = 0; i < zindle::exceptionCacheSize; ++i) words.value[i] = zindle::exceptionCache[i];
    for (int i = 0; i < 4; ++i) words.value[zindle::exceptionCacheSize + i] = *referenceHolderIds[i];
    return words;
}

std::string wordName(int i) {
    if (i == zindle::NativeErrorException_Init_ID) return "korvane/zindle/NativeErrorException.<init>";
    if (i < zindle::exceptionCacheSize) return zindle::exceptionClassName(static_cast<zindle::ExceptionCacheEntry>(i));
    return holderClasses[i - zindle::exceptionCacheSize];
}

// The lookup that resolves word i is one that met an injected failure.
bool ownLookupFailed(int i, const std::vector<std::string> &failedCalls, const Words &after) {
    if (i == zindle::NativeErrorException_Init_ID && !after.set(zindle::NativeErrorExceptionClass)) {
        return true;  // no constructor lookup without its class
    }
    for (const std::string &failedCall : failedCalls) {
        if (failedCall.find(wordName(i)) == std::string::npos) continue;
        // The constructor's lookup names the class too, but is not the class's own.
        if (i != zindle::NativeErrorExceptionClass || failedCall.find("<init>") == std::string::npos) return true;
    }
    return false;
}

// The global references the library keeps: the cache's classes and the
// class that records the owning class loader.
int cacheClassesSet() {
    int n = 0;
    for (int i = 0; i < zindle::exceptionCacheSize; ++i) {
        n += (i != zindle::NativeErrorException_Init_ID && zindle::exceptionCache[i] != nullptr) ? 1 : 0;
    }
    for (const zindle::OwnerRecord &record : zindle::ownerRecords) n += record.ref != nullptr ? 1 : 0;
    return n;
}

void shapeWorld(fakejni::FakeJni &jni, const std::vector<std::string> &missing) {
    for (const std::string &item : missing) {
        const size_t dot = item.find('.');
        if (dot == std::string::npos) {
            jni.removeClass(item);
            continue;
        }
        const size_t colon = item.find(':', dot);
        jni.removeMember(item.substr(0, dot), item.substr(dot + 1, colon - dot - 1), item.substr(colon + 1));
    }
}

const char *reportName(Report report) {
    switch (report) {
    case Report::Success: return "success";
    case Report::Exception: return "exception";
    case Report::ErrorResult: return "error result";
    }
    return "?";
}

enum class Mode {
    Once,         // the call fails, the ones after it succeed
    OnceQuietly,  // as Once, a NewGlobalRef failing without an exception
    Onwards,      // the call and every later one fail
};

// What one run left; `failAt` 0 is the run without failure.
struct Outcome {
    Report report = Report::Success;
    int fallibleCalls = 0;
    std::vector<std::string> fallibleLog;
    std::vector<std::string> failedCalls;
    Words after{};
    Words repaired{};  // after the next common initialisation
    bool ownerBefore = false;  // a class loader owned the entries when the call began
};

Outcome runOnce(const EntryPoint &entry, int failAt, Mode mode) {
    Outcome outcome;
    resetLibraryState();
    fakejni::FakeJni jni;
    shapeWorld(jni, entry.missing);
    Run run{jni, jni.env()};
    entry.start(run);
    if (jni.pending() != nullptr) {
        ADD_FAILURE() << "the starting state left " << jni.pendingClass() << " pending";
        jni.clearPending();
    }
    // A starting state that takes an entry out of the cache drops its reference.
    run.globalsHeldElsewhere += jni.globalRefsMade() - cacheClassesSet();
    jni.clearCalls();
    const Words before = snapshot();
    outcome.ownerBefore = zindle::owningRecord != nullptr;

    jni.failNewGlobalRefQuietly(mode == Mode::OnceQuietly);
    if (mode == Mode::Onwards) {
        jni.failFallibleCallsFrom(failAt);
    } else {
        jni.failFallibleCall(failAt);
    }
    const Report report = entry.call(run);
    outcome.report = report;
    outcome.fallibleCalls = jni.fallibleCalls();
    outcome.fallibleLog = jni.fallibleCallLog();
    outcome.failedCalls = jni.failedCalls();
    outcome.after = snapshot();

    if (failAt == 0) {
        EXPECT_EQ(reportName(report), reportName(entry.clean));
        if (entry.checkClean != nullptr) entry.checkClean(run);
    } else {
        EXPECT_FALSE(jni.failedCalls().empty()) << "no call was failed";
    }
    EXPECT_EQ(jni.violations(), std::vector<std::string>{}) << "calls: " << ::testing::PrintToString(jni.calls());
    EXPECT_EQ(jni.liveLocalRefs(), 0);
    EXPECT_EQ(jni.framesPushed(), 0u);
    if (report == Report::Exception) {
        EXPECT_NE(jni.pending(), nullptr) << "failure reported without an exception";
    } else {
        EXPECT_EQ(jni.pending(), nullptr) << jni.pendingClass() << " pending after " << reportName(report);
    }
    for (int i = 0; i < wordCount; ++i) {
        // A load hook that gives up at GetEnv touches nothing.
        if (before.set(i) || report == Report::ErrorResult) {
            EXPECT_EQ(outcome.after.value[i], before.value[i]) << wordName(i) << " changed";
        }
    }

    // The next initialisation, with nothing failing.
    jni.clearPending();
    jni.failNewGlobalRefQuietly(false);
    jni.failFallibleCall(0);
    zindle_common_init(jni.env());
    outcome.repaired = snapshot();
    EXPECT_EQ(jni.violations(), std::vector<std::string>{});
    EXPECT_EQ(jni.liveLocalRefs(), 0);
    EXPECT_EQ(jni.globalRefsMade(), cacheClassesSet() + run.globalsHeldElsewhere)
        << "a global reference was made twice, or made and lost";
    return outcome;
}

std::map<std::string, std::pair<int, int>> &faultPointTable() {
    static std::map<std::string, std::pair<int, int>> table;
    return table;
}

class PrintFaultPoints : public ::testing::Environment {
public:
    void TearDown() override {
        int total = 0;
        int quiet = 0;
        for (const auto &row : faultPointTable()) {
            printf("fault points: %-58s %3d", row.first.c_str(), row.second.first);
            if (row.second.second > 0) printf(" (+%d NewGlobalRef without exception)", row.second.second);
            printf("\n");
            total += row.second.first;
            quiet += row.second.second;
        }
        printf("fault points: %d in %zu entry-point cases (+%d NewGlobalRef without exception); each point "
               "also failed with every call after it\n",
               total, faultPointTable().size(), quiet);
    }
};

const ::testing::Environment *const printer = ::testing::AddGlobalTestEnvironment(new PrintFaultPoints);

}  // namespace

void freshLibrary(Run &) {}

void initialisedLibrary(Run &run) {
    zindle_common_init(run.env);
    run.jni.clearPending();  // an incomplete world leaves its first failure
}

// The fallible calls that check the caller's class loader before the walk:
// up to recording the owner (its class's NewGlobalRef) when there is none
// yet, else the lookups of the classes recorded, which come first. 0 when
// the entry point runs no initialisation.
int ownerCheckCalls(const Outcome &clean) {
    const std::vector<std::string> &log = clean.fallibleLog;
    if (clean.ownerBefore) {
        size_t n = 0;
        while (n < log.size() && log[n].rfind("FindClass korvane/", 0) == 0) ++n;
        return static_cast<int>(n);
    }
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("NewGlobalRef korvane/", 0) == 0) return static_cast<int>(i) + 1;
    }
    return 0;
}

void noteFaultPoints(const std::string &entryPoint, int points, int quietGlobalRefPoints) {
    faultPointTable()[entryPoint] = {points, quietGlobalRefPoints};
}

std::string entryPointName(const ::testing::TestParamInfo<EntryPoint> &info) { return info.param.name; }

TEST_P(FaultPoints, EveryFailedCallLeavesOneExceptionAndNothingBehind) {
    const EntryPoint &entry = GetParam();
    Outcome clean;
    {
        SCOPED_TRACE("run without failure");
        clean = runOnce(entry, 0, Mode::Once);
    }
    int quietPoints = 0;
    for (int n = 1; n <= clean.fallibleCalls; ++n) {
        const std::string &call = clean.fallibleLog[n - 1];
        for (Mode mode : {Mode::Once, Mode::OnceQuietly, Mode::Onwards}) {
            if (mode == Mode::OnceQuietly && call.rfind("NewGlobalRef", 0) != 0) continue;
            quietPoints += mode == Mode::OnceQuietly ? 1 : 0;
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(clean.fallibleCalls) + " fails: " +
                         call + (mode == Mode::OnceQuietly ? " (without exception)" : "") +
                         (mode == Mode::Onwards ? ", and every call after it" : ""));
            const Outcome faulted = runOnce(entry, n, mode);
            for (int i = 0; i < wordCount && faulted.report != Report::ErrorResult; ++i) {
                if (faulted.after.set(i) || !clean.after.set(i)) continue;
                // Without its class loader checked, a call publishes no managed entry.
                if (n <= ownerCheckCalls(clean) && wordName(i).rfind("korvane/", 0) == 0) continue;
                EXPECT_TRUE(ownLookupFailed(i, faulted.failedCalls, faulted.after)) << wordName(i) << " left null";
            }
            for (int i = 0; i < wordCount; ++i) {
                EXPECT_EQ(faulted.repaired.set(i), clean.repaired.set(i))
                    << wordName(i) << " after the next initialisation";
            }
        }
    }
    noteFaultPoints(entry.name, clean.fallibleCalls, quietPoints);
}

}  // namespace fault
