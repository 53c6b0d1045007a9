package korvane.zindle.test;

import java.nio.file.Path;

/** The test library's natives, and where the libraries under test are. */
public final class CommonProbe {
    private CommonProbe() {}

    public static final int BYTE = 1, SHORT = 2, INT = 4, LONG = 8, ALL = 15;

    public static void load(String library) {
        String dir = System.getProperty("zindle.lib.dir");
        System.load(Path.of(dir, "lib" + library + ".so").toAbsolutePath().toString());
    }

    public static native int resolvedFieldIds();

    public static native void commonInit();

    public static native int readInt(Object intRef);

    public static native void writeLong(Object longRef, long value);

    public static native boolean globalClassRef(String name);

    public static native boolean fieldId(String className, String field, String signature);

    public static native boolean methodId(Class<?> target, String method, String signature);

    /** helper: D NotDefined, C ClassNotFound, P NullPointer, A ArrayIndex, F NoSuchField, M NoSuchMethod, X throwException. */
    public static native void raise(String helper, String first, String second, String third);

    public static native void raiseNativeError(int number);
}
