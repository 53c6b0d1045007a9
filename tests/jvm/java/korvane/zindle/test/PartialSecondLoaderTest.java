// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.net.URLClassLoader;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;

/**
 * A first class loader with a complete class path loads the core module and
 * owns the natives. A second one, over the managed classes without
 * NativeErrorException (the class the owner is recorded by), loads its own
 * copy of the core module: it sees the other managed classes, so it is
 * another class loader and is refused with the clear exception, though
 * every entry is set by then. It is never handed the first loader's
 * classes: its natives stay unlinked, and the first loader's natives go on
 * throwing its own exception and writing its own objects.
 */
class PartialSecondLoaderTest {
    @Test
    void aLoaderWithoutTheOwnersClassIsRefused() throws Exception {
        URLClassLoader one = ClassLoaders.firstLoaderServing();
        Path second = ClassLoaders.copyOfTheLibraries("second");
        URLClassLoader two = ClassLoaders.over("without-NativeErrorException");

        Throwable refused = ClassLoaders.load(two, second.resolve(TestPlatform.fileName("zindle")).toString());
        ClassLoaders.assertRefused(refused, "korvane/zindle/NotDefinedException");
        assertTrue(refused.getMessage().contains("cannot see their korvane/zindle/NativeErrorException"),
                refused.getMessage());
        ClassLoaders.assertNativesUnlinked(two);
        ClassLoaders.assertNativesServe(one);
    }
}
