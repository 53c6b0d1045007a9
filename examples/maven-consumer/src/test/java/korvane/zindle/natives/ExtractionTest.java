package korvane.zindle.natives;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.RepeatedTest;
import org.junit.jupiter.api.RepetitionInfo;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader as separate JVMs meet it: each case starts LoadAndUse in fresh
 * JVMs (same options as the tests: -Xcheck:jni) over a folder of its own.
 */
class ExtractionTest {
    private static final Pattern JVM_WARNINGS = Pattern.compile("WARNING in native method|WARNING: JNI local refs"
            + "|FATAL ERROR in native method|A fatal error has been detected|Exception in thread");
    private static final String EXTRACT_TO = NativeLoader.EXTRACT_TO;
    private static final String LOAD_FROM = NativeLoader.LOAD_FROM;

    private static NativesJar jar;
    private static String classPath;
    private static Path work;
    private static int runs;

    @BeforeAll
    static void setUp() throws Exception {
        jar = NativesJar.onClassPath();
        LinkedHashSet<String> entries = new LinkedHashSet<>();
        for (Class<?> c : List.of(NativeLoader.class, LoadAndUse.class, OpaqueMemory.class)) {
            entries.add(Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString());
        }
        entries.add(jar.file.toString());
        classPath = String.join(File.pathSeparator, entries);
        work = Paths.get(System.getProperty("zindle.test.work"));
        deleteTree(work);
        Files.createDirectories(work);
    }

    // ---- two JVMs at once ------------------------------------------------------

    @RepeatedTest(value = 3, name = "round {currentRepetition}")
    void twoJvmsExtractingAtOnceBothLoadCompleteLibraries(RepetitionInfo repetition) throws Exception {
        Path root = work.resolve("at-once-" + repetition.getCurrentRepetition());
        Path go = root.resolve("go");
        List<Process> jvms = new ArrayList<>();
        List<Path> logs = new ArrayList<>();
        List<Path> ready = new ArrayList<>();
        Files.createDirectories(root);
        for (int i = 0; i < 2; i++) {
            ready.add(root.resolve("ready-" + i));
            logs.add(root.resolve("jvm-" + i + ".log"));
            jvms.add(start(List.of(), logs.get(i), EXTRACT_TO + "=" + root.resolve("natives"),
                    "zindle.test.ready=" + ready.get(i), "zindle.test.go=" + go));
        }
        // Both are up and waiting: let them extract into the empty folder together.
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
        while (!ready.stream().allMatch(Files::exists)) {
            if (System.nanoTime() > deadline) {
                fail("the JVMs did not start");
            }
            Thread.sleep(5);
        }
        Files.createFile(go);
        Path folder = root.resolve("natives").resolve(jar.version).resolve(jar.classifier);
        for (int i = 0; i < 2; i++) {
            String output = finish(jvms.get(i), logs.get(i));
            assertEquals(0, jvms.get(i).exitValue(), output);
            assertTrue(output.contains("loaded from " + folder), output);
        }
        assertEquals(jar.sortedLibraries(), NativesJar.libraryFiles(folder), "no temporary file left");
        for (String library : jar.libraries) {
            assertEquals(jar.sha256(library), NativesJar.sha256(folder.resolve(library)), library);
        }
    }

    // ---- a second start: reuse, or repair ---------------------------------------

    /** What happened to the core module's extracted file between two starts. */
    enum Damage {
        BYTE_FLIPPED {
            @Override
            void apply(Path file) throws IOException {
                byte[] bytes = Files.readAllBytes(file);
                bytes[bytes.length / 2] ^= 0x40;
                Files.write(file, bytes);
            }
        },
        TRUNCATED {
            @Override
            void apply(Path file) throws IOException {
                byte[] bytes = Files.readAllBytes(file);
                Files.write(file, Arrays.copyOf(bytes, bytes.length / 2));
            }
        },
        EMPTY {
            @Override
            void apply(Path file) throws IOException {
                Files.write(file, new byte[0]);
            }
        },
        /** Another library under its name: the right size is no proof. */
        OTHER_LIBRARY {
            @Override
            void apply(Path file) throws IOException {
                Files.copy(file.resolveSibling(jar.libraries.get(0)), file,
                        java.nio.file.StandardCopyOption.REPLACE_EXISTING);
            }
        },
        /** Nothing damaged; a crashed JVM's temporary file lies beside. */
        NONE_BUT_A_LEFTOVER_TEMPORARY {
            @Override
            void apply(Path file) throws IOException {
                Files.write(file.resolveSibling(file.getFileName() + ".12345.tmp"), new byte[] {1, 2, 3});
            }
        };

