// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.testrunner;

/** Loads each library named, by absolute path, and does nothing else. */
public final class LoadLibraries {
    private LoadLibraries() {}

    public static void main(String[] paths) {
        for (String path : paths) {
            System.load(path);
        }
    }
}
