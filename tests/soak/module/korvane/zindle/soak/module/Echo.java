// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.soak.module;

/** Loaded by a throwaway class loader only: its module lives as long as that loader. */
public final class Echo {
    private Echo() {}

    static {
        load();
    }

    @SuppressWarnings("restricted") // JDK 22+: the soak runs with native access enabled
    private static void load() {
        System.load(System.getProperty("zindle.soak.module"));
    }

    /** How many times the module's load hook ran in its current mapping. */
    public static native int loads();

    /** A new string with the characters of text (null if text is not a String). */
    public static native String echo(Object text);
}
