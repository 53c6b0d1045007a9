// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.winetest;

import java.security.NoSuchAlgorithmException;
import java.security.NoSuchProviderException;
import java.security.Provider;
import java.security.SecureRandom;
import java.security.SecureRandomSpi;

/**
 * The default SecureRandom of the Windows JVMs under wine: SUN's SHA1PRNG seeded from the clock.
 * The JDK's own seeding reads the network adapters (SeedGenerator.getSystemEntropy through
 * NetworkInterface.getAll); under wine 8 that crashes JDK 21 and later (their net.dll delay-loads
 * iphlpapi's GetAnycastIpAddressTable, which wine 8 lacks) and makes JDK 11 and 17 exceed their
 * local-reference capacity under -Xcheck:jni. Files.createTempFile and createTempDirectory take
 * their names from it. Installed first by the stage's java.security.properties; for tests only.
 */
public final class SeededRandomProvider extends Provider {
    private static final long serialVersionUID = 1L;

    public SeededRandomProvider() {
        super("ZindleWineSeededRandom", "1.0", "SHA1PRNG seeded from the clock, for tests under wine");
        putService(new Service(this, "SecureRandom", "ClockSeededSHA1PRNG", Spi.class.getName(), null, null));
    }

    public static final class Spi extends SecureRandomSpi {
        private static final long serialVersionUID = 1L;
        private final SecureRandom inner;

        public Spi() throws NoSuchAlgorithmException, NoSuchProviderException {
            inner = SecureRandom.getInstance("SHA1PRNG", "SUN");
            inner.setSeed(System.nanoTime() ^ System.currentTimeMillis() << 20 ^ ProcessHandle.current().pid());
        }

        @Override
        protected void engineSetSeed(byte[] seed) {
            inner.setSeed(seed);
        }

        @Override
        protected void engineNextBytes(byte[] bytes) {
            inner.nextBytes(bytes);
        }

        @Override
        protected byte[] engineGenerateSeed(int length) {
            byte[] seed = new byte[length];
            inner.nextBytes(seed);
            return seed;
        }
    }
}
