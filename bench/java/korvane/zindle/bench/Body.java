// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

/** One contender's measured loop: n operations, returning a value the caller consumes. */
interface Body {
    long run(int n) throws Throwable;
}
