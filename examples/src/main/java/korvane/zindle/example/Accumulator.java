// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.example;

import korvane.zindle.IntRef;

/** The managed side of the example module, libzindle-example. */
public final class Accumulator {
    /** The running total; the native side reads and writes it. */
    public long total;

    /**
     * Adds ref.value to the total, sets ref.value to 0 and returns the new
     * total. A null ref throws IllegalArgumentException.
     */
    public native long drain(IntRef ref);
}
