// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives.test;

import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import korvane.zindle.OpaqueMemory;
import korvane.zindle.natives.NativeLoader;

/**
 * Two JVMs and one folder of extracted DLLs (scripts/test-windows-jvms.sh runs both):
 *
 * <pre>
 *   HeldLibraries hold RELEASE_FILE   loads the natives, prints "held FOLDER", keeps them loaded
 *                                     until RELEASE_FILE exists (at most 120 s)
 *   HeldLibraries replace             loads the natives from the same folder, in which the stage
 *                                     has damaged libzindle-0.dll meanwhile
 * </pre>
 *
 * The second JVM must not load the damaged bytes: either the loader replaced the file (it then
 * holds the JAR's bytes), or Windows refused to replace a DLL that another process has loaded and
 * the loader says so ("cannot write libzindle-0.dll into it"). Prints which; exits 1 on anything else.
 */
public final class HeldLibraries {
    private HeldLibraries() {}

    public static void main(String[] args) throws Exception {
        if (args[0].equals("hold")) {
            Path folder = NativeLoader.load();
            System.out.println("held " + folder);
            Path release = Paths.get(args[1]);
            for (int i = 0; i < 2400 && !Files.exists(release); i++) Thread.sleep(50);
            System.exit(Files.exists(release) && OpaqueMemory.ENOMEM() == 12 ? 0 : 1);
        }
        try {
            Path folder = NativeLoader.load();
            for (String library : new String[] {NativeLoader.COMMON, NativeLoader.CORE}) {
                String name = NativeLoader.fileName("windows-x86_64", library);
                String expected;
                try (InputStream in = HeldLibraries.class.getClassLoader()
                        .getResourceAsStream("META-INF/native/windows-x86_64/" + name + ".sha256")) {
                    expected = new String(in.readAllBytes(), StandardCharsets.US_ASCII).split(" ")[0];
                }
                StringBuilder got = new StringBuilder();
                for (byte b : MessageDigest.getInstance("SHA-256").digest(Files.readAllBytes(folder.resolve(name)))) {
                    got.append(String.format("%02x", b));
                }
                if (!expected.equals(got.toString())) {
                    System.out.println("unexpected: " + name + " loaded with SHA-256 " + got + ", not the JAR's "
                            + expected);
                    System.exit(1);
                }
            }
            System.out.println("replaced: the damaged DLL was replaced while another JVM held it; "
                    + "ENOMEM() = " + OpaqueMemory.ENOMEM());
            System.exit(OpaqueMemory.ENOMEM() == 12 ? 0 : 1);
        } catch (UnsatisfiedLinkError e) {
            boolean clear = String.valueOf(e.getMessage()).contains("cannot write libzindle-0.dll into it");
            System.out.println((clear ? "refused: " : "unexpected: ") + e.getMessage());
            System.exit(clear ? 0 : 1);
        }
    }
}
