// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.Test;

/**
 * Windows: the core module loaded before the common library, in a JVM started in a folder that
 * does not hold the DLLs (the stage's own work folder). Windows does not look beside a DLL for its
 * dependencies, so libzindle-0.dll cannot be loaded; once the common library is, it can, and the
 * natives work.
 */
class WindowsCoreFirstTest {
    @Test
    void theCoreModuleAloneFindsNoCommonLibrary() {
        Path libs = Path.of(System.getProperty("zindle.lib.dir")).toAbsolutePath();
        assertTrue(!Files.exists(Path.of("").toAbsolutePath().resolve(TestPlatform.commonFileName())),
                "the JVM must start outside the DLLs' folder");
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
                () -> System.load(CommonProbe.path("zindle")));
        System.out.println("core module first: " + e.getMessage());
        assertTrue(e.getMessage().contains("Can't find dependent libraries"), e.getMessage());
        assertTrue(e.getMessage().contains(libs.resolve(TestPlatform.fileName("zindle")).toString()),
                e.getMessage());

        System.load(CommonProbe.path("zindle-common"));
        System.load(CommonProbe.path("zindle"));
        assertEquals(12, OpaqueMemory.ENOMEM());
        long block = OpaqueMemory.malloc(8);
        assertNotEquals(0, block);
        OpaqueMemory.free(block);
    }
}
