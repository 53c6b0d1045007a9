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
            assertArrayEquals(MessageDigest.getInstance("SHA-256").digest(input), NativeLoader.sha256(input),
                    input.length + " bytes");
        }
        assertEquals("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                NativeLoader.hex(NativeLoader.sha256("abc".getBytes(StandardCharsets.US_ASCII))));
    }

    /** Named without SecureRandom, each one new, and private. */
    @Test
    void temporaryFilesAreNewPrivateAndNamedApart(@TempDir Path dir) throws IOException {
        Set<String> names = new HashSet<>();
        for (int i = 0; i < 2000; i++) {
            Path file = NativeLoader.newFile(dir, "libzindle.so.0.");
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
        assertArrayEquals(new String[] {"a", "b.so.0", "c"}, NativeLoader.words(" a\tb.so.0 \n c\r\n"));
        assertArrayEquals(new String[0], NativeLoader.words(" \t\n"));
    }

    /**
     * The loader's classes, as the consumer compiles them (release 11),
     * call no invokedynamic: no string concatenation with +, no lambda,
     * whose first use in a JVM costs milliseconds. A copied loader keeps
     * this whatever its build's compiler flags.
     */
    @Test
    void itsClassesHoldNoInvokedynamic() throws IOException {
        List<Class<?>> classes = new ArrayList<>(asList(NativeLoader.class));
        classes.addAll(asList(NativeLoader.class.getDeclaredClasses()));
        assertTrue(classes.size() >= 3, classes.toString());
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
