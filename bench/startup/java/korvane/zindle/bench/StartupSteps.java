// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.net.URLConnection;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.util.Properties;
import java.util.Set;
import korvane.zindle.natives.NativeLoader;

/**
 * The loader's steps (loader/src/main/java/.../NativeLoader.java,
 * its extract() and load()), replayed here one by one on Linux with the same
 * JDK calls in the same order, each timed: the loader itself is not changed,
 * and its own time is measured by the "loader" mode in the same rounds, so
 * that the sum of these steps can be held against it. Where the loader would
 * throw, this throws IllegalStateException.
 *
 * The one step that differs: the load hook of the core module runs the
 * common initialisation, inside System.load. Here the benchmark's library
 * (linked to the common library) is loaded first and its native runs
 * zindle_common_init, timed in C; the core module's hook then finds it done.
 * The benchmark library's load is timed, reported, and not the loader's.
 *
 * Properties: korvane.zindle.natives.extractTo (the root, as for the loader),
 * zindle.bench.lib (the benchmark's library).
 */
final class StartupSteps {
    private StartupSteps() {}

    private static final String RESOURCES = "META-INF/native/";

    /**
     * With -Dstartup.trace=true each step is also written to standard error
     * as it ends: with -Xlog:class+load:stderr, the classes each step loads.
     */
    private static final boolean TRACE = Boolean.getBoolean("startup.trace");

    static void step(StringBuilder out, String name, long nanos) {
        out.append("step\t").append(name).append('\t').append(nanos).append('\n');
        if (TRACE) {
            System.err.println("=== step done: " + name);
        }
    }

