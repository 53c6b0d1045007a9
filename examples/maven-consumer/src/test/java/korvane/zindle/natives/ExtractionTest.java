// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import static java.util.Arrays.asList;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;
import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.RepeatedTest;
import org.junit.jupiter.api.RepetitionInfo;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader as separate JVMs meet it: each case starts LoadAndUse in fresh
 * JVMs (same options as the tests: -Xcheck:jni) over a folder of its own.
 */
class ExtractionTest {
    /**
     * What a JVM prints when something is wrong, in any letter case: the list
     * of tests/jvm/jvm-complaints.sh (JNI's checks, the launcher's and the VM's
     * warnings, the signal checks, a crash, an uncaught exception).
     */
    static final Pattern JVM_WARNINGS = Pattern.compile("warning:|warning in native method"
            + "|fatal error in native method|a fatal error has been detected|exception in thread|handler expected:"
            + "|handler modified", Pattern.CASE_INSENSITIVE);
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
        for (Class<?> c : asList(NativeLoader.class, LoadAndUse.class, OpaqueMemory.class)) {
            entries.add(Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString());
        }
        entries.add(jar.file.toString());
        classPath = String.join(File.pathSeparator, entries);
        work = Paths.get(System.getProperty("zindle.test.work"));
        deleteTree(work);
        Files.createDirectories(work);
    }

    @AfterAll
    static void tearDown() throws IOException {
        if (others != null) {
            deleteTree(others);
        }
    }

    // ---- two JVMs at once ------------------------------------------------------

    @RepeatedTest(value = 3, name = "round {currentRepetition}")
    void twoJvmsExtractingAtOnceBothLoadCompleteLibraries(RepetitionInfo repetition) throws Exception {
        Path root = work.resolve("at-once-" + repetition.getCurrentRepetition());
        Path natives = root.resolve("natives");
        Path folder = jar.folder(natives);
        String to = EXTRACT_TO + "=" + natives;
        for (Result result : atOnce(root, new Start(to), new Start(to))) {
            assertEquals(0, result.exit, result.output);
            assertTrue(result.output.contains("loaded from " + folder), result.output);
        }
        assertEquals(jar.sortedLibraries(), NativesJar.libraryFiles(folder), "no temporary file left");
        for (String library : jar.libraries) {
            assertEquals(jar.sha256(library), NativesJar.sha256(folder.resolve(library)), library);
        }
    }

    /** Starts the JVMs, lets them load at the same moment once all are up, and waits for them. */
    private static List<Result> atOnce(Path root, Start... starts) throws Exception {
        Path go = root.resolve("go");
        List<Process> jvms = new ArrayList<>();
        List<Path> logs = new ArrayList<>();
        List<Path> ready = new ArrayList<>();
        Files.createDirectories(root);
        for (int i = 0; i < starts.length; i++) {
            ready.add(root.resolve("ready-" + i));
            logs.add(root.resolve("jvm-" + i + ".log"));
            jvms.add(start(starts[i].with("zindle.test.ready=" + ready.get(i), "zindle.test.go=" + go), logs.get(i)));
        }
        // All are up and waiting: let them extract into the folder together.
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
        while (!ready.stream().allMatch(Files::exists)) {
            if (System.nanoTime() > deadline) {
                jvms.forEach(Process::destroyForcibly);
                fail("the JVMs did not start");
            }
            Thread.sleep(5);
        }
        Files.createFile(go);
        List<Result> results = new ArrayList<>();
        for (int i = 0; i < starts.length; i++) {
            String output = finish(jvms.get(i), logs.get(i));
            results.add(new Result(jvms.get(i).exitValue(), output));
        }
        return results;
    }

    // ---- two builds of one version ----------------------------------------------

    private static Path otherBuild;

    /**
     * The natives JAR again, its libraries with other bytes (a few after their
     * end, which the system's loader never reads) and their sums to match: a
     * rebuilt snapshot of the same version and classifier.
     */
    private static synchronized Path otherBuild() throws IOException {
        if (otherBuild == null) {
            Path copy = work.resolve("other-build.jar");
            String base = "META-INF/native/" + jar.classifier + "/";
            Map<String, byte[]> libraries = new HashMap<>();
            for (String library : jar.libraries) {
                byte[] bytes = NativesJar.bytes(jar.classifier, library);
                byte[] other = Arrays.copyOf(bytes, bytes.length + 16);
                System.arraycopy("another build\n".getBytes(StandardCharsets.US_ASCII), 0, other, bytes.length, 14);
                libraries.put(base + library, other);
                libraries.put(base + library + ".sha256",
                        (NativesJar.sha256(other) + "  " + library + "\n").getBytes(StandardCharsets.US_ASCII));
            }
            try (ZipFile in = new ZipFile(jar.file.toFile());
                    ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(copy))) {
                for (ZipEntry entry : Collections.list(in.entries())) {
                    out.putNextEntry(new ZipEntry(entry.getName()));
                    try (InputStream bytes = in.getInputStream(entry)) {
                        out.write(libraries.containsKey(entry.getName()) ? libraries.get(entry.getName())
                                : NativesJar.readAll(bytes));
                    }
                    out.closeEntry();
                }
            }
            otherBuild = copy;
        }
        return otherBuild;
    }

    /** A start with the natives JAR given instead of the one on the test's class path. */
    private static Start withJar(Path jarFile, String... properties) {
        List<String> entries = new ArrayList<>(Arrays.asList(classPath.split(File.pathSeparator)));
        entries.set(entries.indexOf(jar.file.toString()), jarFile.toString());
        Start start = new Start(properties).classPath(String.join(File.pathSeparator, entries));
        return Files.exists(Paths.get("/proc/self/maps")) ? start.with("zindle.test.maps=true") : start;
    }

    /**
     * The JVM loaded the bytes of its own JAR: from the folder of that build,
     * which holds them, and what it mapped is that folder's files, not ones
     * replaced since.
     */
    private static void loadedItsOwnBytes(Result result, Path jarFile, Path root) throws IOException {
        assertEquals(0, result.exit, result.output);
        Path folder = jar.folder(root, jarFile);
        assertTrue(result.output.contains("loaded from " + folder + System.lineSeparator()), result.output);
        Map<String, String> sums = jar.sums(jarFile);
        for (String library : jar.libraries) {
            assertEquals(sums.get(library), NativesJar.sha256(folder.resolve(library)), library);
        }
        for (String line : result.output.split("\\R")) {
            if (line.startsWith("mapped: ")) {
                String file = line.substring("mapped: ".length());
                assertTrue(file.startsWith(folder + "/") && !file.endsWith("(deleted)"), result.output);
            }
        }
    }

    @Test
    void twoBuildsOfOneVersionOneAfterTheOtherEachLoadTheirOwnBytes() throws Exception {
        Path root = work.resolve("two-builds-in-turn");
        String to = EXTRACT_TO + "=" + root;
        loadedItsOwnBytes(run(withJar(jar.file, to)), jar.file, root);
        Map<String, Object> first = fileKeys(jar.folder(root));
        loadedItsOwnBytes(run(withJar(otherBuild(), to)), otherBuild(), root);
        loadedItsOwnBytes(run(withJar(jar.file, to)), jar.file, root);
        assertEquals(first, fileKeys(jar.folder(root)), "the first build's files were written again");
        assertNotEquals(jar.folder(root), jar.folder(root, otherBuild()));
    }

    @RepeatedTest(value = 3, name = "round {currentRepetition}")
    void twoBuildsOfOneVersionAtOnceEachLoadTheirOwnBytes(RepetitionInfo repetition) throws Exception {
        Path root = work.resolve("two-builds-at-once-" + repetition.getCurrentRepetition());
        Path natives = root.resolve("natives");
        List<Path> jars = asList(jar.file, otherBuild());
        List<Result> results = atOnce(root, withJar(jars.get(0), EXTRACT_TO + "=" + natives),
                withJar(jars.get(1), EXTRACT_TO + "=" + natives));
        for (int i = 0; i < 2; i++) {
            loadedItsOwnBytes(results.get(i), jars.get(i), natives);
        }
    }

    // ---- a damaged JAR, a JAR whose sums are not its libraries' --------------------

    /**
     * The natives JAR with the core module stored uncompressed and one of its
     * bytes flipped in the file: the JDK reads such an entry back without an
     * error (JarFile does not check CRCs), so the loader checks each entry's
     * bytes against its CRC-32 and refuses the JAR before anything is written.
     */
    @Test
    void aDamagedEntryOfTheJarIsRefusedByItsCrcAndNothingIsWritten() throws Exception {
        Path root = work.resolve("damaged-entry");
        Path damaged = damagedJar(root);
        String entry = "META-INF/native/" + jar.classifier + "/" + jar.libraries.get(1);
        // Undamaged, the stored entry passes.
        Path natives = root.resolve("natives");
        Result intact = run(withJar(root.resolve("stored.jar"), EXTRACT_TO + "=" + natives));
        assertEquals(0, intact.exit, intact.output);
        Path elsewhere = root.resolve("elsewhere");
        Result result = run(withJar(damaged, EXTRACT_TO + "=" + elsewhere));
        assertEquals(3, result.exit, result.output);
        for (String words : asList("cannot read " + entry + " from the natives JAR " + damaged,
                "the entry is damaged", "CRC-32", "download or build it again")) {
            assertTrue(result.output.contains(words), "expected \"" + words + "\" in: " + result.output);
        }
        assertFalse(Files.exists(elsewhere), "nothing is made before every entry is read and checked");
    }

    /**
     * In root: stored.jar, the natives JAR with the core module stored, and
     * damaged.jar, the same with one of the core module's bytes flipped;
     * returns damaged.jar.
     */
    private static Path damagedJar(Path root) throws IOException {
        Files.createDirectories(root);
        String core = jar.libraries.get(1);
        Path stored = root.resolve("stored.jar");
        NativesJar.rewrite(jar.file, stored, Collections.emptyMap(), "META-INF/native/" + jar.classifier + "/" + core);
        byte[] bytes = Files.readAllBytes(stored);
        byte[] library = NativesJar.bytes(jar.classifier, core);
        int at = NativesJar.indexOf(bytes, library);
        assertTrue(at > 0, "the stored entry's bytes lie in the JAR");
        bytes[at + library.length / 2] ^= 0x10;
        Path damaged = root.resolve("damaged.jar");
        Files.write(damaged, bytes);
        return damaged;
    }

    /**
     * A JAR whose core module is not the one its sums name (a mistaken
     * build): the folder those sums name must never hold its bytes. Refused
     * when it would be written, into an empty folder or into one that holds
     * the real build, which is left as it was.
     */
    @Test
    void aJarWhoseSumsAreNotItsLibrariesIsRefusedAndTheirFolderKeepsItsBytes() throws Exception {
        Path root = work.resolve("sums-not-its-own");
        Files.createDirectories(root);
        String core = jar.libraries.get(1);
        byte[] library = NativesJar.bytes(jar.classifier, core);
        byte[] other = Arrays.copyOf(library, library.length + 16);
        Path mistaken = root.resolve("mistaken.jar");
        NativesJar.rewrite(jar.file, mistaken,
                Collections.singletonMap("META-INF/native/" + jar.classifier + "/" + core, other), null);
        List<String> says = asList(core + " in the natives JAR does not match its SHA-256 " + jar.sha256(core),
                "download or build it again");

        Path empty = root.resolve("empty");
        Result first = run(withJar(mistaken, EXTRACT_TO + "=" + empty));
        assertEquals(3, first.exit, first.output);
        for (String words : says) {
            assertTrue(first.output.contains(words), "expected \"" + words + "\" in: " + first.output);
        }
        assertFalse(Files.exists(jar.folder(empty).resolve(core)), core + " was written");

        Path filled = root.resolve("filled");
        assertEquals(0, run(withJar(jar.file, EXTRACT_TO + "=" + filled)).exit);
        Map<String, Object> before = fileKeys(jar.folder(filled));
        Result second = run(withJar(mistaken, EXTRACT_TO + "=" + filled));
        assertEquals(3, second.exit, second.output);
        assertTrue(second.output.contains(says.get(0)), second.output);
        assertEquals(before, fileKeys(jar.folder(filled)), "the real build's files were replaced");
        for (String name : jar.libraries) {
            assertEquals(jar.sha256(name), NativesJar.sha256(jar.folder(filled).resolve(name)), name);
        }
    }

    /**
     * What the loader starts, from a JVM's log of the classes it loads up to
     * the first managed class (loaded by the core module's load hook, with
     * the fixtures' own code, which may concatenate): not the
     * security providers (MessageDigest, SecureRandom: the names of
     * temporary files), not invokedynamic string concatenation. A check of
     * what runs, not of how fast: the benchmark (bench/startup.sh) times it.
     */
    @Test
    void theLoaderStartsNoSecurityProviderAndNoStringConcatenationBootstrap() throws Exception {
        Path root = work.resolve("classes-loaded");
        Files.createDirectories(root);
        // The usual folder not private: a folder of the JVM's own, named from /dev/urandom.
        Path notPrivate = Files.createDirectories(root.resolve("tmp").resolve("zindle-natives-"
                + System.getProperty("user.name")));
        Files.setPosixFilePermissions(notPrivate, PosixFilePermissions.fromString("rwxrwxrwx"));
        for (String state : asList("cold", "warm", "own folder")) {
            Path log = root.resolve(state.replace(' ', '-') + ".log");
            Start start = state.equals("own folder") ? new Start("java.io.tmpdir=" + root.resolve("tmp"))
                    : new Start(EXTRACT_TO + "=" + root.resolve("natives"));
            // JDK 8 has no -Xlog: its -verbose:class prints "[Loaded NAME from ...]" with the output.
            boolean jdk8 = NativesJar.javaFeature() == 8;
            start.options.add(jdk8 ? "-verbose:class" : "-Xlog:class+load=info:file=" + log);
            Result result = run(start);
            assertEquals(0, result.exit, result.output);
            List<String> lines = jdk8 ? asList(result.output.split("\n")) : Files.readAllLines(log);
            int loader = -1;
            int hook = -1;
            for (int i = 0; i < lines.size(); i++) {
                if (loader < 0 && lines.get(i).contains(" korvane.zindle.natives.NativeLoader ")) {
                    loader = i;
                }
                if (loader >= 0 && hook < 0 && lines.get(i).contains(" korvane.zindle.")
                        && !lines.get(i).contains(" korvane.zindle.natives.")) {
                    hook = i;
                }
            }
            assertTrue(loader >= 0 && hook > loader, state + ": " + String.join("\n", lines));
            for (String line : lines.subList(loader, hook)) {
                for (String started : asList(" java.security.MessageDigest ", " java.security.SecureRandom ",
                        " java.lang.invoke.StringConcatFactory ")) {
                    assertFalse(line.contains(started), state + ": the loader started " + line);
                }
            }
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
        Path folder = jar.folder(root);
        assertEquals(0, run(Collections.emptyList(), EXTRACT_TO + "=" + root).exit);
        String core = jar.libraries.get(1);
        damage.apply(folder.resolve(core));
        // A second name for the damaged file keeps its inode in use, so the
        // file system cannot hand the same number to a replacement.
        Path held = work.resolve("held-" + damage);
        Files.createLink(held, folder.resolve(core));
        Map<String, Object> before = fileKeys(folder);

        Result second = run(Collections.emptyList(), EXTRACT_TO + "=" + root);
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
        final Check after;
        /** What the output must not hold. */
        List<String> never = Collections.emptyList();

        Case(String name, Setup setup, int exit, List<String> says) {
            this(name, setup, exit, says, root -> { });
        }

        Case(String name, Setup setup, int exit, List<String> says, Check after) {
            this.name = name;
            this.setup = setup;
            this.exit = exit;
            this.says = says;
            this.after = after;
        }

        Case never(String... words) {
            never = asList(words);
            return this;
        }

        @Override
        public String toString() {
            return name;
        }
    }

    /** Prepares the case's folder; returns the JVM to start. */
    interface Setup {
        Start prepare(Path root) throws Exception;
    }

    /** What must hold of the case's folder once its JVM has ended. */
    interface Check {
        void check(Path root) throws Exception;
    }

    /** A JVM to start: command prefix, JVM options, -D properties, class path, locale. */
    static final class Start {
        final List<String> prefix = new ArrayList<>();
        final List<String> options = new ArrayList<>();
        final List<String> properties = new ArrayList<>();
        String classPath = ExtractionTest.classPath;
        /** The java command; null: the test's own JDK's. */
        String java;
        /** The JVM's working folder; null: the test's. */
        Path directory;
        /** With no locale: file names are ASCII to the JVM. */
        boolean cLocale;
        /** The test JVMs' options that this one goes without. */
        final List<String> dropped = new ArrayList<>();
        /** An executable JAR to run with -jar, instead of LoadAndUse from the class path. */
        Path executableJar;

        Start(String... properties) {
            this.properties.addAll(Arrays.asList(properties));
        }

        Start with(String... more) {
            properties.addAll(Arrays.asList(more));
            return this;
        }

        Start prefix(List<String> words) {
            prefix.addAll(words);
            return this;
        }

        Start classPath(String path) {
            classPath = path;
            return this;
        }

        Start cLocale() {
            cLocale = true;
            return this;
        }

        Start option(String... words) {
            options.addAll(Arrays.asList(words));
            return this;
        }

        Start without(String option) {
            dropped.add(option);
            return this;
        }

        Start executableJar(Path file) {
            executableJar = file;
            return this;
        }

        /**
         * Runs the JVM as UID (and its group), with no groups and no passwd
         * entry: user.name is "?". It runs the copies of the JDK and the class
         * path in the folder that other uids can reach: the clone may sit in a
         * folder that only its owner may enter (a home folder, 0700).
         */
        Start asUid(int uid) throws Exception {
            prefix(asList("setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"));
            options.add("-XX:-UsePerfData"); // no /tmp/hsperfdata_? left behind
            java = othersJava().toString();
            classPath = othersClassPath(classPath);
            directory = others();
            return this;
        }
    }

    static Stream<Case> folders() throws Exception {
        String user = System.getProperty("user.name");
        return Stream.of(
                new Case("a file where the folder should be", root -> {
                    Files.createDirectories(root);
                    Files.write(root.resolve("natives"), new byte[0]);
                    return new Start(EXTRACT_TO + "=" + root.resolve("natives"));
                }, 3, asList("cannot use the folder ", "natives", "-D" + EXTRACT_TO + "=DIR", "-D" + LOAD_FROM)),
                new Case("a read-only file system", root -> {
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root).prefix(mounted("ro", root));
                }, 3, asList("cannot use the folder " + root("a read-only file system"),
                        "cannot create a file in it", "Read-only file system", "-D" + EXTRACT_TO)),
                new Case("a file system mounted noexec", root -> {
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root).prefix(mounted("noexec,mode=700", root));
                }, 3, asList("cannot load " + jar.libraries.get(0) + " from the folder "
                        + root("a file system mounted noexec").resolve(jar.version), "noexec", "-D" + EXTRACT_TO)),
                new Case("the default folder, made here", root -> {
                    Files.createDirectories(root);
                    return new Start("java.io.tmpdir=" + root);
                }, 0, asList("loaded from " + jar.folder(root("the default folder, made here")
                        .resolve("zindle-natives-" + user))),
                        root -> assertPrivate(root.resolve("zindle-natives-" + user), user)),
                new Case("the default folder, for a user.name of ?", root -> {
                    Files.createDirectories(root);
                    return new Start("java.io.tmpdir=" + root, "user.name=?");
                }, 0, asList("loaded from " + jar.folder(root("the default folder, for a user.name of ?")
                        .resolve("zindle-natives-?")))),
                // Who this user is comes from the files it makes, not from its name.
                new Case("the default folder, for a user.name naming another user", root -> {
                    Files.createDirectories(root);
                    return new Start("java.io.tmpdir=" + root, "user.name=daemon");
                }, 0, asList("loaded from " + jar.folder(root("the default folder, for a user.name naming another"
                        + " user").resolve("zindle-natives-daemon")))),
                // The usual folder is not private: a folder of the JVM's own instead, removed once loaded.
                new Case("the default folder, writable by others", root -> {
                    Path shared = Files.createDirectories(root.resolve("zindle-natives-" + user));
                    Files.setPosixFilePermissions(shared, PosixFilePermissions.fromString("rwxrwxrwx"));
                    // The reason, logged at FINE.
                    Path logging = Files.write(root.resolve("logging.properties"), String.join("\n",
                            "handlers=java.util.logging.ConsoleHandler", "java.util.logging.ConsoleHandler.level=FINE",
                            NativeLoader.class.getName() + ".level=FINE", "").getBytes(StandardCharsets.UTF_8));
                    return new Start("java.io.tmpdir=" + root, "java.util.logging.config.file=" + logging);
                }, 0, asList("loaded from " + root("the default folder, writable by others")
                        .resolve("zindle-natives-" + user + "-"), "FINE: zindle: cannot use the folder "
                        + root("the default folder, writable by others").resolve("zindle-natives-" + user)
                        + " for native libraries: other users can write to it",
                        "; extracted into a private folder of this process's own instead, "
                        + root("the default folder, writable by others").resolve("zindle-natives-" + user + "-")),
                        root -> ownFolderRemoved(root, "zindle-natives-" + user)),
                new Case("the default folder in /tmp, root's and sticky", root -> {
                    return new Start("java.io.tmpdir=/tmp", "user.name=" + TMP_USER);
                }, 0, asList("loaded from " + jar.folder(Paths.get("/tmp", "zindle-natives-" + TMP_USER))),
                        root -> deleteTree(Paths.get("/tmp", "zindle-natives-" + TMP_USER))),
                // Above the root: folders in which another user could swap it.
                new Case("a folder above the root that others may write to", root -> {
                    Path open = Files.createDirectories(root.resolve("open"));
                    Files.setPosixFilePermissions(open, PosixFilePermissions.fromString("rwxrwxr-x"));
                    return new Start(EXTRACT_TO + "=" + open.resolve("natives"));
                }, 3, asList("cannot use the folder " + root("a folder above the root that others may write to")
                        .resolve("open") + " for native libraries: other users can write to it (mode 775), and it is"
                        + " not sticky", "-D" + EXTRACT_TO + "=DIR"),
                        root -> assertFalse(Files.exists(root.resolve("open").resolve("natives").resolve(jar.version)))),
                new Case("a sticky folder above the root, of another uid's", root -> {
                    assumeOtherUids();
                    Path sticky = Files.createDirectories(root.resolve("sticky"));
                    command("chmod", "1777", sticky.toString());
                    chownTree(sticky, otherUid());
                    return new Start(EXTRACT_TO + "=" + sticky.resolve("natives"));
                }, 3, asList("cannot use the folder " + root("a sticky folder above the root, of another uid's")
                        .resolve("sticky") + " for native libraries: it belongs to ", ", neither root nor this user")),
                new Case("a file in the way of the root's parent", root -> {
                    Files.createDirectories(root);
                    Files.write(root.resolve("blocker"), new byte[0]);
                    return new Start(EXTRACT_TO + "=" + root.resolve("blocker").resolve("a").resolve("natives"));
                }, 3, asList("cannot use the folder " + root("a file in the way of the root's parent").resolve("blocker")
                        + " for native libraries: it is not a folder")),
                new Case("a folder given to extract into, writable by others", root -> {
                    Files.createDirectories(root);
                    Files.setPosixFilePermissions(root, PosixFilePermissions.fromString("rwxrwxrwx"));
                    return new Start(EXTRACT_TO + "=" + root);
                }, 3, asList("cannot use the folder " + root("a folder given to extract into, writable by others")
                        + " for native libraries: other users can write to it", "-D" + EXTRACT_TO + "=DIR")),
                new Case("a folder under the root writable by others", root -> {
                    Path version = Files.createDirectories(root.resolve(jar.version));
                    Files.setPosixFilePermissions(version, PosixFilePermissions.fromString("rwxrwxrwx"));
                    return new Start(EXTRACT_TO + "=" + root);
                }, 3, asList("cannot use the folder " + root("a folder under the root writable by others")
                        .resolve(jar.version) + " for native libraries: other users can write to it")),
                new Case("a symbolic link on the way to the libraries", root -> {
                    Path elsewhere = Files.createDirectories(root.resolve("elsewhere"));
                    Files.createDirectories(root.resolve("natives").resolve(jar.version));
                    Files.createSymbolicLink(root.resolve("natives").resolve(jar.version).resolve(jar.classifier),
                            elsewhere);
                    return new Start(EXTRACT_TO + "=" + root.resolve("natives"));
                }, 3, asList("cannot use the folder " + root("a symbolic link on the way to the libraries")
                        .resolve("natives").resolve(jar.version).resolve(jar.classifier), "it is a link")),
                new Case("a folder to extract into, named in letters the C locale has not", root -> {
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root.resolve("x\u00e9")).cLocale();
                }, 3, asList("cannot use the folder ", "its name is no file name here", "-D" + EXTRACT_TO + "=DIR")),
                new Case("a folder to load from, named in letters the C locale has not", root -> {
                    Files.createDirectories(root);
                    return new Start(LOAD_FROM + "=" + root.resolve("x\u00e9")).cLocale();
                }, 3, asList("cannot use the folder ", "its name is no file name here", "-D" + LOAD_FROM + "=DIR")),
                new Case("a class path without IntRef", root -> {
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root).classPath(withoutIntRef());
                }, 3, asList("cannot load " + jar.libraries.get(1) + " from the folder ",
                        "cause: java.lang.ClassNotFoundException", "IntRef")),
                new Case("loading from a folder that holds the libraries", root -> {
                    Files.createDirectories(root);
                    for (String library : jar.libraries) {
                        Files.write(root.resolve(library), NativesJar.bytes(jar.classifier, library));
                    }
                    // Nothing may be extracted, here or anywhere.
                    return new Start(LOAD_FROM + "=" + root, EXTRACT_TO + "=" + root.resolve("extracted"));
                }, 0, asList("loaded from " + root("loading from a folder that holds the libraries")),
                        root -> assertFalse(Files.exists(root.resolve("extracted")))),
                new Case("loading from a folder without them", root -> {
                    Files.createDirectories(root);
                    return new Start(LOAD_FROM + "=" + root);
                }, 3, asList(jar.libraries.get(0) + " is not in the folder "
                        + root("loading from a folder without them"), "put the libraries there")).never(EXTRACT_TO),
                new Case("loading from a folder whose library is of another word size (ELF class)", root -> {
                    Files.createDirectories(root);
                    Files.write(root.resolve(jar.libraries.get(0)), elf32());
                    return new Start(LOAD_FROM + "=" + root);
                }, 3, asList("cannot load " + jar.libraries.get(0), "wrong ELF class",
                        "It is not a library for this JVM")).never("noexec", EXTRACT_TO),

                // Two users, the victim's JVM with a uid that has no name, the
                // other's folders prepared in a shared folder like /tmp.
                // Another uid made the usual folder first: the victim still starts, from a folder of its own.
                new Case("another uid's default folder, open under it, for a uid without a name", root -> {
                    Path tmp = shared(root);
                    Path theirs = tmp.resolve("zindle-natives-?");
                    // Both the folder of a version and platform and the one of this build, open to all.
                    Files.createDirectories(jar.folder(theirs));
                    Files.setPosixFilePermissions(jar.folder(theirs), PosixFilePermissions.fromString("rwxrwxrwx"));
                    Files.setPosixFilePermissions(jar.folder(theirs).getParent(),
                            PosixFilePermissions.fromString("rwxrwxrwx"));
                    chownTree(theirs, otherUid());
                    return new Start("java.io.tmpdir=" + tmp).asUid(uidWithoutName());
                }, 0, asList("loaded from " + sharedTmp("another uid's default folder, open under it, for a uid"
                        + " without a name").resolve("zindle-natives-?-")), root -> {
                            ownFolderRemoved(shared(root), "zindle-natives-?");
                            assertTrue(Files.isDirectory(jar.folder(shared(root).resolve("zindle-natives-?"))));
                        }),
                new Case("another uid's link as the default folder, for a uid without a name", root -> {
                    Path tmp = shared(root);
                    Path theirs = Files.createDirectories(tmp.resolve("theirs"));
                    chownTree(theirs, otherUid());
                    command("setpriv", "--reuid=" + otherUid(), "--regid=" + otherUid(), "--clear-groups",
                            "ln", "-s", theirs.toString(), tmp.resolve("zindle-natives-?").toString());
                    return new Start("java.io.tmpdir=" + tmp).asUid(uidWithoutName());
                }, 0, asList("loaded from " + sharedTmp("another uid's link as the default folder, for a uid without"
                        + " a name").resolve("zindle-natives-?-")), root -> {
                            ownFolderRemoved(shared(root), "zindle-natives-?");
                            assertTrue(Files.isSymbolicLink(shared(root).resolve("zindle-natives-?")));
                            assertEquals(Collections.emptyList(), NativesJar.libraryFiles(shared(root).resolve("theirs")));
                        }),
                new Case("another uid's default folder, closed to others, for this user", root -> {
                    Path tmp = shared(root);
                    Path theirs = Files.createDirectories(tmp.resolve("zindle-natives-" + user));
                    chownTree(theirs, otherUid());
                    return new Start("java.io.tmpdir=" + tmp);
                }, 0, asList("loaded from " + sharedTmp("another uid's default folder, closed to others, for this"
                        + " user").resolve("zindle-natives-" + user + "-")),
                        root -> ownFolderRemoved(shared(root), "zindle-natives-" + user)),
                new Case("another uid's folder given to extract into, closed to others", root -> {
                    Path theirs = Files.createDirectories(shared(root).resolve("theirs"));
                    chownTree(theirs, otherUid());
                    return new Start(EXTRACT_TO + "=" + theirs).asUid(uidWithoutName());
                }, 3, asList("cannot use the folder " + sharedTmp("another uid's folder given to extract into, closed"
                        + " to others").resolve("theirs") + " for native libraries: cannot create a file in it, which"
                        + " belongs to ")),
                new Case("another uid's folder given to extract into", root -> {
                    Path theirs = shared(root).resolve("theirs");
                    Files.createDirectories(theirs);
                    Files.setPosixFilePermissions(theirs, PosixFilePermissions.fromString("rwxrwxrwx"));
                    chownTree(theirs, otherUid());
                    return new Start(EXTRACT_TO + "=" + theirs).asUid(uidWithoutName());
                }, 3, asList("cannot use the folder " + sharedTmp("another uid's folder given to extract into")
                        .resolve("theirs") + " for native libraries: it belongs to ")),
                new Case("the default folder of a uid without a name, made here", root -> {
                    return new Start("java.io.tmpdir=" + shared(root)).asUid(uidWithoutName());
                }, 0, asList("loaded from " + jar.folder(sharedTmp("the default folder of a uid without a name, made here")
                        .resolve("zindle-natives-?"))),
                        root -> assertPrivate(shared(root).resolve("zindle-natives-?"),
                                String.valueOf(uidWithoutName()))));
    }

    /** A user.name for a folder of the test's own in /tmp. */
    private static final String TMP_USER = "zindle-test-" + NativesJar.processId();

    /**
     * The JVM extracted into a folder of its own beside the usual one
     * (PREFIX-, 32 hex digits) and removed it once it had loaded them.
     */
    private static void ownFolderRemoved(Path tmp, String prefix) throws IOException {
        try (Stream<Path> entries = Files.list(tmp)) {
            List<String> left = entries.map(p -> p.getFileName().toString())
                    .filter(name -> name.startsWith(prefix + "-")).collect(java.util.stream.Collectors.toList());
            assertEquals(Collections.emptyList(), left, "folders of a JVM's own left in " + tmp);
        }
    }

    private static Path root(String caseName) {
        return work.resolve(caseName.replace(' ', '-').replace(",", "").replace("'", "").replace("?", "Q"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource({"folders", "packagings"})
    void eachFolderIsUsedOrRefusedWithAClearError(Case c) throws Exception {
        Path root = root(c.name);
        Start start = c.setup.prepare(root);
        if (!start.prefix.isEmpty() && start.prefix.get(0).equals("unshare")) {
            Assumptions.assumeTrue(canMount(), "no mount namespace here (unshare --mount --map-root-user)");
        }
        Result result = run(start);
        assertEquals(c.exit, result.exit, result.output);
        for (String words : c.says) {
            assertTrue(result.output.contains(words), "expected \"" + words + "\" in: " + result.output);
        }
        for (String words : c.never) {
            assertFalse(result.output.contains(words), "did not expect \"" + words + "\" in: " + result.output);
        }
        c.after.check(root);
    }

    /**
     * The natives packed as applications pack them (a Spring Boot executable
     * JAR, the module path), a JVM that denies native access, and natives
     * JARs whose descriptor is not as built.
     */
    static Stream<Case> packagings() throws Exception {
        String base = "META-INF/native/" + jar.classifier + "/";
        String descriptor = base + "zindle-natives.properties";
        String module = NativeLoader.moduleName(jar.classifier);
        return Stream.of(
                new Case("a Spring Boot executable JAR holding the natives JAR", root -> {
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root.resolve("natives"))
                            .executableJar(SpringBootJar.write(root.resolve("app.jar"), classFolders(), jar.file));
                }, 0, asList("loaded from " + jar.folder(root("a Spring Boot executable JAR holding the natives JAR")
                        .resolve("natives")))),
                new Case("a Spring Boot executable JAR whose natives JAR has a damaged entry", root -> {
                    Path damaged = damagedJar(root);
                    return new Start(EXTRACT_TO + "=" + root.resolve("natives"))
                            .executableJar(SpringBootJar.write(root.resolve("app.jar"), classFolders(), damaged));
                }, 3, asList("cannot read " + base + jar.libraries.get(1) + " from the natives JAR ",
                        "the entry is damaged", "download or build it again"),
                        root -> assertFalse(Files.exists(root.resolve("natives")), "something was extracted")),
                new Case("the natives JAR on the module path, not resolved", root -> {
                    Assumptions.assumeTrue(NativesJar.javaFeature() >= 9, "the module path is Java 9's: not applicable to JDK 8");
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root).classPath(withoutNatives())
                            .option("--module-path", jar.file.toString());
                }, 0, asList("loaded from " + jar.folder(root("the natives JAR on the module path, not resolved")))),
                new Case("the natives JAR in a folder of the module path, not resolved", root -> {
                    Assumptions.assumeTrue(NativesJar.javaFeature() >= 9, "the module path is Java 9's: not applicable to JDK 8");
                    Path modules = Files.createDirectories(root.resolve("modules"));
                    Files.copy(jar.file, modules.resolve(jar.file.getFileName()));
                    return new Start(EXTRACT_TO + "=" + root.resolve("natives")).classPath(withoutNatives())
                            .option("--module-path", modules.toString());
                }, 0, asList("loaded from " + jar.folder(root("the natives JAR in a folder of the module path,"
                        + " not resolved").resolve("natives")))),
                new Case("the natives JAR on the module path, resolved with --add-modules", root -> {
                    Assumptions.assumeTrue(NativesJar.javaFeature() >= 9, "the module path is Java 9's: not applicable to JDK 8");
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root).classPath(withoutNatives())
                            .option("--module-path", jar.file.toString(), "--add-modules", module);
                }, 0, asList("loaded from " + jar.folder(root("the natives JAR on the module path, resolved with"
                        + " --add-modules")))),
                new Case("no natives JAR on the class path or the module path", root -> {
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root).classPath(withoutNatives());
                }, 3, asList("no natives for " + jar.classifier, "--add-modules " + module, "-D" + LOAD_FROM)),
                new Case("native access denied (JDK 24 and later)", root -> {
                    Assumptions.assumeTrue(NativesJar.javaFeature() >= 24,
                            "--illegal-native-access is an option of JDK 24 and later");
                    Files.createDirectories(root);
                    return new Start(EXTRACT_TO + "=" + root).without("--enable-native-access=ALL-UNNAMED")
                            .option("--illegal-native-access=deny");
                }, 3, asList("cannot load " + jar.libraries.get(0), "IllegalCallerException",
                        "native access is not enabled", "--enable-native-access=ALL-UNNAMED",
                        "Enable-Native-Access: ALL-UNNAMED")).never("load hook"),
                new Case("a descriptor with a malformed Unicode escape", root -> {
                    Path faulty = descriptorJar(root, "\\u00zz\n", Collections.emptyMap());
                    return withJar(faulty, EXTRACT_TO + "=" + root.resolve("natives"));
                }, 3, asList("cannot read " + descriptor + " from the natives JAR ", "IllegalArgumentException",
                        "download or build it again")),
                new Case("a descriptor that names a library in the folder above", root -> {
                    String escaped = "../escaped.so.0";
                    byte[] bytes = NativesJar.bytes(jar.classifier, jar.libraries.get(0));
                    Path faulty = descriptorJar(root, "", NativesJar.mapOf(base + escaped, bytes, base + escaped + ".sha256",
                            (NativesJar.sha256(bytes) + "  escaped.so.0\n").getBytes(StandardCharsets.US_ASCII)),
                            escaped);
                    return withJar(faulty, EXTRACT_TO + "=" + root.resolve("natives"));
                }, 3, asList(descriptor + " in the natives JAR ", "names the library \"../escaped.so.0\"",
                        "download or build it again"), root -> {
                            Path natives = root.resolve("natives").resolve(jar.version).resolve(jar.classifier);
                            assertFalse(Files.exists(natives.resolve("escaped.so.0")), "written outside its folder");
                        }));
    }

    /**
     * In root, faulty.jar: the natives JAR with {@code line} added to its
     * descriptor, {@code libraries} appended to the descriptor's list, and
     * the entries of {@code added}.
     */
    private static Path descriptorJar(Path root, String line, Map<String, byte[]> added, String... libraries)
            throws IOException {
        Files.createDirectories(root);
        String name = "META-INF/native/" + jar.classifier + "/zindle-natives.properties";
        StringBuilder text = new StringBuilder();
        try (ZipFile zip = new ZipFile(jar.file.toFile()); InputStream in = zip.getInputStream(zip.getEntry(name))) {
            for (String each : new String(NativesJar.readAll(in), StandardCharsets.ISO_8859_1).split("\n")) {
                text.append(each).append(each.startsWith("libraries=") && libraries.length > 0
                        ? " " + String.join(" ", libraries) : "").append('\n');
            }
        }
        text.append(line);
        Map<String, byte[]> replaced = new HashMap<>(added);
        replaced.put(name, text.toString().getBytes(StandardCharsets.ISO_8859_1));
        Path faulty = root.resolve("faulty.jar");
        NativesJar.rewrite(jar.file, faulty, replaced, null);
        return faulty;
    }

    /** The test's class path without the natives JAR. */
    private static String withoutNatives() {
        List<String> entries = new ArrayList<>(Arrays.asList(classPath.split(File.pathSeparator)));
        entries.remove(jar.file.toString());
        return String.join(File.pathSeparator, entries);
    }

    /** The folders of the loader's, LoadAndUse's and the fixtures' classes. */
    private static List<Path> classFolders() {
        List<Path> folders = new ArrayList<>();
        for (String entry : withoutNatives().split(File.pathSeparator)) {
            folders.add(Paths.get(entry));
        }
        return folders;
    }

    /**
     * The start of a 32-bit x86 shared object: an ELF header that the
     * system's loader refuses in a 64-bit process for its class. HotSpot
     * reads a library's program headers as its own (64-bit) ones before
     * the load, for a PT_GNU_STACK that keeps the stack not executable, and
     * warns when there is none: read so, these bytes declare one.
     */
    private static byte[] elf32() {
        java.nio.ByteBuffer header = java.nio.ByteBuffer.allocate(512).order(java.nio.ByteOrder.LITTLE_ENDIAN);
        header.put(new byte[] {0x7f, 'E', 'L', 'F', 1, 1, 1});
        header.putShort(16, (short) 3); // ET_DYN
        header.putShort(18, (short) 3); // EM_386
        header.putInt(20, 1); // EV_CURRENT
        // As a 64-bit header: e_phoff, e_phentsize, e_phnum; the program header at 64.
        header.putLong(32, 64);
        header.putShort(54, (short) 56);
        header.putShort(56, (short) 1);
        header.putInt(64, 0x6474e551); // PT_GNU_STACK
        header.putInt(68, 6); // PF_R | PF_W
        return header.array();
    }

    /** The loader made the folder for OWNER alone. */
    private static void assertPrivate(Path folder, String owner) throws IOException {
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(folder)));
        assertEquals(owner, Files.getOwner(folder).getName());
    }

    /** The fixtures without korvane.zindle.IntRef, then the loader and the natives JAR. */
    private static String withoutIntRef() throws Exception {
        Path fixtures = Paths.get(OpaqueMemory.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        Path copy = work.resolve("without-IntRef");
        if (!Files.exists(copy)) {
            try (Stream<Path> files = Files.walk(fixtures)) {
                for (Path file : (Iterable<Path>) files::iterator) {
                    Path to = copy.resolve(fixtures.relativize(file).toString());
                    if (Files.isDirectory(file)) {
                        Files.createDirectories(to);
                    } else if (!file.getFileName().toString().matches("IntRef(\\$.*)?\\.class")) {
                        Files.copy(file, to);
                    }
                }
            }
        }
        return String.join(File.pathSeparator, Paths.get(NativeLoader.class.getProtectionDomain().getCodeSource()
                .getLocation().toURI()).toString(), copy.toString(), jar.file.toString());
    }

    // ---- other uids --------------------------------------------------------------

    private static Integer uidWithoutName;
    private static Integer otherUid;

    /** Skips the case unless JVMs can be started as other uids here. */
    private static void assumeOtherUids() {
        Assumptions.assumeTrue("root".equals(System.getProperty("user.name")),
                "not root: JVMs of other uids cannot be started here");
        Assumptions.assumeTrue(Files.isExecutable(Paths.get("/usr/bin/setpriv")), "no /usr/bin/setpriv");
    }

    /**
     * The case's folder like /tmp, open to all and sticky, in the folder that
     * other uids can reach (a case's own folder under work may not be).
     */
    private static Path shared(Path root) throws Exception {
        assumeOtherUids();
        Path tmp = others().resolve("cases").resolve(root.getFileName().toString()).resolve("tmp");
        if (!Files.isDirectory(tmp)) {
            Files.createDirectories(tmp);
            for (Path folder = tmp.getParent(); !folder.equals(others()); folder = folder.getParent()) {
                Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxr-xr-x"));
            }
            command("chmod", "1777", tmp.toString());
        }
        return tmp;
    }

    /** Where the case of that name has its shared folder (made by {@link #shared}). */
    private static Path sharedTmp(String caseName) {
        return others().resolve("cases").resolve(root(caseName).getFileName().toString()).resolve("tmp");
    }

    private static Path others;
    private static Path othersJava;

    /**
     * A folder made for this test class (and removed after it) that every
     * uid can enter, in the first temporary folder whose every folder above
     * is open to others: the JVMs of other uids run from copies there, of the
     * JDK and of the class path, not from the clone's build.
     */
    private static synchronized Path others() {
        if (others == null) {
            try {
                for (String candidate : asList(System.getProperty("java.io.tmpdir"), "/tmp", "/var/tmp")) {
                    Path tmp = Paths.get(candidate).toRealPath();
                    if (enterableByAll(tmp)) {
                        others = Files.createTempDirectory(tmp, "zindle-other-uids-");
                        Files.setPosixFilePermissions(others, PosixFilePermissions.fromString("rwxr-xr-x"));
                        break;
                    }
                }
            } catch (IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
            Assumptions.assumeTrue(others != null, "no temporary folder that other uids can enter");
        }
        return others;
    }

    /** The folder and every one above it let others in (execute for all). */
    private static boolean enterableByAll(Path folder) throws IOException {
        for (Path f = folder; f != null; f = f.getParent()) {
            if (!Files.getPosixFilePermissions(f).contains(PosixFilePermission.OTHERS_EXECUTE)) {
                return false;
            }
        }
        return true;
    }

    /**
     * The java command of a copy of the test's JDK in {@link #others}, its
     * links followed (Debian's JDKs link their conf/ files to /etc, or to
     * their sysroot's etc/). A JDK whose commands are scripts that start it
     * through its sysroot's own dynamic loader (scripts/jdks.sh: HOME is
     * SYSROOT/usr/lib/jvm/NAME) is copied with its sysroot, whose links all
     * stay inside it.
     */
    private static synchronized Path othersJava() throws Exception {
        if (othersJava == null) {
            Path home = Paths.get(System.getProperty("java.home")).toRealPath();
            Path java = home.resolve("bin").resolve("java");
            boolean script = new String(Files.readAllBytes(java), StandardCharsets.ISO_8859_1).startsWith("#!");
            Path sysroot = sysrootOf(home);
            Path tree = script || sysroot != null ? sysroot : home;
            Path copy = others().resolve("jdk");
            if (tree == sysroot) {
                command("cp", "-a", tree.toString(), copy.toString());
                if (!script) {
                    interpreterOfCopy(copy, copy.resolve(sysroot.relativize(home).toString()));
                }
            } else {
                copyFollowingLinks(tree, copy);
            }
            othersJava = copy.resolve(tree.relativize(home).toString()).resolve("bin").resolve("java");
        }
        return othersJava;
    }

    /**
     * The sysroot a JDK's home lies in (SYSROOT/usr/lib/jvm/...), where it
     * holds a dynamic loader of its own; null for the machine's own JDKs
     * (/usr/lib/jvm/...) and any other.
     */
    private static Path sysrootOf(Path home) {
        for (Path up = home; up != null; up = up.getParent()) {
            if (up.getFileName() != null && up.getFileName().toString().equals("jvm") && up.getParent() != null
                    && up.getParent().endsWith(Paths.get("usr", "lib"))) {
                Path root = up.getParent().getParent().getParent();
                return root != null && root.getParent() != null
                        && Files.exists(root.resolve("usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2")) ? root : null;
            }
        }
        return null;
    }

    /**
     * A JDK whose executables name their sysroot's dynamic loader as their
     * interpreter (JDK 8: scripts/jdks.sh), copied: the path is absolute, so
     * the copy's executables are pointed at the copy's loader and libraries,
     * as scripts/jdks.sh does where it unpacks one.
     */
    private static void interpreterOfCopy(Path root, Path home) throws Exception {
        Path lib = root.resolve("usr/lib/x86_64-linux-gnu");
        Path jdk = home.getFileName().toString().equals("jre") ? home.getParent() : home;
        List<Path> executables = new ArrayList<>();
        for (Path folder : asList(jdk.resolve("bin"), jdk.resolve("jre/bin"))) {
            if (Files.isDirectory(folder)) {
                try (Stream<Path> entries = Files.list(folder)) {
                    entries.forEach(executables::add);
                }
            }
        }
        executables.add(jdk.resolve("jre/lib/amd64/jspawnhelper"));
        for (Path exe : executables) {
            if (Files.isSymbolicLink(exe) || !Files.isRegularFile(exe)) {
                continue;
            }
            byte[] magic = new byte[4];
            try (java.io.InputStream in = Files.newInputStream(exe)) {
                if (in.read(magic) != 4 || magic[0] != 0x7f || magic[1] != 'E' || magic[2] != 'L' || magic[3] != 'F') {
                    continue;
                }
            }
            StringBuilder path = new StringBuilder();
            for (String entry : output("patchelf", "--print-rpath", exe.toString()).trim().split(":")) {
                if (entry.startsWith("$ORIGIN")) {
                    path.append(entry).append(':');
                }
            }
            command("patchelf", "--set-interpreter", lib.resolve("ld-linux-x86-64.so.2").toString(), "--force-rpath",
                    "--set-rpath", path.append(lib).toString(), exe.toString());
        }
    }

    /** A copy of a file or tree, with each link's target in its place (a link that leads nowhere left out). */
    private static void copyFollowingLinks(Path from, Path to) throws IOException {
        if (Files.isDirectory(from)) {
            Files.createDirectories(to);
            Files.setPosixFilePermissions(to, Files.getPosixFilePermissions(from));
            try (Stream<Path> entries = Files.list(from)) {
                for (Path entry : (Iterable<Path>) entries::iterator) {
                    copyFollowingLinks(entry, to.resolve(entry.getFileName().toString()));
                }
            }
        } else if (Files.exists(from)) {
            Files.copy(from, to, java.nio.file.StandardCopyOption.COPY_ATTRIBUTES);
        }
    }

    /** The class path, each folder and JAR of it copied into {@link #others} (once). */
    private static synchronized String othersClassPath(String path) throws Exception {
        List<String> copies = new ArrayList<>();
        for (String entry : path.split(File.pathSeparator)) {
            Path copy = others().resolve("class-path").resolve(Integer.toHexString(entry.hashCode()))
                    .resolve(Paths.get(entry).getFileName().toString());
            if (!Files.exists(copy)) {
                Files.createDirectories(copy.getParent());
                command("cp", "-a", entry, copy.toString());
                command("chmod", "-R", "a+rX", copy.getParent().toString());
            }
            copies.add(copy.toString());
        }
        return String.join(File.pathSeparator, copies);
    }

    /** Runs a command to its end; it must succeed. */
    private static void command(String... words) throws Exception {
        output(words);
    }

    /** Runs a command to its end, which must succeed; returns what it printed. */
    private static String output(String... words) throws Exception {
        Path log = work.resolve("command.log");
        Process p = new ProcessBuilder(words).redirectErrorStream(true).redirectOutput(log.toFile()).start();
        if (!p.waitFor(120, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            fail(String.join(" ", words) + " did not finish");
        }
        String printed = new String(Files.readAllBytes(log), StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), String.join(" ", words) + ": " + printed);
        return printed;
    }

    /** A uid with no passwd entry: its JVM's user.name is "?". */
    private static synchronized int uidWithoutName() throws Exception {
        if (uidWithoutName == null) {
            uidWithoutName = freeUid(64000);
        }
        return uidWithoutName;
    }

    /** Another uid with no passwd entry. */
    private static synchronized int otherUid() throws Exception {
        if (otherUid == null) {
            otherUid = freeUid(uidWithoutName() + 1);
        }
        return otherUid;
    }

    private static int freeUid(int from) throws Exception {
        for (int uid = from; ; uid++) {
            Process getent = new ProcessBuilder("getent", "passwd", String.valueOf(uid))
                    .redirectErrorStream(true).redirectOutput(new File("/dev/null")).start();
            if (!getent.waitFor(30, TimeUnit.SECONDS)) {
                getent.destroyForcibly();
                fail("getent passwd " + uid + " did not finish");
            }
            if (getent.exitValue() == 2) { // no such entry
                return uid;
            }
        }
    }

    private static void chownTree(Path tree, int uid) throws IOException {
        UserPrincipal owner = tree.getFileSystem().getUserPrincipalLookupService()
                .lookupPrincipalByName(String.valueOf(uid));
        try (Stream<Path> files = Files.walk(tree)) {
            for (Path file : (Iterable<Path>) files::iterator) {
                Files.setOwner(file, owner);
            }
        }
    }

    // ---- running JVMs ------------------------------------------------------------

    /** A command prefix that runs the JVM with a fresh tmpfs, mounted with OPTIONS, on DIR. */
    private static List<String> mounted(String options, Path dir) {
        return asList("unshare", "--mount", "--map-root-user", "sh", "-c",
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
        return run(new Start(properties).prefix(prefix));
    }

    private static Result run(Start start) throws Exception {
        Path log = work.resolve("run-" + (++runs) + ".log");
        Process jvm = start(start, log);
        String output = finish(jvm, log);
        return new Result(jvm.exitValue(), output);
    }

    private static Process start(Start start, Path log) throws IOException {
        List<String> command = new ArrayList<>(start.prefix);
        command.add(start.java != null ? start.java : Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        for (String option : System.getProperty("zindle.test.jvmOptions").trim().split("\\s+")) {
            if (!start.dropped.contains(option)) {
                command.add(option);
            }
        }
        command.addAll(start.options);
        for (String property : start.properties) {
            command.add("-D" + property);
        }
        command.addAll(start.executableJar != null ? asList("-jar", start.executableJar.toString())
                : asList("-cp", start.classPath, LoadAndUse.class.getName()));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(log.toFile());
        if (start.directory != null) {
            builder.directory(start.directory.toFile());
        }
        if (start.cLocale) {
            builder.environment().keySet().removeIf(name -> name.equals("LANG") || name.equals("LANGUAGE")
                    || name.startsWith("LC_"));
            builder.environment().put("LC_ALL", "C");
        }
        return builder.start();
    }

    /**
     * The one line a JDK 8 prints for its own System.load of any library under
     * -Xcheck:jni, when scripts/test-maven.sh saw this JDK print it for a
     * library with no code (zindle.test.jvmOwnLine): not a warning of ours.
     */
    private static final Pattern JVM_OWN_LINE = Pattern.compile(
            "^" + Pattern.quote(System.getProperty("zindle.test.jvmOwnLine", "")) + "\r?(\n|$)", Pattern.MULTILINE);

    /** A JVM's output without the lines of {@link #JVM_OWN_LINE}, for the warning check and for line counts. */
    static String withoutJvmOwnLines(String output) {
        return System.getProperty("zindle.test.jvmOwnLine", "").isEmpty() ? output
                : JVM_OWN_LINE.matcher(output).replaceAll("");
    }

    /** Waits for the JVM; its output, which must hold no JVM warning. */
    private static String finish(Process jvm, Path log) throws Exception {
        if (!jvm.waitFor(120, TimeUnit.SECONDS)) {
            jvm.destroyForcibly();
            fail("the JVM did not finish: " + new String(Files.readAllBytes(log), StandardCharsets.UTF_8));
        }
        String output = new String(Files.readAllBytes(log), StandardCharsets.UTF_8);
        assertFalse(JVM_WARNINGS.matcher(withoutJvmOwnLines(output)).find(), output);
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
