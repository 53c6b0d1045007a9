// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import java.lang.invoke.MethodHandles;
import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.nio.file.Paths;
import korvane.zindle.OpaqueMemory;

/**
 * A program with the loader's JAR (and the natives JAR) in a parent class
 * loader and the managed classes in children of it, as an application
 * server or a plugin host lays them out. Its own class path is the test
 * classes alone; the parent is built from the JARs named as arguments.
 *
 * <p>Steps, each printing "STEP: loaded from FOLDER" or "STEP: refused: MESSAGE":
 * "plain" (NativeLoader.load() from a class of the first child), "lookup"
 * (NativeLoader.load(MethodHandles.lookup()) from it, then a malloc and a
 * free through the child's OpaqueMemory), "again" (the same once more),
 * "second child" (the lookup of a class of another child).
 *
 * <p>Usage: ChildLoaders LOADER_JAR NATIVES_JAR TEST_CLASSES
 */
public final class ChildLoaders {
    private ChildLoaders() {}

    /** A class of the managed library: what it runs in its class loader. */
    public static final class ManagedLibrary {
        private ManagedLibrary() {}

        public static String load(boolean lookup) {
            Path folder = lookup ? NativeLoader.load(MethodHandles.lookup()) : NativeLoader.load();
            long block = OpaqueMemory.malloc(64);
            OpaqueMemory.free(block);
            return "loaded from " + folder;
        }
    }

    public static void main(String[] args) throws Exception {
        URL[] shared = {Paths.get(args[0]).toUri().toURL(), Paths.get(args[1]).toUri().toURL()};
        URL[] managed = {Paths.get(args[2]).toUri().toURL()};
        ClassLoader platform = ClassLoader.getSystemClassLoader().getParent();
        try (URLClassLoader parent = new URLClassLoader(shared, platform);
                URLClassLoader child = new URLClassLoader(managed, parent);
                URLClassLoader second = new URLClassLoader(managed, parent)) {
            step("plain", child, false);
            step("lookup", child, true);
            step("again", child, true);
            step("second child", second, true);
        }
    }

    private static void step(String name, ClassLoader loader, boolean lookup) throws Exception {
        // By name: this class's own loader cannot link ManagedLibrary (no NativeLoader there).
        Class<?> library = loader.loadClass("korvane.zindle.natives.ChildLoaders$ManagedLibrary");
        if (library.getClassLoader() != loader) {
            throw new IllegalStateException(library + " is not the child's own");
        }
        try {
            System.out.println(name + ": " + library.getMethod("load", boolean.class).invoke(null, lookup));
        } catch (InvocationTargetException e) {
            if (!(e.getCause() instanceof UnsatisfiedLinkError)) {
                throw e;
            }
            System.out.println(name + ": refused: " + e.getCause().getMessage());
        }
    }
}
