// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.Test;

/**
 * Windows: a JVM started in the DLLs' folder. Windows' search for a DLL's dependencies includes
 * the current folder, so the core module loads on its own; but the JVM looks a native up only in
 * the libraries its class loader loaded, and OpaqueMemory's natives live in the common library:
 * they stay unlinked until it is loaded too.
 */
class WindowsCurrentFolderTest {
    @Test
    void theCoreModuleLoadsButOpaqueMemoryNeedsTheCommonLibrary() {
        assertTrue(Files.exists(Path.of("").toAbsolutePath().resolve(TestPlatform.commonFileName())),
                "the JVM must start in the DLLs' folder");
        System.load(CommonProbe.path("zindle"));
        UnsatisfiedLinkError unlinked = assertThrows(UnsatisfiedLinkError.class, OpaqueMemory::ENOMEM);
        System.out.println("OpaqueMemory.ENOMEM with the core module alone: " + unlinked.getMessage());
        System.load(CommonProbe.path("zindle-common"));
        assertEquals(12, OpaqueMemory.ENOMEM());
        OpaqueMemory.free(OpaqueMemory.memset(OpaqueMemory.malloc(8), 1, 8));
    }
}
