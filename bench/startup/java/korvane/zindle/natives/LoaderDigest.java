// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

/**
 * The reference loader's own SHA-256 (plain Java, no security provider), for
 * the benchmark's replay of the loader's steps: package-private in the
 * loader, reached from its package. The replay initialises the loader's
 * class before it hashes, so calling into it adds no start-up of its own.
 */
public final class LoaderDigest {
    private LoaderDigest() {}

    public static byte[] sha256(byte[] data) {
        return PrivateFolders.sha256(data);
    }
}
