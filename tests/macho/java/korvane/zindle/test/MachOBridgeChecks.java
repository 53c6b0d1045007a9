// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import java.util.ArrayList;
import java.util.List;

/**
 * The arm64 bridge's own check (bridge-checks.sh builds the dylib from
 * checks/apple_calls.c): JNI's variadic functions and a ...V function,
 * called from an arm64 macOS dylib the way Apple's compiler calls them,
 * must reach Java with the arguments the dylib passed; a native that Apple's
 * convention would pass an argument on the stack must be refused, naming it.
 * Arguments: the calls dylib, then pairs of a refused dylib and its message.
 */
public final class MachOBridgeChecks {
    private MachOBridgeChecks() {}

    /** What the dylib constructs and calls. */
    public static class Mixed {
        final int i;
        final long l;
        final double d;
        final String s;
        final float f;

        public Mixed(int i, long l, double d, String s, float f) {
            this.i = i;
            this.l = l;
            this.d = d;
            this.s = s;
            this.f = f;
        }

        public long sum(int a, double b, long c, float e, int g, int h, int j, int k, int m, double n) {
            return a + (long) (b * 2) + c + (long) (e * 4) + g + h + j + k + m + (long) (n * 2);
        }

        public double scale(double x, int times) {
            return x * times;
        }

        public boolean isPositive(int value) {
            return value > 0;
        }

        public static String join(String text, int number, boolean flag) {
            return text + number + flag;
        }

        @Override
        public String toString() {
            return i + "," + l + "," + d + "," + s + "," + f;
        }
    }

    /** Overrides scale: a nonvirtual call must still reach Mixed's. */
    public static final class Derived extends Mixed {
        public Derived() {
            super(0, 0, 0, "", 0);
        }

        @Override
        public double scale(double x, int times) {
            return -1;
        }
    }

    static native Object construct(Class<?> type, int i, long l, double d, String s, float f);

    static native long callInstance(Object target);

    static native double callNonvirtual(Object target, Class<?> base);

    static native Object callStatic(Class<?> type, String text);

    static native boolean callBoolean(Object target, int value);

    static native long callWithVaList(Object target);

    static native long stackIntegers(int a, int b, int c, int d, int e, int f, int g);

    static native double stackFloats(double a, double b, double c, double d, double e, double f, double g, double h,
                                     float i);

    public static void main(String[] args) {
        List<String> failures = new ArrayList<>();
        MachOImages.expectRefusals(args, failures);
        MachOImages.load(args[0]);
        Mixed mixed = new Mixed(0, 0, 0, "", 0);
        long sum = 1 + 5 + (1L << 40) + 1 + 3 + 4 + 5 + 6 + 7 + 17;
        check(failures, "NewObject", "-7,1099511627776,0.125,text \u00fc,2.5",
            String.valueOf(construct(Mixed.class, -7, 1L << 40, 0.125, "text \u00fc", 2.5f)));
        check(failures, "CallLongMethod with ten arguments", sum, callInstance(mixed));
        check(failures, "CallNonvirtualDoubleMethod", 6.0, callNonvirtual(new Derived(), Mixed.class));
        check(failures, "CallStaticObjectMethod", "a42true", callStatic(Mixed.class, "a"));
        check(failures, "CallBooleanMethod, true", true, callBoolean(mixed, 5));
        check(failures, "CallBooleanMethod, false", false, callBoolean(mixed, -5));
        check(failures, "CallLongMethodV with an Apple va_list", sum, callWithVaList(mixed));
        for (String failure : failures) System.out.println("FAIL " + failure);
        if (!failures.isEmpty()) System.exit(1);
        System.out.println("bridge checks: 7 calls and " + (args.length - 1) / 2 + " refusals as expected");
    }

    private static void check(List<String> failures, String what, Object expected, Object actual) {
        if (!expected.equals(actual)) failures.add(what + ": expected " + expected + ", got " + actual);
    }
}