    /**
     * The steps up to the core module loaded; returns the nanoTime then.
     * Variants: "md", the loader's own calls; "own", the same with the loader's own SHA-256
     * for MessageDigest; "lean", the cuts proposed for the loader: the
     * natives JAR opened once for all its entries, no SHA-256 of the JAR's
     * libraries but a CRC-32 of each against its entry's (which catches a
     * corrupt JAR: the JDK's JarFile reads a damaged entry back without an
     * error, its CRC unchecked), the loader's SHA-256 of the
     * listing only (the folder's name), the loader's own names for its
     * temporary files (Files.createTempFile draws them from SecureRandom,
     * which starts the security providers), and an extracted library
     * compared byte for byte with the JAR's instead of hashed; the lists split
     * without a regular expression; no EnumSet (the loader's class initialiser
     * and PosixFilePermissions.fromString make them); and (bench/startup.sh
     * compiles this variant's classes so) string concatenation without
     * invokedynamic.
     */
    static long run(String variant, StringBuilder out) throws Exception {
        boolean messageDigest = variant.equals("md");
        boolean lean = variant.equals("lean");
        Digest digest = messageDigest ? new Platform() : new Own();
        long t = System.nanoTime();
        long now;

        // The loader's first + (in classifier()); the bootstrap of string
        // concatenation is paid once per JVM, whoever comes first.
        String joined = System.getProperty("os.name") + "-" + System.getProperty("os.arch");
        now = System.nanoTime();
        step(out, "first string concatenation (invokedynamic bootstrap)", now - t);
        t = now;
        if (joined.isEmpty()) {
            throw new IllegalStateException();
        }

        // The lean replay maps os.name and os.arch itself: the loader's class
        // initialiser builds its ACL permission set with EnumSet.of, whose
        // first use of an enum's constants goes through reflection (on
        // method handles, JDK 18 on).
        String classifier = lean ? leanClassifier() : NativeLoader.classifier();
        now = System.nanoTime();
        step(out, "classifier (the loader's class initialised)", now - t);
        t = now;

        String base = RESOURCES + classifier + "/";
        JarReader jar = null;
        byte[] bytes;
        if (lean) {
            jar = new JarReader(base + "zindle-natives.properties");
            now = System.nanoTime();
            step(out, "JAR: found and opened (getResource, getJarFile)", now - t);
            t = now;
            bytes = jar.read(base + "zindle-natives.properties");
        } else {
            // resource(), in two steps.
            ClassLoader loader = NativeLoader.class.getClassLoader();
            URL url = loader.getResource(base + "zindle-natives.properties");
            now = System.nanoTime();
            step(out, "JAR: found (getResource)", now - t);
            t = now;
            bytes = read(url);
        }
        now = System.nanoTime();
        step(out, "JAR: descriptor read", now - t);
        t = now;
        Properties descriptor = new Properties();
        descriptor.load(new ByteArrayInputStream(bytes));
        String version = descriptor.getProperty("version", "");
        String libraries = descriptor.getProperty("libraries", "").trim();
        if (!classifier.equals(descriptor.getProperty("platform")) || version.isEmpty() || libraries.isEmpty()) {
            throw new IllegalStateException("descriptor");
        }
        now = System.nanoTime();
        step(out, "descriptor parsed (Properties)", now - t);
        t = now;

        String[] names = lean ? words(libraries) : libraries.split("\\s+");
        byte[][] contents = new byte[names.length][];
        String[] sums = new String[names.length];
        byte[][] sumFiles = new byte[names.length][];
        for (int i = 0; i < names.length; i++) {
            sumFiles[i] = lean ? jar.read(base + names[i] + ".sha256") : resource(base + names[i] + ".sha256");
            contents[i] = lean ? jar.read(base + names[i]) : resource(base + names[i]);
        }
        if (lean) {
            jar.close();
        }
        now = System.nanoTime();
        step(out, "JAR: libraries and sums read", now - t);
        t = now;

        if (messageDigest) {
            MessageDigest.getInstance("SHA-256");
            now = System.nanoTime();
            step(out, "hash: first MessageDigest.getInstance (providers' start-up)", now - t);
            t = now;
        }
        StringBuilder listing = new StringBuilder();
        for (int i = 0; i < names.length; i++) {
            String text = new String(sumFiles[i], StandardCharsets.US_ASCII).trim();
            sums[i] = lean ? words(text)[0] : text.split("\\s+")[0];
            if (!lean && !sums[i].equals(digest.hex(contents[i]))) {
                throw new IllegalStateException("sum of " + names[i]);
            }
            listing.append(sums[i]).append("  ").append(names[i]).append('\n');
        }
        String build = digest.hex(listing.toString().getBytes(StandardCharsets.UTF_8)).substring(0, 32);
        now = System.nanoTime();
        step(out, lean ? "hash: the listing only" : "hash: the JAR's libraries and the listing", now - t);
        t = now;

        String chosen = System.getProperty("korvane.zindle.natives.extractTo");
        Path root = Paths.get(chosen).toAbsolutePath();
        Path dir = root.resolve(version).resolve(classifier).resolve(build);
        Folders folders = new Folders(root, lean);
        folders.open(root);
        folders.open(root.resolve(version));
        folders.open(root.resolve(version).resolve(classifier));
        folders.open(dir);
        now = System.nanoTime();
        step(out, "folders: made or found, owner and permissions checked", now - t);
        t = now;

        int written = 0;
        long checking = 0;
        for (int i = 0; i < names.length; i++) {
            long before = System.nanoTime();
            Path target = dir.resolve(names[i]);
            boolean intact = lean ? same(folders, target, contents[i]) : intact(folders, target, sums[i], digest);
            checking += System.nanoTime() - before;
            if (!intact) {
                write(dir, names[i], contents[i], lean);
                written++;
            }
        }
        now = System.nanoTime();
        if (written == 0) {
            step(out, lean ? "files: the extracted libraries checked (read, compared)"
                    : "files: the extracted libraries checked (read, hashed)", now - t);
        } else {
            step(out, "files: the extracted libraries checked (none there)", checking);
            step(out, "files: libraries written", now - t - checking);
        }
        t = now;

        String common = dir.resolve("libzindle-common.so.0").toString();
        String core = dir.resolve("libzindle.so.0").toString();
        Files.isRegularFile(Paths.get(common));
        System.load(common);
        now = System.nanoTime();
        step(out, "System.load common library", now - t);
        t = now;

        System.load(System.getProperty("zindle.bench.lib"));
        now = System.nanoTime();
        step(out, "(harness, not the loader's) System.load benchmark library", now - t);
        t = now;

        long init = BareJni.timedInit();
        now = System.nanoTime();
        step(out, "zindle_common_init (first; its C time)", init);
        step(out, "(harness) JNI call around zindle_common_init", now - t - init);
        t = now;

        Files.isRegularFile(Paths.get(core));
        System.load(core);
        now = System.nanoTime();
        step(out, "System.load core module (hook: init already done)", now - t);
        return now;
    }

    /**
     * The words of a line, split at white space without a regular
     * expression: String.split("\\s+") compiles a Pattern, whose character
     * classes are lambdas, and the first lambda of a JVM starts the
     * method-handle machinery (milliseconds).
     */
    static String[] words(String text) {
        java.util.StringTokenizer tokens = new java.util.StringTokenizer(text);
        String[] words = new String[tokens.countTokens()];
        for (int i = 0; i < words.length; i++) {
            words[i] = tokens.nextToken();
        }
        return words;
    }

    /** NativeLoader.classifier() on Linux x86-64, without the loader's class initialised. */
    private static String leanClassifier() {
        String os = System.getProperty("os.name", "").toLowerCase(java.util.Locale.ROOT);
        String arch = System.getProperty("os.arch", "").toLowerCase(java.util.Locale.ROOT);
        if (!os.startsWith("linux") || !(arch.equals("amd64") || arch.equals("x86_64"))) {
            throw new IllegalStateException("the lean replay knows Linux x86-64 only");
        }
        return "linux-x86_64";
    }

