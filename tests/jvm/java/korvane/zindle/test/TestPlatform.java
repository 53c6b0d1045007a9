// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import java.lang.reflect.InvocationTargetException;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The platform whose libraries the scenarios load, from -Dzindle.test.platform:
 * linux (the default), Linux's shared objects through System.load; osx, the
 * macOS x86-64 dylibs through the Mach-O loader of tests/macho (its Java half,
 * MachOImages, is on the class path only in that stage); windows, the DLLs
 * through System.load in a Windows JVM (tests/windows), the common library
 * first, as Windows needs. The one place that knows file names and how a
 * library is loaded.
 */
final class TestPlatform {
    private TestPlatform() {}

    private static final String PLATFORM = System.getProperty("zindle.test.platform", "linux");

    static {
        if (!PLATFORM.equals("linux") && !PLATFORM.equals("osx") && !PLATFORM.equals("windows")) {
            throw new IllegalStateException("zindle.test.platform is linux, osx or windows, not " + PLATFORM);
        }
    }

    /** The file of library {name} as the build names it: libNAME.so, libNAME.dylib, libNAME-0.dll. */
    static String fileName(String name) {
        switch (PLATFORM) {
            case "osx": return "lib" + name + ".dylib";
            case "windows": return "lib" + name + "-0.dll";
            default: return "lib" + name + ".so";
        }
    }

    /** The file of the common library as the modules name their dependency on it. */
    static String commonFileName() {
        switch (PLATFORM) {
            case "osx": return "libzindle-common.0.dylib";
            case "windows": return fileName("zindle-common");
            default: return "libzindle-common.so.0";
        }
    }

    /**
     * Loads the library at path for the class loader that defined this class (that of the caller).
     * On Windows the common library of the same folder is loaded first: Windows does not look beside
     * a DLL for its dependencies, and the JVM finds a native only in a library its class loader
     * loaded itself.
     */
    @SuppressWarnings("restricted") // JDK 22+: the tests run with native access enabled
    static void load(String path) {
        if (PLATFORM.equals("windows")) {
            Path common = Paths.get(path).resolveSibling(commonFileName());
            if (!common.equals(Paths.get(path))) {
                System.load(common.toString());
            }
            System.load(path);
            return;
        }
        if (PLATFORM.equals("linux")) {
            System.load(path);
            return;
        }
        try {
            Class.forName("korvane.zindle.test.MachOImages", true, TestPlatform.class.getClassLoader())
                    .getMethod("load", String.class).invoke(null, path);
        } catch (InvocationTargetException e) {
            // What the load hook left pending, checked or not, as System.load throws it.
            throw TestPlatform.<RuntimeException>unchecked(e.getCause());
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException("the Mach-O loader's Java half is not on the class path", e);
        }
    }

    @SuppressWarnings("unchecked")
    private static <T extends Throwable> T unchecked(Throwable thrown) throws T {
        throw (T) thrown;
    }
}
