// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.deploy;

import java.nio.file.Path;
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;
import korvane.zindle.natives.NativeLoader;

/**
 * What every deployment test runs, however the application is packaged:
 * loads the natives with NativeLoader, allocates, fills and frees memory,
 * and sees a failed calloc raise NativeErrorException. Prints "natives: used,
 * loaded from FOLDER" and exits 0 when all went well; exits 3 with the
 * loader's message ("refused: ...") when it refused, 1 otherwise.
 */
public final class UseNatives {
    private UseNatives() {}

    public static void main(String[] args) {
        try {
            System.out.println(use());
        } catch (UnsatisfiedLinkError e) {
            System.out.println("refused: " + e.getMessage());
            System.exit(3);
        } catch (IllegalStateException e) {
            System.out.println("failed: " + e.getMessage());
            System.exit(1);
        }
    }

    /** Loads and calls the natives; the line to print; IllegalStateException when a call misbehaved. */
    public static String use() {
        Path folder = NativeLoader.load();
        long block = OpaqueMemory.malloc(64);
        if (block == 0 || OpaqueMemory.memset(block, 0x5A, 64) != block) {
            throw new IllegalStateException("malloc or memset failed");
        }
        OpaqueMemory.free(block);
        try {
            OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE);
            throw new IllegalStateException("an impossible calloc raised nothing");
        } catch (NativeErrorException e) {
            if (e.getErrorNumber() != OpaqueMemory.ENOMEM()) {
                throw new IllegalStateException("calloc raised error number " + e.getErrorNumber());
            }
        }
        return "natives: used, loaded from " + folder;
    }
}
