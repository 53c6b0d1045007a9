// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import java.util.ArrayList;
import java.util.List;

/**
 * The Mach-O loader's own checks (loader-checks.sh builds the dylibs): each
 * refused dylib must fail to load with the message that names its feature,
 * and a dylib built against the project's libSystem declarations must read
 * Apple's values back (errno, dlopen modes) and a stack guard that is set.
 * Arguments: the values dylib, then pairs of a refused dylib and its message.
 */
public final class MachOLoaderChecks {
    private MachOLoaderChecks() {}

    static native int errnoOfUnencodableText();

    static native int errnoOfImpossibleAllocation();

    static native boolean opensItselfOnly();

    static native long stackGuard();

    public static void main(String[] args) {
        List<String> failures = new ArrayList<>();
        MachOImages.expectRefusals(args, failures);
        MachOImages.load(args[0]);
        check(failures, "errno of an unencodable text (Apple's EILSEQ)", 92, errnoOfUnencodableText());
        check(failures, "errno of an impossible allocation (ENOMEM)", 12, errnoOfImpossibleAllocation());
        check(failures, "dlopen of itself with Apple's modes, and of an absent file", true, opensItselfOnly());
        check(failures, "a stack guard that is set", true, stackGuard() != 0);
        for (String failure : failures) System.out.println("FAIL " + failure);
        if (!failures.isEmpty()) System.exit(1);
        System.out.println("loader checks: " + (args.length - 1) / 2 + " refusals and 4 values as expected");
    }

    private static void check(List<String> failures, String what, Object expected, Object actual) {
        if (!expected.equals(actual)) failures.add(what + ": expected " + expected + ", got " + actual);
    }
}
