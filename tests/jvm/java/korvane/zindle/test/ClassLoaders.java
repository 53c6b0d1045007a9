// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;

/**
 * Class loaders of their own over a copy of the test's class path: each
 * defines its own korvane.zindle classes and loads modules for itself
 * through its own ModuleLoader.
 */
final class ClassLoaders {
    private ClassLoaders() {}

    /** A loader over the tests and the given fixture folder (a sibling of the tests' folder). */
    static URLClassLoader over(String fixtures) throws Exception {
        Path tests = Paths.get(ModuleLoader.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        URL[] classPath = {tests.resolveSibling(fixtures).toUri().toURL(), tests.toUri().toURL()};
        return new URLClassLoader(classPath, ClassLoader.getSystemClassLoader().getParent());
    }

    /** System.load of path on behalf of loader; what it threw, or null. */
    static Throwable load(ClassLoader loader, String path) throws Exception {
        try {
            call(loader, "korvane.zindle.test.ModuleLoader", "load", new Class<?>[] {String.class}, path);
            return null;
        } catch (InvocationTargetException e) {
            return e.getCause();
        }
    }

    static Object call(ClassLoader loader, String className, String method, Class<?>[] types, Object... args)
            throws Exception {
        return loader.loadClass(className).getMethod(method, types).invoke(null, args);
    }

    /** What a call of a native of loader's class threw (the call must throw). */
    static Throwable thrownBy(ClassLoader loader, String className, String method, Class<?>[] types,
            Object... args) {
        InvocationTargetException e =
                assertThrows(InvocationTargetException.class, () -> call(loader, className, method, types, args));
        return e.getCause();
    }

    /** The refusal of a class loader that is not the natives' owner. */
    static void assertRefused(Throwable failure, String ownerClass) {
        UnsatisfiedLinkError refused = assertInstanceOf(UnsatisfiedLinkError.class, failure);
        assertTrue(refused.getMessage().contains("belong to another class loader"), refused.getMessage());
        assertTrue(refused.getMessage().contains(ownerClass), refused.getMessage());
        assertTrue(refused.getMessage().contains("one managed library per process"), refused.getMessage());
        assertTrue(refused.getMessage().contains("in the container's shared class-loader folder (Tomcat's lib/)"),
                refused.getMessage());
    }

    /** A native of loader's OpaqueMemory has no library: its loader loaded none. */
    static void assertNativesUnlinked(ClassLoader loader) {
        Throwable e = thrownBy(loader, "korvane.zindle.OpaqueMemory", "ENOMEM", new Class<?>[0]);
        assertInstanceOf(UnsatisfiedLinkError.class, e);
    }

    /**
     * loader's natives throw loader's own NativeErrorException, from the
     * common library's cache (OpaqueMemory.calloc failing) and through its
     * throw helper, and write loader's own LongRef.
     */
    static void assertNativesServe(ClassLoader loader) throws Exception {
        Class<?> own = loader.loadClass("korvane.zindle.NativeErrorException");
        Throwable failed = thrownBy(loader, "korvane.zindle.OpaqueMemory", "calloc",
                new Class<?>[] {int.class, int.class}, Integer.MAX_VALUE, Integer.MAX_VALUE);
        assertEquals(own, failed.getClass());
        Throwable raised = thrownBy(loader, "korvane.zindle.test.CommonProbe", "raiseNativeError",
                new Class<?>[] {int.class}, 12);
        assertEquals(own, raised.getClass());
        assertEquals(12, own.getMethod("getErrorNumber").invoke(raised));

        Object longRef = loader.loadClass("korvane.zindle.LongRef").getConstructor().newInstance();
        call(loader, "korvane.zindle.test.CommonProbe", "writeLong", new Class<?>[] {Object.class, long.class},
                longRef, 4711L);
        assertEquals(4711L, longRef.getClass().getField("value").getLong(longRef));
    }

    /**
     * A class loader over the complete fixtures that has loaded its own copy of the core module and
     * the test natives, and is served by them: the first loader of the class-loader scenarios.
     */
    static URLClassLoader firstLoaderServing() throws Exception {
        Path first = copyOfTheLibraries("first");
        URLClassLoader one = over("fixtures");
        assertNull(load(one, first.resolve(TestPlatform.fileName("zindle")).toString()));
        assertNull(load(one, first.resolve(TestPlatform.fileName("zindle-jvmtest")).toString()));
        assertNativesServe(one);
        return one;
    }

    /**
     * A folder of its own holding copies of the core module, the common library and the test natives
     * (on Linux libzindle.so, libzindle-common.so.0, libzindle-jvmtest.so): a second class loader
     * may load a copy, as it may not load the same file.
     */
    static Path copyOfTheLibraries(String name) throws Exception {
        Path folder = Files.createTempDirectory("zindle-" + name + "-");
        folder.toFile().deleteOnExit();
        Path libs = Paths.get(System.getProperty("zindle.lib.dir"));
        String[] copies = {TestPlatform.fileName("zindle"), TestPlatform.commonFileName(),
            TestPlatform.fileName("zindle-jvmtest")};
        for (String copy : copies) {
            Path target = folder.resolve(copy);
            Files.copy(libs.resolve(copy), target, StandardCopyOption.REPLACE_EXISTING);
            target.toFile().deleteOnExit();
        }
        return folder;
    }
}
