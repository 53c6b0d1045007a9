// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import static java.util.Arrays.asList;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.jar.Attributes;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;
import java.util.jar.Manifest;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;

/**
 * A Spring Boot executable JAR around LoadAndUse, laid out as Spring Boot's
 * build plugins lay one out: Spring Boot's loader at the top, started by the
 * manifest's Main-Class (its JarLauncher), the classes in BOOT-INF/classes,
 * the natives JAR in BOOT-INF/lib, stored (Spring Boot reads nested JARs
 * that are not compressed). Run with java -jar.
 */
final class SpringBootJar {
    /** System property: the spring-boot-loader JAR (3.2 or later). */
    static final String LOADER = "zindle.test.springBootLoader";

    private SpringBootJar() {}

    /** The spring-boot-loader JAR; skips the case when none is given, or this JVM cannot run it. */
    static Path loader() {
        String path = System.getProperty(LOADER, "");
        Assumptions.assumeFalse(path.isEmpty(),
                "no Spring Boot loader given (-D" + LOADER + "=JAR; scripts/test-maven.sh gives the pinned one)");
        Assumptions.assumeTrue(NativesJar.javaFeature() >= 17, "Spring Boot 3's loader needs Java 17");
        return Paths.get(path);
    }

    /**
     * Writes the executable JAR {@code to}: Spring Boot's loader, the class
     * folders' files (a JAR among them as it is), the natives JAR.
     */
    static Path write(Path to, List<Path> classFolders, Path nativesJar) throws IOException {
        Manifest manifest = new Manifest();
        Attributes main = manifest.getMainAttributes();
        main.put(Attributes.Name.MANIFEST_VERSION, "1.0");
        main.put(Attributes.Name.MAIN_CLASS, "org.springframework.boot.loader.launch.JarLauncher");
        main.putValue("Start-Class", LoadAndUse.class.getName());
        Set<String> written = new HashSet<>(asList("META-INF/", JarFile.MANIFEST_NAME));
        try (JarOutputStream out = new JarOutputStream(Files.newOutputStream(to), manifest);
                JarFile loader = new JarFile(loader().toFile())) {
            for (JarEntry entry : Collections.list(loader.entries())) {
                if (written.add(entry.getName())) {
                    out.putNextEntry(new JarEntry(entry.getName()));
                    try (InputStream in = loader.getInputStream(entry)) {
                        out.write(NativesJar.readAll(in));
                    }
                    out.closeEntry();
                }
            }
            // Folders have entries of their own, as the jar tool writes them: Spring Boot's
            // class path is made of the entries BOOT-INF/classes/ and BOOT-INF/lib/*.jar.
            for (String folder : asList("BOOT-INF/", "BOOT-INF/lib/")) {
                written.add(folder);
                out.putNextEntry(new JarEntry(folder));
                out.closeEntry();
            }
            for (Path folder : classFolders) {
                if (Files.isRegularFile(folder)) {
                    nested(out, folder); // a dependency's JAR (the loader's), as the build plugins lay one out
                    continue;
                }
                try (Stream<Path> files = Files.walk(folder)) {
                    for (Path file : (Iterable<Path>) files::iterator) {
                        String relative = folder.relativize(file).toString().replace('\\', '/');
                        boolean directory = Files.isDirectory(file);
                        String name = "BOOT-INF/classes/" + relative + (directory && !relative.isEmpty() ? "/" : "");
                        if (written.add(name)) {
                            out.putNextEntry(new JarEntry(name));
                            if (!directory) {
                                Files.copy(file, out);
                            }
                            out.closeEntry();
                        }
                    }
                }
            }
            nested(out, nativesJar);
        }
        return to;
    }

    /** A JAR in BOOT-INF/lib, stored. */
    private static void nested(JarOutputStream out, Path jar) throws IOException {
        byte[] bytes = Files.readAllBytes(jar);
        out.putNextEntry(NativesJar.storedEntry("BOOT-INF/lib/" + jar.getFileName(), bytes));
        out.write(bytes);
        out.closeEntry();
    }
}
