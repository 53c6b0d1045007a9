// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;


import java.net.URLClassLoader;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;

/**
 * Two class loaders, each with a complete class path of its own, load the
 * core module from their own copies of the libraries in two folders (two
 * versions of an application's library, two web applications). The second
 * copy of the core module finds the common library already loaded (the
 * dynamic loader matches it by name) and is refused with the clear
 * exception; the first loader's natives go on throwing its own exception and
 * writing its own objects, and the second loader's natives stay unlinked.
 */
class TwoCopiesTest {
    @Test
    void theSecondCopyIsRefusedAndTheFirstLoaderKeepsItsOwnClasses() throws Exception {
        URLClassLoader one = ClassLoaders.firstLoaderServing();
        Path second = ClassLoaders.copyOfTheLibraries("second");
        URLClassLoader two = ClassLoaders.over("fixtures");

        ClassLoaders.assertRefused(ClassLoaders.load(two, second.resolve(TestPlatform.fileName("zindle")).toString()),
                "korvane/zindle/NativeErrorException");
        ClassLoaders.assertNativesUnlinked(two);
        ClassLoaders.assertNativesServe(one);
    }
}
