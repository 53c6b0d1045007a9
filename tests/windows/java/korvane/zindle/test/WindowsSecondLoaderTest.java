// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.net.URLClassLoader;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;

/**
 * Windows: a second class loader, loading in Windows' order (the common library first), after a
 * first one that owns the natives. With its own copy of the libraries it is refused by the core
 * module's load hook with the clear exception, but its OpaqueMemory natives are bound to the copy of
 * the common library it loaded itself (where Linux leaves them unlinked): it must not go on to use
 * them. With the same files, the JVM refuses it the common library before any load hook runs.
 */
class WindowsSecondLoaderTest {
    @Test
    void aSecondLoaderIsRefusedAndItsCommonLibraryIsItsOwn() throws Exception {
        URLClassLoader one = ClassLoaders.firstLoaderServing();
        Path second = ClassLoaders.copyOfTheLibraries("second");
        URLClassLoader two = ClassLoaders.over("fixtures");
        ClassLoaders.assertRefused(ClassLoaders.load(two, second.resolve(TestPlatform.fileName("zindle")).toString()),
                "korvane/zindle/NativeErrorException");
        assertEquals(12, ClassLoaders.call(two, "korvane.zindle.OpaqueMemory", "ENOMEM", new Class<?>[0]));
        ClassLoaders.assertNativesServe(one);

        URLClassLoader three = ClassLoaders.over("fixtures");
        URLClassLoader four = ClassLoaders.over("fixtures");
        assertNull(ClassLoaders.load(three, CommonProbe.path("zindle-common")));
        UnsatisfiedLinkError same = assertInstanceOf(UnsatisfiedLinkError.class,
                ClassLoaders.load(four, CommonProbe.path("zindle")));
        assertTrue(same.getMessage().contains("already loaded in another classloader"), same.getMessage());
        assertTrue(same.getMessage().contains(TestPlatform.commonFileName()), same.getMessage());
        ClassLoaders.assertNativesUnlinked(four);
        ClassLoaders.assertNativesServe(one);
    }
}
