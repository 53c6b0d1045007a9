// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * A class loader whose class path lacks IntRef loads the core module first:
 * its load fails on IntRef, and the natives now belong to it (the classes it
 * did find stay in the common library). Two more such loaders, and then the
 * application's loader with a complete class path, are refused with the
 * clear exception: none of them is handed the first loader's classes, and
 * the application's natives stay unlinked. The refused loaders are not held.
 */
class FailedLoadsTest {
    @Test
    void theFirstLoaderOwnsTheNativesAndLaterLoadersAreRefused() throws Exception {
        List<WeakReference<ClassLoader>> loaders = new ArrayList<>();
        for (int attempt = 0; attempt < 3; attempt++) {
            URLClassLoader loader = ClassLoaders.over("without-IntRef");
            Throwable failed = ClassLoaders.load(loader, CommonProbe.path("zindle"));
            if (attempt == 0) {
                ClassNotFoundException missing = assertInstanceOf(ClassNotFoundException.class, failed);
                assertEquals("korvane/zindle/IntRef", missing.getMessage());
            } else {
                ClassLoaders.assertRefused(failed, "korvane/zindle/NativeErrorException");
            }
            loader.close();
            loaders.add(new WeakReference<>(loader));
        }

        // The application's class loader, whose class path is complete.
        Throwable refused = ClassLoaders.load(FailedLoadsTest.class.getClassLoader(), CommonProbe.path("zindle"));
        ClassLoaders.assertRefused(refused, "korvane/zindle/NativeErrorException");
        ClassLoaders.assertRefused(ClassLoaders.load(FailedLoadsTest.class.getClassLoader(),
                CommonProbe.path("zindle")), "korvane/zindle/NativeErrorException");
        ClassLoaders.assertNativesUnlinked(FailedLoadsTest.class.getClassLoader());
        // What the common library holds: the first loader's partial result.
        CommonProbe.load("zindle-jvmtest");
        assertEquals(CommonProbe.BYTE | CommonProbe.SHORT | CommonProbe.LONG, CommonProbe.resolvedFieldIds());

        int held = loaders.size();
        for (int round = 0; round < 20 && held > 1; round++) {
            System.gc();
            Thread.sleep(50);
            held = (int) loaders.stream().filter(loader -> loader.get() != null).count();
        }
        assertTrue(held <= 1, held + " of the failed loaders are still held");
    }
}
