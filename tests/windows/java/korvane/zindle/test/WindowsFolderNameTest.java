// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import korvane.zindle.IntRef;
import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.Test;

/**
 * Windows: the libraries loaded from a folder whose name holds spaces and letters beyond ASCII
 * (of Windows-1252, the JVM's file-name encoding on a Western Windows, sun.jnu.encoding Cp1252):
 * the JVM hands the path to the system's loader in that encoding.
 */
class WindowsFolderNameTest {
    static final String FOLDER = "zindle natives \u00e9t\u00e9 \u00df \u00dcber";

    @Test
    void theLibrariesLoadFromAFolderOfSpacesAndNonAsciiLetters() throws Exception {
        String encoding = System.getProperty("sun.jnu.encoding");
        System.out.println("sun.jnu.encoding = " + encoding + ", file.encoding = "
                + System.getProperty("file.encoding"));
        assumeTrue(Charset.forName(encoding).newEncoder().canEncode(FOLDER),
                "the JVM's file-name encoding " + encoding + " cannot hold " + FOLDER);
        Path libs = Path.of(System.getProperty("zindle.lib.dir"));
        Path folder = Files.createDirectories(Path.of(System.getProperty("java.io.tmpdir"), FOLDER));
        for (String name : new String[] {TestPlatform.commonFileName(), TestPlatform.fileName("zindle"),
            TestPlatform.fileName("zindle-jvmtest")}) {
            Files.copy(libs.resolve(name), folder.resolve(name), StandardCopyOption.REPLACE_EXISTING);
        }
        TestPlatform.load(folder.resolve(TestPlatform.fileName("zindle")).toString());
        TestPlatform.load(folder.resolve(TestPlatform.fileName("zindle-jvmtest")).toString());

        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
        IntRef intRef = new IntRef();
        intRef.value = 1252;
        assertEquals(1252, CommonProbe.readInt(intRef));
        assertEquals(12, OpaqueMemory.ENOMEM());
        long block = OpaqueMemory.malloc(32);
        assertNotEquals(0, block);
        OpaqueMemory.free(OpaqueMemory.memset(block, 0, 32));
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> CommonProbe.raise("X", "java/lang/IllegalStateException", FOLDER, ""));
        assertEquals(FOLDER, e.getMessage());
    }
}
