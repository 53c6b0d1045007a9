// Process-wide words that go from null to set exactly once.
//
// A word is claimed before it is resolved, so two threads initialising at the
// same time never resolve (and never make a global reference for) the same
// word twice. A thread that finds a word claimed by another skips it: the
// throw helpers cope with an entry that is not set yet. A failed resolution
// gives the claim back, so the next initialisation tries again.
#ifndef ZINDLE_RESOLVE_ONCE_H
#define ZINDLE_RESOLVE_ONCE_H

namespace zindle {

template <typename T>
inline T loadResolved(T *const word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

// True when the caller now owns the resolution of the word.
inline bool claimResolution(int *claim) {
    int expected = 0;
    return __atomic_compare_exchange_n(claim, &expected, 1, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

// Stores a resolved value for good, or gives the claim back when it is null.
template <typename T>
inline void finishResolution(T *word, int *claim, T value) {
    if (value != nullptr) {
        __atomic_store_n(word, value, __ATOMIC_RELEASE);
    } else {
        __atomic_store_n(claim, 0, __ATOMIC_RELEASE);
    }
}

}  // namespace zindle

#endif
