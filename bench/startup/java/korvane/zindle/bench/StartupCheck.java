// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import java.security.MessageDigest;
import java.util.Arrays;
import java.util.Random;

/** The loader's SHA-256 against MessageDigest on every length from 0 to 300 and a few large ones; exits 1 on a difference. */
public final class StartupCheck {
    private StartupCheck() {}

    public static void main(String[] args) throws Exception {
        Random random = new Random(1);
        int[] lengths = new int[306];
        for (int i = 0; i <= 300; i++) {
            lengths[i] = i;
        }
        int[] large = {4095, 4096, 30872, 65536, 1 << 20};
        System.arraycopy(large, 0, lengths, 301, large.length);
        for (int length : lengths) {
            byte[] data = new byte[length];
            random.nextBytes(data);
            if (!Arrays.equals(MessageDigest.getInstance("SHA-256").digest(data), korvane.zindle.natives.LoaderDigest.sha256(data))) {
                System.err.println("the loader's SHA-256 differs from MessageDigest at length " + length);
                System.exit(1);
            }
        }
        System.out.println("the loader's SHA-256 matches MessageDigest on " + lengths.length + " lengths");
    }
}