        abstract void apply(Path file) throws IOException;
    }

    @ParameterizedTest(name = "{0}")
    @EnumSource(Damage.class)
    void secondStartReusesIntactFilesAndReplacesADamagedOne(Damage damage) throws Exception {
        Path root = work.resolve("second-start-" + damage);
        Path folder = root.resolve(jar.version).resolve(jar.classifier);
        assertEquals(0, run(List.of(), EXTRACT_TO + "=" + root).exit);
        Map<String, Object> before = fileKeys(folder);
        String core = jar.libraries.get(1);
        damage.apply(folder.resolve(core));

        Result second = run(List.of(), EXTRACT_TO + "=" + root);
        assertEquals(0, second.exit, second.output);
        Map<String, Object> after = fileKeys(folder);
        for (String library : jar.libraries) {
            assertEquals(jar.sha256(library), NativesJar.sha256(folder.resolve(library)), library);
            if (library.equals(core) && damage != Damage.NONE_BUT_A_LEFTOVER_TEMPORARY) {
                assertNotEquals(before.get(library), after.get(library), library + " was not replaced");
            } else {
                assertEquals(before.get(library), after.get(library), library + " was written again");
            }
        }
    }

    // ---- folders that cannot be used, and the two properties --------------------

    /** One start: how the folder is prepared, what the JVM is given, what it must answer. */
    static final class Case {
        final String name;
        final Setup setup;
        final int exit;
        final List<String> says;

        Case(String name, Setup setup, int exit, List<String> says) {
            this.name = name;
            this.setup = setup;
            this.exit = exit;
            this.says = says;
        }

        @Override
        public String toString() {
            return name;
        }
    }

    /** Prepares the case's folder; returns the command prefix and the -D properties. */
    interface Setup {
        Start prepare(Path root) throws IOException;
    }

    static final class Start {
        final List<String> prefix;
        final List<String> properties;

        Start(List<String> prefix, List<String> properties) {
            this.prefix = prefix;
            this.properties = properties;
        }
    }

    static Stream<Case> folders() {
        String user = System.getProperty("user.name");
        return Stream.of(
                new Case("a file where the folder should be", root -> {
                    Files.createDirectories(root);
                    Files.write(root.resolve("natives"), new byte[0]);
                    return new Start(List.of(), List.of(EXTRACT_TO + "=" + root.resolve("natives")));
                }, 3, List.of("cannot use the folder ", "natives", "-D" + EXTRACT_TO + "=DIR", "-D" + LOAD_FROM)),
                new Case("a read-only file system", root -> {
                    Files.createDirectories(root);
                    return new Start(mounted("ro", root), List.of(EXTRACT_TO + "=" + root));
                }, 3, List.of("cannot use the folder " + root("a read-only file system"), "cannot create it",
                        "Read-only file system", "-D" + EXTRACT_TO)),
                new Case("a file system mounted noexec", root -> {
                    Files.createDirectories(root);
                    return new Start(mounted("noexec", root), List.of(EXTRACT_TO + "=" + root));
                }, 3, List.of("cannot load " + jar.libraries.get(0) + " from the folder "
                        + root("a file system mounted noexec").resolve(jar.version), "noexec", "-D" + EXTRACT_TO)),
                new Case("the default folder, made here", root -> {
                    Files.createDirectories(root);
                    return new Start(List.of(), List.of("java.io.tmpdir=" + root));
                }, 0, List.of("loaded from " + root("the default folder, made here").resolve("zindle-natives-" + user))),
                new Case("the default folder, writable by others", root -> {
                    Path shared = Files.createDirectories(root.resolve("zindle-natives-" + user));
                    Files.setPosixFilePermissions(shared, PosixFilePermissions.fromString("rwxrwxrwx"));
                    return new Start(List.of(), List.of("java.io.tmpdir=" + root));
                }, 3, List.of("cannot use the folder " + root("the default folder, writable by others")
                        .resolve("zindle-natives-" + user), "other users can write to it")),
                new Case("loading from a folder that holds the libraries", root -> {
                    Files.createDirectories(root);
                    for (String library : jar.libraries) {
                        Files.write(root.resolve(library), NativesJar.bytes(jar.classifier, library));
                    }
                    // Nothing may be extracted, here or anywhere.
                    return new Start(List.of(), List.of(LOAD_FROM + "=" + root,
                            EXTRACT_TO + "=" + root.resolve("extracted")));
                }, 0, List.of("loaded from " + root("loading from a folder that holds the libraries"))),
                new Case("loading from a folder without them", root -> {
                    Files.createDirectories(root);
                    return new Start(List.of(), List.of(LOAD_FROM + "=" + root));
                }, 3, List.of(jar.libraries.get(0) + " is not in the folder "
                        + root("loading from a folder without them"))));
    }

