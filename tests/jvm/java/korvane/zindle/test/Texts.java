// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

/** Text the tests build, with the Java 8 API that every JDK of the matrix has. */
final class Texts {
    private Texts() {}

    /** text, count times over. */
    static String repeat(String text, int count) {
        StringBuilder out = new StringBuilder(text.length() * count);
        for (int i = 0; i < count; i++) {
            out.append(text);
        }
        return out.toString();
    }
}
