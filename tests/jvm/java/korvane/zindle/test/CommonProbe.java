// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import java.nio.ByteBuffer;
import java.nio.file.Paths;

/** The test library's natives, and where the libraries under test are. */
public final class CommonProbe {
    private CommonProbe() {}

    public static final int BYTE = 1, SHORT = 2, INT = 4, LONG = 8, ALL = 15;

    /** Loads lib{library}.so (.dylib) from the folder of the libraries under test. */
    public static void load(String library) {
        TestPlatform.load(path(library));
    }

    public static String path(String library) {
        return Paths.get(System.getProperty("zindle.lib.dir"), TestPlatform.fileName(library)).toAbsolutePath()
                .toString();
    }

    /** The native memory at address as a buffer, to read and write it from Java. */
    public static native ByteBuffer view(long address, int length);

    public static native int resolvedFieldIds();

    public static native void commonInit();

    public static native int readInt(Object intRef);

    public static native void writeLong(Object longRef, long value);

    public static native boolean globalClassRef(String name);

    public static native boolean fieldId(String className, String field, String signature);

    public static native boolean methodId(Class<?> target, String method, String signature);

    /**
     * helper: D NotDefined, C ClassNotFound, P NullPointer, A ArrayIndex, F NoSuchField, M NoSuchMethod,
     * X throwException, W throwException with "%s%ls": the second text, then a wide character no locale
     * encodes (the formatter fails after it filled the buffer).
     */
    public static native void raise(String helper, String first, String second, String third);

    public static native void raiseNativeError(int number);
}
