// SPDX-License-Identifier: Apache-2.0
import korvane.zindle.IntRef;
import korvane.zindle.example.Accumulator;

/**
 * Loads modules from an installed tree and checks the example module's
 * natives, which work through the common library.
 *
 *   InstallCheck CORE EXAMPLE   loads the core module, then the example
 *   InstallCheck - EXAMPLE      loads the example alone: it must refuse
 *
 * Exits with 1 if a check fails.
 */
public final class InstallCheck {
    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAIL: " + what);
        }
    }

    public static void main(String[] args) {
        if (args[0].equals("-")) {
            exampleAlone(args[1]);
        } else {
            System.load(args[0]);
            System.load(args[1]);
            drain();
        }
        System.exit(failures == 0 ? 0 : 1);
    }

    /** Without the core module the IntRef field ID is unresolved. */
    private static void exampleAlone(String example) {
        try {
            System.load(example);
            check(false, "the example loaded without the core module");
        } catch (IllegalStateException e) {
            check(e.getMessage().equals(
                    "korvane/zindle/IntRef.value is unresolved: load libzindle before this module"),
                  "load refusal message: " + e.getMessage());
        }
    }

    private static void drain() {
        Accumulator accumulator = new Accumulator();
        IntRef ref = new IntRef();
        // {value put in the IntRef, total after draining it}
        long[][] cases = {
            {7, 7},
            {-3, 4},
            {Integer.MIN_VALUE, 4L + Integer.MIN_VALUE},
            {Integer.MAX_VALUE, 3},
        };
        for (long[] c : cases) {
            ref.value = (int) c[0];
            long total = accumulator.drain(ref);
            check(total == c[1] && accumulator.total == c[1],
                  "drain " + c[0] + ": total " + total + "/" + accumulator.total + ", expected " + c[1]);
            check(ref.value == 0, "drain " + c[0] + " left IntRef.value " + ref.value);
        }
        try {
            accumulator.drain(null);
            check(false, "drain(null) threw nothing");
        } catch (IllegalArgumentException e) {
            check(e.getMessage().equals("nothing to drain into a total of 3"),
                  "drain(null) message: " + e.getMessage());
        }
    }
}
