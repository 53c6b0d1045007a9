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
    private static final Pattern JVM_WARNINGS = Pattern.compile("warning:|warning in native method"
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
        Files.createDirectories(root);
        String core = jar.libraries.get(1);
        String entry = "META-INF/native/" + jar.classifier + "/" + core;
        Path stored = root.resolve("stored.jar");
        NativesJar.rewrite(jar.file, stored, Collections.emptyMap(), entry);
        byte[] bytes = Files.readAllBytes(stored);
        byte[] library = NativesJar.bytes(jar.classifier, core);
        int at = NativesJar.indexOf(bytes, library);
        assertTrue(at > 0, "the stored entry's bytes lie in the JAR");
        // Undamaged, the stored entry passes.
        Path natives = root.resolve("natives");
        Result intact = run(withJar(stored, EXTRACT_TO + "=" + natives));
        assertEquals(0, intact.exit, intact.output);
        bytes[at + library.length / 2] ^= 0x10;
        Path damaged = root.resolve("damaged.jar");
        Files.write(damaged, bytes);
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
        for (String state : asList("cold", "warm")) {
            Path log = root.resolve(state + ".log");
            Start start = new Start(EXTRACT_TO + "=" + root.resolve("natives"));
            // JDK 8 has no -Xlog: its -verbose:class prints "[Loaded NAME from ...]" with the output.
            boolean jdk8 = System.getProperty("java.specification.version").equals("1.8");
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
        /** With no locale: file names are ASCII to the JVM. */
        boolean cLocale;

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

        /** Runs the JVM as UID (and its group), with no groups and no passwd entry: user.name is "?". */
        Start asUid(int uid) {
            prefix(asList("setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"));
            options.add("-XX:-UsePerfData"); // no /tmp/hsperfdata_? left behind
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
                new Case("the default folder, writable by others", root -> {
                    Path shared = Files.createDirectories(root.resolve("zindle-natives-" + user));
                    Files.setPosixFilePermissions(shared, PosixFilePermissions.fromString("rwxrwxrwx"));
                    return new Start("java.io.tmpdir=" + root);
                }, 3, asList("cannot use the folder " + root("the default folder, writable by others")
                        .resolve("zindle-natives-" + user), "other users can write to it")),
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
                        + root("loading from a folder without them"))),

                // Two users, the victim's JVM with a uid that has no name, the
                // other's folders prepared in a shared folder like /tmp.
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
                }, 3, asList("cannot use the folder " + root("another uid's default folder, open under it, for a uid"
                        + " without a name").resolve("tmp").resolve("zindle-natives-?"), "-D" + EXTRACT_TO + "=DIR")),
                new Case("another uid's folder given to extract into", root -> {
                    Path theirs = shared(root).resolve("theirs");
                    Files.createDirectories(theirs);
                    Files.setPosixFilePermissions(theirs, PosixFilePermissions.fromString("rwxrwxrwx"));
                    chownTree(theirs, otherUid());
                    return new Start(EXTRACT_TO + "=" + theirs).asUid(uidWithoutName());
                }, 3, asList("cannot use the folder " + root("another uid's folder given to extract into")
                        .resolve("tmp").resolve("theirs") + " for native libraries: it belongs to ")),
                new Case("the default folder of a uid without a name, made here", root -> {
                    return new Start("java.io.tmpdir=" + shared(root)).asUid(uidWithoutName());
                }, 0, asList("loaded from " + jar.folder(root("the default folder of a uid without a name, made here")
                        .resolve("tmp").resolve("zindle-natives-?"))),
                        root -> assertPrivate(root.resolve("tmp").resolve("zindle-natives-?"),
                                String.valueOf(uidWithoutName()))));
    }

    private static Path root(String caseName) {
        return work.resolve(caseName.replace(' ', '-').replace(",", "").replace("'", "").replace("?", "Q"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("folders")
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
        c.after.check(root);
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

    /** A folder under root like /tmp: open to all, sticky. */
    private static Path shared(Path root) throws Exception {
        assumeOtherUids();
        Path tmp = Files.createDirectories(root.resolve("tmp"));
        Process chmod = new ProcessBuilder("chmod", "1777", tmp.toString()).inheritIO().start();
        assertTrue(chmod.waitFor(30, TimeUnit.SECONDS) && chmod.exitValue() == 0, "chmod 1777 " + tmp);
        return tmp;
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
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        command.addAll(Arrays.asList(System.getProperty("zindle.test.jvmOptions").trim().split("\\s+")));
        command.addAll(start.options);
        for (String property : start.properties) {
            command.add("-D" + property);
        }
        command.addAll(asList("-cp", start.classPath, LoadAndUse.class.getName()));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(log.toFile());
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
            "^" + Pattern.quote(System.getProperty("zindle.test.jvmOwnLine", "")) + "$", Pattern.MULTILINE);

    /** Waits for the JVM; its output, which must hold no JVM warning. */
    private static String finish(Process jvm, Path log) throws Exception {
        if (!jvm.waitFor(120, TimeUnit.SECONDS)) {
            jvm.destroyForcibly();
            fail("the JVM did not finish: " + new String(Files.readAllBytes(log), StandardCharsets.UTF_8));
        }
        String output = new String(Files.readAllBytes(log), StandardCharsets.UTF_8);
        assertFalse(JVM_WARNINGS.matcher(JVM_OWN_LINE.matcher(output).replaceAll("")).find(), output);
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
