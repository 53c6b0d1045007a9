// SPDX-License-Identifier: Apache-2.0
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;

/**
 * Loads the given DLLs with System.load, in the order given, then calls the natives of
 * OpaqueMemory. A load that fails is reported and tried again once after the others. Prints a
 * line per step; exits 0 only when every load and every call did what it should.
 */
public final class WindowsLoadProbe {
    private WindowsLoadProbe() {}

    private static boolean load(String path) {
        try {
            System.load(path);
            System.out.println("load " + path + ": loaded");
            return true;
        } catch (UnsatisfiedLinkError e) {
            System.out.println("load " + path + ": " + e);
            return false;
        }
    }

    /** Prints "unexpected: WHAT" when the condition does not hold; returns the condition. */
    private static boolean expect(boolean condition, String what) {
        if (!condition) System.out.println("unexpected: " + what);
        return condition;
    }

    public static void main(String[] args) {
        java.util.List<String> failed = new java.util.ArrayList<>();
        for (String path : args) {
            if (!load(path)) failed.add(path);
        }
        boolean firstTry = failed.isEmpty();
        for (String path : failed) {
            System.out.println("again, after the others:");
            if (!load(path)) {
                expect(false, path + " does not load");
                System.out.println("probe failed");
                System.exit(1);
            }
        }
        boolean ok = true;
        int enomem = OpaqueMemory.ENOMEM();
        System.out.println("ENOMEM() = " + enomem);
        long block = OpaqueMemory.malloc(64);
        System.out.println("malloc(64) = 0x" + Long.toHexString(block));
        ok &= expect(block != 0, "malloc(64) returned 0");
        long set = OpaqueMemory.memset(block, 0xAB, 64);
        System.out.println("memset(block, 0xAB, 64) = 0x" + Long.toHexString(set));
        ok &= expect(set == block, "memset did not return its address");
        OpaqueMemory.free(block);
        System.out.println("free(block): returned");
        long zeroed = OpaqueMemory.calloc(4, 16);
        System.out.println("calloc(4, 16) = 0x" + Long.toHexString(zeroed));
        ok &= expect(zeroed != 0, "calloc(4, 16) returned 0");
        OpaqueMemory.free(zeroed);
        try {
            long huge = OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE);
            System.out.println("calloc(MAX, MAX) = 0x" + Long.toHexString(huge) + ": no exception");
            OpaqueMemory.free(huge);
            ok &= expect(false, "calloc(MAX, MAX) raised nothing");
        } catch (NativeErrorException e) {
            System.out.println("calloc(MAX, MAX): " + e + ", getErrorNumber() = " + e.getErrorNumber());
            ok &= expect(enomem == 12, "ENOMEM() is " + enomem + ", not 12");
            if (e.getErrorNumber() == 0 && "wine".equals(System.getProperty("zindle.test.windows.host"))) {
                // wine's msvcrt leaves errno 0 when calloc fails; Windows documents ENOMEM.
                System.out.println("calloc(MAX, MAX): wine's divergence: errno 0, where Windows documents 12");
            } else {
                ok &= expect(e.getErrorNumber() == 12, "calloc(MAX, MAX) raised error number "
                        + e.getErrorNumber() + ", not 12 (ENOMEM)");
            }
        }
        try {
            OpaqueMemory.memset(0, 1, 1);
            ok &= expect(false, "memset(0, 1, 1) raised nothing");
        } catch (NullPointerException e) {
            System.out.println("memset(0, 1, 1): " + e);
        }
        System.out.println(ok ? (firstTry ? "probe passed" : "probe passed after loading again")
                              : "probe failed");
        System.exit(ok ? 0 : 1);
    }
}