    private static Path root(String caseName) {
        return work.resolve(caseName.replace(' ', '-').replace(",", ""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("folders")
    void eachFolderIsUsedOrRefusedWithAClearError(Case c) throws Exception {
        Path root = root(c.name);
        Start start = c.setup.prepare(root);
        if (!start.prefix.isEmpty()) {
            Assumptions.assumeTrue(canMount(), "no mount namespace here (unshare --mount --map-root-user)");
        }
        Result result = run(start.prefix, start.properties.toArray(new String[0]));
        assertEquals(c.exit, result.exit, result.output);
        for (String words : c.says) {
            assertTrue(result.output.contains(words), "expected \"" + words + "\" in: " + result.output);
        }
        if (c.exit == 0) {
            assertFalse(Files.exists(root.resolve("extracted")));
        }
        if (c.name.equals("the default folder, made here")) {
            assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(
                    root.resolve("zindle-natives-" + System.getProperty("user.name")))));
        }
    }

    // ---- running JVMs ------------------------------------------------------------

    /** A command prefix that runs the JVM with a fresh tmpfs, mounted with OPTIONS, on DIR. */
    private static List<String> mounted(String options, Path dir) {
        return List.of("unshare", "--mount", "--map-root-user", "sh", "-c",
                "mount -t tmpfs -o " + options + " zindle-test \"$0\" && exec \"$@\"", dir.toString());
    }

    private static Boolean mountable;

    private static synchronized boolean canMount() throws Exception {
        if (mountable == null) {
            Path dir = Files.createDirectories(work.resolve("mount-probe"));
            List<String> probe = new ArrayList<>(mounted("ro", dir));
            probe.add("true");
            Process p = new ProcessBuilder(probe).redirectErrorStream(true)
                    .redirectOutput(work.resolve("mount-probe.log").toFile()).start();
            mountable = p.waitFor(30, TimeUnit.SECONDS) && p.exitValue() == 0;
        }
        return mountable;
    }

    static final class Result {
        final int exit;
        final String output;

        Result(int exit, String output) {
            this.exit = exit;
            this.output = output;
        }
    }

    private static Result run(List<String> prefix, String... properties) throws Exception {
        Path log = work.resolve("run-" + (++runs) + ".log");
        Process jvm = start(prefix, log, properties);
        String output = finish(jvm, log);
        return new Result(jvm.exitValue(), output);
    }

    private static Process start(List<String> prefix, Path log, String... properties) throws IOException {
        List<String> command = new ArrayList<>(prefix);
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        command.addAll(Arrays.asList(System.getProperty("zindle.test.jvmOptions").trim().split("\\s+")));
        for (String property : properties) {
            command.add("-D" + property);
        }
        command.addAll(List.of("-cp", classPath, LoadAndUse.class.getName()));
        return new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(log.toFile()).start();
    }

    /** Waits for the JVM; its output, which must hold no JVM warning. */
    private static String finish(Process jvm, Path log) throws Exception {
        if (!jvm.waitFor(120, TimeUnit.SECONDS)) {
            jvm.destroyForcibly();
            fail("the JVM did not finish: " + Files.readString(log));
        }
        String output = Files.readString(log);
        assertFalse(JVM_WARNINGS.matcher(output).find(), output);
        return output;
    }

    private static Map<String, Object> fileKeys(Path folder) throws IOException {
        Map<String, Object> keys = new HashMap<>();
        for (String library : jar.libraries) {
            keys.put(library, Files.readAttributes(folder.resolve(library), BasicFileAttributes.class).fileKey());
        }
        return keys;
    }

    private static void deleteTree(Path tree) throws IOException {
        if (Files.exists(tree)) {
            try (Stream<Path> files = Files.walk(tree)) {
                for (Path file : (Iterable<Path>) files.sorted(Comparator.reverseOrder())::iterator) {
                    Files.delete(file);
                }
            }
        }
    }
}
