// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import static java.util.Arrays.asList;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Random;
import java.util.Set;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The loader's own parts that replace the JDK's slower ones: its SHA-256, its temporary files, its text. */
class LoaderPartsTest {
    @Test
    void itsSha256IsMessageDigests() throws Exception {
        Random random = new Random(20261219);
        List<byte[]> inputs = new ArrayList<>();
        for (int length = 0; length <= 200; length++) {
            inputs.add(new byte[length]);
        }
        for (int length : new int[] {1000, 4095, 4096, 65536, 70001}) {
            inputs.add(new byte[length]);
        }
        for (byte[] input : inputs) {
            random.nextBytes(input);
            assertArrayEquals(MessageDigest.getInstance("SHA-256").digest(input), PrivateFolders.sha256(input),
                    input.length + " bytes");
        }
        assertEquals("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                PrivateFolders.hex(PrivateFolders.sha256("abc".getBytes(StandardCharsets.US_ASCII))));
    }

    /** Named without SecureRandom, each one new, and private. */
    @Test
    void temporaryFilesAreNewPrivateAndNamedApart(@TempDir Path dir) throws IOException {
        Set<String> names = new HashSet<>();
        for (int i = 0; i < 2000; i++) {
            Path file = PrivateFolders.newFile(dir, "libzindle.so.0.");
            String name = file.getFileName().toString();
            assertTrue(name.startsWith("libzindle.so.0.") && name.endsWith(".tmp"), name);
            assertTrue(names.add(name), name + " twice");
            assertEquals(0, Files.size(file));
            assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(file)));
        }
        assertEquals(2000, NativesJar.libraryFiles(dir).size());
    }

    /** The words of the descriptor's list and of a sum file, without a regular expression. */
    @Test
    void splitsWordsAtWhiteSpace() {
        assertArrayEquals(new String[] {"a", "b.so.0", "c"}, Entries.words(" a\tb.so.0 \n c\r\n"));
        assertArrayEquals(new String[0], Entries.words(" \t\n"));
    }

    /** What each system's message of a failed load is taken for: only a refused mapping hints at noexec. */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', quoteCharacter = '"', value = {
        "NOT_MAPPED | /x/libzindle-common.so.0: /x/libzindle-common.so.0: failed to map segment from shared object",
        "NOT_MAPPED | Error loading shared library /x/libzindle-common.so.0: Operation not permitted",
        "NOT_MAPPED | dlopen(/x/libzindle-common.0.dylib, 0x0001): mmap() errno=1 validating /x/libzindle-common.0.dylib",
        "NOT_FOR_THIS_JVM | /x/libzindle-common.so.0: /x/libzindle-common.so.0: wrong ELF class: ELFCLASS32"
                + " (Possible cause: can't load IA 32 .so on a AMD 64 platform)",
        "NOT_FOR_THIS_JVM | /x/libzindle-common.so.0: /x/libzindle-common.so.0: invalid ELF header",
        "NOT_FOR_THIS_JVM | /x/libzindle-common.so.0: /x/libzindle-common.so.0: ELF file OS ABI invalid",
        "NOT_FOR_THIS_JVM | dlopen(/x/libzindle-common.0.dylib, 0x0001): tried: '/x/libzindle-common.0.dylib'"
                + " (mach-o file, but is an incompatible architecture (have 'x86_64', need 'arm64'))",
        "NOT_FOR_THIS_JVM | C:\\x\\libzindle-common-0.dll: Can't load IA 32-bit .dll on a AMD 64-bit platform",
        "NOT_FOR_THIS_JVM | C:\\x\\libzindle-common-0.dll: %1 is not a valid Win32 application",
        "OTHER_CLASS_LOADER | Native Library /x/libzindle.so.0 already loaded in another classloader",
        "OTHER | /x/libzindle.so.0: undefined symbol: korvane_zindle_throw",
        "OTHER | Can't find dependent libraries",
    })
    void readsWhyALoadFailed(NativeLoader.LoadFailure expected, String message) {
        assertEquals(expected, NativeLoader.loadFailure(message), message);
    }

    /** A library's name from the descriptor stays in its folder. */
    @Test
    void takesOnlyPlainFileNamesForLibraries() {
        for (String name : asList("libzindle.so.0", "libzindle-common-0.dll", "libzindle.0.dylib", "..a")) {
            assertTrue(Entries.isFileName(name), name);
        }
        for (String name : asList("", ".", "..", "../libzindle.so.0", "a/b", "a\\b", "C:libzindle-0.dll",
                "/libzindle.so.0", "a\0b")) {
            assertFalse(Entries.isFileName(name), name);
        }
    }

    /**
     * The loader's classes, as its JAR holds them (built for Java 8, where
     * javac compiles + to StringBuilder calls), call no invokedynamic: no
     * string concatenation bootstrap, no lambda, whose first use in a JVM
     * costs milliseconds.
     */
    @Test
    void itsClassesHoldNoInvokedynamic() throws IOException {
        List<Class<?>> classes = new ArrayList<>();
        for (Class<?> part : asList(NativeLoader.class, Platform.class, Entries.class, PrivateFolders.class)) {
            classes.add(part);
            classes.addAll(asList(part.getDeclaredClasses()));
        }
        assertTrue(classes.size() >= 6, classes.toString());
        for (Class<?> c : classes) {
            String name = c.getName().substring(c.getName().lastIndexOf('.') + 1) + ".class";
            try (InputStream in = c.getResourceAsStream(name)) {
                String text = new String(NativesJar.readAll(in), StandardCharsets.ISO_8859_1);
                for (String bootstrap : asList("java/lang/invoke/StringConcatFactory",
                        "java/lang/invoke/LambdaMetafactory")) {
                    assertFalse(text.contains(bootstrap), name + " refers to " + bootstrap);
                }
            }
        }
    }
}