    /** A permission set without EnumSet (PosixFilePermissions.fromString makes one). */
    static Set<PosixFilePermission> permissions(boolean lean, String text) {
        if (!lean) {
            return PosixFilePermissions.fromString(text);
        }
        PosixFilePermission[] all = {PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE,
            PosixFilePermission.OWNER_EXECUTE, PosixFilePermission.GROUP_READ, PosixFilePermission.GROUP_WRITE,
            PosixFilePermission.GROUP_EXECUTE, PosixFilePermission.OTHERS_READ, PosixFilePermission.OTHERS_WRITE,
            PosixFilePermission.OTHERS_EXECUTE};
        Set<PosixFilePermission> set = new java.util.HashSet<PosixFilePermission>();
        for (int i = 0; i < all.length; i++) {
            if (text.charAt(i) != '-') {
                set.add(all[i]);
            }
        }
        return set;
    }

    /** The loader's resource(). */
    private static byte[] resource(String name) throws IOException {
        ClassLoader loader = NativeLoader.class.getClassLoader();
        URL url = loader != null ? loader.getResource(name) : ClassLoader.getSystemResource(name);
        if (url == null) {
            throw new IllegalStateException("no " + name);
        }
        return read(url);
    }

    private static byte[] read(URL url) throws IOException {
        URLConnection connection = url.openConnection();
        connection.setUseCaches(false);
        try (InputStream in = connection.getInputStream()) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[65536];
            for (int n; (n = in.read(buffer)) > 0; ) {
                out.write(buffer, 0, n);
            }
            return out.toByteArray();
        }
    }

    /** The loader's Folders, on a POSIX file system. */
    static final class Folders {
        final UserPrincipal me;
        private final Path made;
        private final boolean lean;

        Folders(Path root, boolean lean) throws IOException {
            Path parent = root.getParent();
            if (parent != null) {
                Files.createDirectories(parent);
            }
            this.lean = lean;
            made = make(root, lean) ? root : null;
            Path probe = lean ? newFile(root, ".zindle-owner-", ".tmp") : Files.createTempFile(root, ".zindle-owner-", ".tmp");
            try {
                me = Files.getOwner(probe, LinkOption.NOFOLLOW_LINKS);
            } finally {
                Files.deleteIfExists(probe);
            }
        }

        void open(Path dir) throws IOException {
            if (dir.equals(made) || make(dir, lean)) {
                AclFileAttributeView acl = Files.getFileAttributeView(dir, AclFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS);
                if (acl != null) {
                    throw new IllegalStateException("an ACL file system: not replayed");
                }
            }
            if (problem(dir, true) != null) {
                throw new IllegalStateException(dir + ": " + problem(dir, true));
            }
        }

        String problem(Path path, boolean folder) throws IOException {
            BasicFileAttributes basic = Files.readAttributes(path, BasicFileAttributes.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (basic.isSymbolicLink() || basic.isDirectory() && basic.isOther()) {
                return "link";
            }
            if (folder ? !basic.isDirectory() : !basic.isRegularFile()) {
                return "type";
            }
            PosixFileAttributeView posix = Files.getFileAttributeView(path, PosixFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            PosixFileAttributes attributes = posix.readAttributes();
            if (!me.equals(attributes.owner())) {
                return "owner";
            }
            Set<PosixFilePermission> permissions = attributes.permissions();
            return permissions.contains(PosixFilePermission.GROUP_WRITE)
                    || permissions.contains(PosixFilePermission.OTHERS_WRITE) ? "writable" : null;
        }

        private static boolean make(Path dir, boolean lean) throws IOException {
            try {
                if (dir.getFileSystem().supportedFileAttributeViews().contains("posix")) {
                    Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(permissions(lean, "rwx------")));
                } else {
                    Files.createDirectory(dir);
                }
                return true;
            } catch (FileAlreadyExistsException e) {
                return false;
            }
        }
    }

    /** The loader's intact(). */
    private static boolean intact(Folders folders, Path file, String expected, Digest digest) {
        try {
            return Files.exists(file, LinkOption.NOFOLLOW_LINKS) && folders.problem(file, false) == null
                    && expected.equals(digest.hex(Files.readAllBytes(file)));
        } catch (IOException e) {
            return false;
        }
    }

    /** intact() as proposed: the file holds the JAR's bytes, and is this user's alone. */
    private static boolean same(Folders folders, Path file, byte[] bytes) {
        try {
            return Files.exists(file, LinkOption.NOFOLLOW_LINKS) && folders.problem(file, false) == null
                    && java.util.Arrays.equals(bytes, Files.readAllBytes(file));
        } catch (IOException e) {
            return false;
        }
    }

    private static long serial;

    /**
     * A new empty file (created, never opened if it was there) named by the
     * process, the clock and a counter: no SecureRandom. Another name is
     * tried while one is taken. The folder is this user's alone, so a name
     * needs to be unique, not unguessable.
     */
    static Path newFile(Path dir, String prefix, String suffix) throws IOException {
        String me = processId();
        for (int tries = 0; ; tries++) {
            Path file = dir.resolve(new StringBuilder(prefix).append(me).append('-').append(System.nanoTime())
                    .append('-').append(serial++).append(suffix).toString());
            try {
                if (dir.getFileSystem().supportedFileAttributeViews().contains("posix")) {
                    return Files.createFile(file, PosixFilePermissions.asFileAttribute(permissions(true, "rw-------")));
                }
                return Files.createFile(file);
            } catch (FileAlreadyExistsException e) {
                if (tries == 100) {
                    throw e;
                }
            }
        }
    }

    /** This process's id without java.lang.management (Java 8 has no ProcessHandle): /proc/self's link on Linux. */
    private static String processId() {
        try {
            return Files.readSymbolicLink(Paths.get("/proc/self")).toString();
        } catch (IOException | UnsupportedOperationException e) {
            return "0";
        }
    }

    /** The natives JAR, opened once for every entry the loader reads; each entry's CRC-32 checked. */
    static final class JarReader {
        private final java.util.jar.JarFile jar;

        JarReader(String first) throws IOException {
            ClassLoader loader = NativeLoader.class.getClassLoader();
            URL url = loader != null ? loader.getResource(first) : ClassLoader.getSystemResource(first);
            java.net.JarURLConnection connection = (java.net.JarURLConnection) url.openConnection();
            connection.setUseCaches(false); // a JAR replaced on disk is read anew
            jar = connection.getJarFile();
        }

        byte[] read(String name) throws IOException {
            java.util.jar.JarEntry entry = jar.getJarEntry(name);
            if (entry == null) {
                throw new IllegalStateException("no " + name);
            }
            try (InputStream in = jar.getInputStream(entry)) {
                ByteArrayOutputStream out = new ByteArrayOutputStream();
                byte[] buffer = new byte[65536];
                for (int n; (n = in.read(buffer)) > 0; ) {
                    out.write(buffer, 0, n);
                }
                byte[] bytes = out.toByteArray();
                java.util.zip.CRC32 crc = new java.util.zip.CRC32();
                crc.update(bytes, 0, bytes.length);
                if (crc.getValue() != entry.getCrc()) {
                    throw new IllegalStateException(name + " in the natives JAR does not match its CRC-32");
                }
                return bytes;
            }
        }

        void close() throws IOException {
            jar.close();
        }
    }

    /** The loader's place(), once intact() has said no. */
    private static void write(Path dir, String library, byte[] bytes, boolean lean) throws IOException {
        Path target = dir.resolve(library);
        Path temporary = lean ? newFile(dir, library + ".", ".tmp") : Files.createTempFile(dir, library + ".", ".tmp");
        try {
            Files.write(temporary, bytes);
            if (Files.getFileAttributeView(temporary, PosixFileAttributeView.class) != null) {
                Files.setPosixFilePermissions(temporary, permissions(lean, "rwxr-xr-x"));
            }
            Files.move(temporary, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } finally {
            Files.deleteIfExists(temporary);
        }
    }

    interface Digest {
        String hex(byte[] bytes) throws IOException;
    }

    /** The loader's sha256(): MessageDigest, a new instance per call. */
    static final class Platform implements Digest {
        @Override
        public String hex(byte[] bytes) {
            try {
                StringBuilder hex = new StringBuilder(64);
                for (byte b : MessageDigest.getInstance("SHA-256").digest(bytes)) {
                    hex.append(Character.forDigit((b >> 4) & 0xF, 16)).append(Character.forDigit(b & 0xF, 16));
                }
                return hex.toString();
            } catch (java.security.NoSuchAlgorithmException e) {
                throw new IllegalStateException(e);
            }
        }
    }

    /** The same digest from the loader's own SHA-256 (plain Java, no security provider). */
    static final class Own implements Digest {
        @Override
        public String hex(byte[] bytes) {
            StringBuilder hex = new StringBuilder(64);
            for (byte b : korvane.zindle.natives.LoaderDigest.sha256(bytes)) {
                hex.append(Character.forDigit((b >> 4) & 0xF, 16)).append(Character.forDigit(b & 0xF, 16));
            }
            return hex.toString();
        }
    }
}
