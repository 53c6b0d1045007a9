// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import java.nio.charset.StandardCharsets;
import static java.util.Arrays.asList;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.invoke.MethodHandles;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.Test;

/**
 * The class loader the natives bind to: the loader's JAR in a parent class
 * loader and the managed classes in a child, in a JVM of its own
 * (ChildLoaders), where only the lookup of a managed class loads them into
 * the child, and a second child is refused as another class loader.
 */
class ClassLoaderTest {

    @Test
    void theLookupOfTheManagedClassesLoadsIntoTheirChildClassLoader() throws Exception {
        Path work = Paths.get(System.getProperty("zindle.test.work"), "class-loaders");
        Files.createDirectories(work);
        Path root = work.resolve("natives");
        NativesJar jar = NativesJar.onClassPath();
        List<String> command = new ArrayList<>();
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        for (String option : System.getProperty("zindle.test.jvmOptions").trim().split("\\s+")) {
            command.add(option);
        }
        command.add("-D" + NativeLoader.EXTRACT_TO + "=" + root);
        command.add("-cp");
        command.add(location(ChildLoaders.class).toString());
        command.add(ChildLoaders.class.getName());
        command.add(location(NativeLoader.class).toString());
        command.add(jar.file.toString());
        command.add(location(OpaqueMemory.class).toString());
        Path log = work.resolve("run.log");
        Process jvm = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(log.toFile()).start();
        assertTrue(jvm.waitFor(120, TimeUnit.SECONDS), "the JVM did not finish");
        String output = ExtractionTest.withoutJvmOwnLines(new String(Files.readAllBytes(log), StandardCharsets.UTF_8));
        assertEquals(0, jvm.exitValue(), output);
        assertFalse(ExtractionTest.JVM_WARNINGS.matcher(output).find(), output);
        String loaded = "loaded from " + jar.folder(root.toAbsolutePath());
        List<String> lines = asList(output.split("\n"));
        assertEquals(4, lines.size(), output);
        // Without the lookup: refused before anything is bound to the parent.
        assertTrue(lines.get(0).startsWith("plain: refused: zindle: the natives would bind to "), output);
        assertTrue(lines.get(0).contains("the class loader of " + NativeLoader.class.getName()
                + ", which cannot see korvane.zindle.OpaqueMemory"), output);
        assertTrue(lines.get(0).contains("NativeLoader.load(MethodHandles.lookup())"), output);
        assertEquals("lookup: " + loaded, lines.get(1), output);
        assertEquals("again: " + loaded, lines.get(2), output);
        // Another class loader's managed classes: the JVM's refusal, told as it is.
        assertTrue(lines.get(3).startsWith("second child: refused: zindle: cannot load " + jar.libraries.get(0)),
                output);
        assertTrue(lines.get(3).contains("Another class loader has loaded the managed library already"), output);
        assertTrue(lines.get(3).contains("put the managed library, the loader and the natives JAR in the container's"
                + " shared class-loader folder (Tomcat's lib/)"), output);
    }

    @Test
    void aLookupWithoutPrivateAccessIsRefused() {
        MethodHandles.Lookup narrowed = MethodHandles.lookup().in(Object.class);
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> NativeLoader.load(narrowed));
        assertTrue(e.getMessage().contains("has no private access"), e.getMessage());
    }

    private static Path location(Class<?> c) throws Exception {
        return Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI());
    }
}
