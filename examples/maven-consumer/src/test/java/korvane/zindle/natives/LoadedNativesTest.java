// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.invoke.MethodHandles;
import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.nio.file.Paths;
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The natives JAR of this platform, extracted and loaded into the test JVM itself. */
class LoadedNativesTest {
    private static Path folder;

    @BeforeAll
    static void load() {
        folder = NativeLoader.load();
    }

    @Test
    void extractsIntoAFolderPerBuild() throws Exception {
        NativesJar jar = NativesJar.onClassPath();
        Path root = Paths.get(System.getProperty(NativeLoader.EXTRACT_TO)).toAbsolutePath();
        assertEquals(jar.folder(root), folder);
        assertEquals(jar.sortedLibraries(), NativesJar.libraryFiles(folder),
                "the JAR's libraries under their own names, nothing else");
        for (String library : jar.libraries) {
            assertEquals(jar.sha256(library), NativesJar.sha256(folder.resolve(library)), library);
        }
    }

    @Test
    void loadingAgainChangesNothing() {
        assertSame(folder, NativeLoader.load());
        assertSame(folder, NativeLoader.load(NativeLoader.CORE));
        // A lookup of this class loader's own: the same class loader's natives.
        assertSame(folder, NativeLoader.load(MethodHandles.lookup()));
    }

    @Test
    void aSecondCopyOfTheManagedClassesIsRefusedClearly() throws Exception {
        // The loader and the fixtures again, in a class loader of their own.
        URL[] copies = {
            NativeLoader.class.getProtectionDomain().getCodeSource().getLocation(),
            OpaqueMemory.class.getProtectionDomain().getCodeSource().getLocation(),
            NativesJar.onClassPath().file.toUri().toURL(),
        };
        try (URLClassLoader other = new URLClassLoader(copies, ClassLoader.getSystemClassLoader().getParent())) {
            Class<?> copy = other.loadClass(NativeLoader.class.getName());
            assertNotSame(NativeLoader.class, copy);
            InvocationTargetException e = assertThrows(InvocationTargetException.class,
                    () -> copy.getMethod("load").invoke(null));
            assertInstanceOf(UnsatisfiedLinkError.class, e.getCause());
            assertTrue(e.getCause().getMessage().contains("load it once per process"), e.getCause().getMessage());
        }
    }

    @Test
    void memoryIsAllocatedFilledAndFreed() {
        long block = OpaqueMemory.malloc(4096);
        assertNotEquals(0, block);
        assertEquals(block, OpaqueMemory.memset(block, 0x1FF, 4096));
        OpaqueMemory.free(block);
    }

    @Test
    void failedAllocationRaisesNativeErrorWithEnomem() {
        NativeErrorException e = assertThrows(NativeErrorException.class,
                () -> OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE));
        assertEquals(12, e.getErrorNumber());
    }
}
