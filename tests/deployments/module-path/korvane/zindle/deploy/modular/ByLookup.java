// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.deploy.modular;

import java.lang.invoke.MethodHandles;
import korvane.zindle.deploy.UseNatives;
import korvane.zindle.natives.NativeLoader;

/**
 * UseNatives, with the natives loaded through this class's lookup first:
 * System.load is called for this module (korvane.zindle.deploy), not the
 * loader's.
 */
public final class ByLookup {
    private ByLookup() {}

    public static void main(String[] args) {
        try {
            NativeLoader.load(MethodHandles.lookup());
        } catch (UnsatisfiedLinkError e) {
            System.out.println("refused: " + e.getMessage());
            System.exit(3);
        }
        UseNatives.main(args);
    }
}
