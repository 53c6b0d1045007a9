// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

/** Natives (text_probe.cpp) that hand the helpers raw bytes as their C strings; null as a null pointer. */
final class TextProbe {
    private TextProbe() {}

    static native boolean globalClassRef(byte[] name);

    static native boolean fieldId(byte[] className, byte[] field, byte[] signature);

    static native boolean methodId(Class<?> target, byte[] method, byte[] signature);

    /**
     * helper: D NotDefined, C ClassNotFound, P NullPointer, A ArrayIndex, F NoSuchField, M NoSuchMethod,
     * X throwException(first, "%s", second), N throwException(first, second) with second as the format.
     */
    static native void raise(char helper, byte[] first, byte[] second, byte[] third);
}
