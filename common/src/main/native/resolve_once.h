// SPDX-License-Identifier: Apache-2.0
// Process-wide words that go from null to set once and then never change.
//
// Whoever finds a word null resolves it and publishes the result with one
// compare-and-swap; nobody waits for anybody. Two threads (or a call nested
// inside another on the same thread, through a class initialiser) may both
// resolve the same word: the first to publish wins, and the others use its
// value and drop their own. So a caller that returns has seen every word it
// covers set, or met the failure itself.
#ifndef ZINDLE_RESOLVE_ONCE_H
#define ZINDLE_RESOLVE_ONCE_H

namespace zindle {

template <typename T>
inline T loadResolved(T *const word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

// Sets the word to `value` unless it is set already. Returns what the word
// holds now: `value`, or the one published first.
template <typename T>
inline T publishResolved(T *word, T value) {
    T expected = nullptr;
    if (__atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        return value;
    }
    return expected;
}

}  // namespace zindle

#endif
