// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.AclFileAttributeView;
import korvane.zindle.OpaqueMemory;
import korvane.zindle.natives.NativeLoader;
import org.junit.jupiter.api.Test;

/**
 * The reference loader in a Windows JVM, with the windows-x86_64 natives JAR on the class path:
 * it names the platform windows-x86_64 from the JVM's own os.name and os.arch, extracts the DLLs
 * into a folder of its own under java.io.tmpdir, accepts that folder's ACL, loads them in order
 * (OpaqueMemory's natives then work), and refuses the winapi module, which no Windows JAR holds,
 * with an UnsatisfiedLinkError that names it.
 */
class WindowsNativeLoaderTest {
    @Test
    void theWindowsJarIsExtractedCheckedAndLoaded() throws Exception {
        System.out.println("os.name = " + System.getProperty("os.name") + ", os.arch = "
                + System.getProperty("os.arch"));
        assertEquals("windows-x86_64", NativeLoader.classifier());
        Path tmp = Paths.get(System.getProperty("java.io.tmpdir")).toAbsolutePath();
        Path folder = NativeLoader.load();
        System.out.println("extracted into " + folder);
        assertTrue(folder.startsWith(tmp), folder + " is not under " + tmp);
        assertTrue(folder.toString().contains("windows-x86_64"), folder.toString());
        assertTrue(Files.getFileStore(folder).supportsFileAttributeView(AclFileAttributeView.class),
                "the folder's file system has no ACLs: the loader's Windows check is not the one used");
        for (String library : new String[] {NativeLoader.COMMON, NativeLoader.CORE}) {
            assertTrue(Files.isRegularFile(folder.resolve(NativeLoader.fileName("windows-x86_64", library))),
                    library);
        }
        assertEquals(12, OpaqueMemory.ENOMEM());
        long block = OpaqueMemory.malloc(64);
        assertNotEquals(0, block);
        OpaqueMemory.free(OpaqueMemory.memset(block, 7, 64));
        assertSame(folder, NativeLoader.load(), "a second load reuses the folder");

        UnsatisfiedLinkError winapi = assertThrows(UnsatisfiedLinkError.class,
                () -> NativeLoader.load(NativeLoader.WINAPI));
        System.out.println("winapi module: " + winapi.getMessage());
        assertTrue(winapi.getMessage().contains("libzindle-winapi-0.dll"), winapi.getMessage());
        assertTrue(winapi.getMessage().contains(folder.toString()), winapi.getMessage());
        assertTrue(winapi.getMessage().contains("module is not built for windows-x86_64"), winapi.getMessage());
    }
}
