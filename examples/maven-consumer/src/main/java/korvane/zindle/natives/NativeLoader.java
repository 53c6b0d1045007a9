package korvane.zindle.natives;

import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Properties;
import java.util.Set;

/**
 * Loads zindle's native libraries from a natives JAR on the class path
 * ({@code korvane.zindle:zindle-natives:VERSION:CLASSIFIER}).
 *
 * <p>Copy this class into the managed library, in the same class loader as the
 * classes whose natives it loads ({@code korvane.zindle.OpaqueMemory}, ...): the
 * JVM binds a class's natives to the libraries that its own class loader loaded.
 * It uses the Java 8 API only.
 *
 * <p>The JAR's libraries are extracted, under their own file names, into one
 * folder per version and platform, {@code ROOT/VERSION/CLASSIFIER/}, where
 * ROOT is the system property {@value #EXTRACT_TO} or else
 * {@code java.io.tmpdir/zindle-natives-USER}. Each file is written under a
 * temporary name and renamed into place, so a JVM never sees a half-written
 * library, even with other JVMs extracting at the same moment. A library that
 * is already there is used after its SHA-256 matches the JAR's, and replaced
 * when it does not. With the system property {@value #LOAD_FROM}, the
 * libraries are loaded from that folder as they are, without extraction.
 *
 * <p>The common library is always loaded first, by absolute path, then the
 * modules asked for. On Linux a module also finds it beside itself
 * ({@code $ORIGIN}); Windows does not look beside a DLL for its dependencies;
 * on macOS the modules name it by the absolute install name
 * {@code /usr/local/lib/libzindle-common.0.dylib}, which the loader is expected
 * to match against the library already loaded.
 */
public final class NativeLoader {
    /** System property: the folder to extract into, instead of the temporary folder. */
    public static final String EXTRACT_TO = "korvane.zindle.natives.extractTo";
    /** System property: a folder holding the libraries already, loaded without extraction. */
    public static final String LOAD_FROM = "korvane.zindle.natives.loadFrom";

    /** The common library: lookups, throw helpers, field IDs, OpaqueMemory's natives. */
    public static final String COMMON = "zindle-common";
    /** The core module, whose load hook fills the common library's cache. */
    public static final String CORE = "zindle";
    /** The module of korvane.zindle.winapi (not built for Windows and big-endian MIPS). */
    public static final String WINAPI = "zindle-winapi";

    /** The classifiers that natives JARs exist for. */
    public static final List<String> CLASSIFIERS = Collections.unmodifiableList(Arrays.asList(
            "linux-x86_64", "linux-x86_32", "linux-aarch_64", "linux-arm_32", "linux-mips_32",
            "linux-mipsel_32", "linux-mipsel_64", "linux-s390_64", "linux-ppcle_64", "linux-riscv64",
            "windows-x86_64", "osx-x86_64", "osx-aarch_64"));

    /**
     * Each processor under every name that JVMs report for it: a row of the
     * classifier's part, which maps to itself, then its other names. "mips"
     * is the big-endian 32-bit MIPS; little-endian ones end in "el" or "le".
     * A name that is its own part (riscv64) needs no row.
     */
    private static final Map<String, String> PROCESSORS = processors(new String[][] {
        {"x86_64", "amd64", "x86-64"},
        {"x86_32", "x86", "i386", "i486", "i586", "i686"},
        {"aarch_64", "aarch64", "arm64"},
        {"arm_32", "arm", "arm32", "armv7l", "armhf"},
        {"mips_32", "mips", "mips32"},
        {"mipsel_32", "mipsel", "mips32el", "mipsle"},
        {"mipsel_64", "mips64el", "mips64le"},
        {"s390_64", "s390x"},
        {"ppcle_64", "ppc64le"},
    });

    /**
     * Files of every JVM that carry its ELF header: {@code java.home}'s
     * libjava.so (JDK 9 and later; {@code jre/lib/ARCH/} in JDK 8), then the
     * launcher.
     */
    static final List<String> JVM_FILES = Collections.unmodifiableList(Arrays.asList(
            "lib/libjava.so", "lib/arm/libjava.so", "bin/java"));
    /** ARM EABI 5 e_flags: the code passes floating-point values in VFP registers (armhf). */
    static final int HARD_FLOAT = 0x400;
    /** ARM EABI 5 e_flags: the code passes floating-point values in integer registers (armel). */
    static final int SOFT_FLOAT = 0x200;
    private static final int EM_ARM = 40;

    private static final String RESOURCES = "META-INF/native/";
    private static final String DESCRIPTOR = "zindle-natives.properties";

    private static final Set<String> loaded = new HashSet<String>();
    private static Path folder;

    private NativeLoader() {}

    /** Loads the common library and the core module; returns the folder they came from. */
    public static Path load() {
        return load(CORE);
    }

    /**
     * Loads the common library, then each module named ({@link #CORE},
     * {@link #WINAPI}), once per process; returns the folder they came from.
     *
     * @throws UnsatisfiedLinkError when a library cannot be found, extracted or
     *     loaded; the message names the folder and what to do about it.
     */
    public static synchronized Path load(String... modules) {
        String from = System.getProperty(LOAD_FROM);
        // The caller's own folder serves any platform, one without natives
        // JARs too: only the system's naming of library files is needed.
        String classifier = from != null ? system(System.getProperty("os.name", "")) : classifier();
        if (folder == null) {
            folder = from != null ? Paths.get(from).toAbsolutePath() : extract(classifier);
        }
        List<String> order = new ArrayList<String>();
        order.add(COMMON);
        for (String module : modules) {
            order.add(module);
        }
        for (String library : order) {
            if (loaded.contains(library)) {
                continue;
            }
            Path file = folder.resolve(fileName(classifier, library));
            if (!Files.isRegularFile(file)) {
                throw new UnsatisfiedLinkError("zindle: " + file.getFileName() + " is not in the folder "
                        + folder + hint());
            }
            try {
                System.load(file.toString());
            } catch (UnsatisfiedLinkError e) {
                String message = String.valueOf(e.getMessage());
                UnsatisfiedLinkError clear = new UnsatisfiedLinkError("zindle: cannot load "
                        + file.getFileName() + " from the folder " + folder + " (" + message + "). "
                        + (message.contains("another classloader") || message.contains("another class loader")
                                ? "Another class loader has loaded the managed library already: load it once per"
                                        + " process, in a class loader that its users share"
                                : "If its file system is mounted noexec, it cannot hold libraries" + hint()));
                clear.initCause(e);
                throw clear;
            }
            loaded.add(library);
        }
        return folder;
    }

    /**
     * This JVM's classifier, as the os-maven-plugin names its platform; on
     * 32-bit ARM only when the JVM uses the hard-float ABI (armhf) that
     * {@code linux-arm_32} is built for.
     *
     * @throws UnsatisfiedLinkError when no natives JAR serves this JVM; the
     *     message names the platform and the classifiers there are, or the
     *     soft-float ABI and the file that declares it.
     */
    public static String classifier() {
        return classifier(System.getProperty("os.name", ""), System.getProperty("os.arch", ""),
                System.getProperty("sun.arch.abi", ""), Paths.get(System.getProperty("java.home", "")));
    }

    /**
     * The classifier of the natives JAR for a JVM's {@code os.name} and
     * {@code os.arch}, named as the os-maven-plugin names the platform. On
     * 32-bit ARM that name says nothing of the float ABI: {@link #classifier()}
     * also checks it.
     *
     * @throws UnsatisfiedLinkError when no natives JAR serves the platform; the
     *     message names the platform and the classifiers there are.
     */
    public static String classifier(String osName, String osArch) {
        String arch = osArch.toLowerCase(Locale.ROOT);
        String processor = PROCESSORS.containsKey(arch) ? PROCESSORS.get(arch) : arch;
        String classifier = system(osName) + "-" + processor;
        if (!CLASSIFIERS.contains(classifier)) {
            StringBuilder known = new StringBuilder();
            for (String each : CLASSIFIERS) {
                known.append(known.length() == 0 ? "" : ", ").append(each);
            }
            throw new UnsatisfiedLinkError("zindle has no native libraries for " + osName + " on " + osArch
                    + " (os.name and os.arch): natives JARs exist for " + known
                    + ". Build the libraries for this platform and load them with -D" + LOAD_FROM + "=DIR");
        }
        return classifier;
    }

    /**
     * {@link #classifier(String, String)}, and on 32-bit ARM the float ABI
     * that the JVM at {@code javaHome} uses. Debian's armhf and armel JVMs
     * both say "arm", and armhf HotSpot leaves {@code sun.arch.abi} empty: the
     * ELF header of the JVM's own code tells them apart. An {@code abi} of
     * "gnueabihf" or "hf" is taken at its word.
     */
    static String classifier(String osName, String osArch, String abi, Path javaHome) {
        String classifier = classifier(osName, osArch);
        if (!classifier.equals("linux-arm_32") || abi.toLowerCase(Locale.ROOT).endsWith("hf")) {
            return classifier;
        }
        for (String name : JVM_FILES) {
            Path file = javaHome.resolve(name);
            long flags = armFlags(header(file));
            int abiOfFile = floatAbi(flags);
            if (abiOfFile == SOFT_FLOAT) {
                throw new UnsatisfiedLinkError("zindle: no natives serve a soft-float (armel) 32-bit ARM JVM: "
                        + file + " declares the soft-float ABI (ELF e_flags 0x" + Long.toHexString(flags)
                        + "), and " + classifier + " is built for the hard-float ABI (armhf). Build the"
                        + " libraries for this JVM and load them with -D" + LOAD_FROM + "=DIR");
            }
            if (abiOfFile == HARD_FLOAT) {
                return classifier;
            }
        }
        // None of the JVM's files reads as 32-bit ARM code, or none declares a
        // float ABI (a toolchain older than the flags, before 2012): taken as
        // hard-float, as the 32-bit ARM JVMs that distributions ship today
        // are, Debian's armel ones aside, whose files do say soft-float. Every
        // JVM maps its own libjava.so, so this is an odd image. Should it be
        // soft-float after all, glibc refuses the library rather than run it:
        // a soft-float process's dlopen of hard-float code fails ("cannot open
        // shared object file: No such file or directory", Debian 12's armel).
        return classifier;
    }

    /**
     * e_flags of an ELF header of 32-bit ARM code, in either byte order; -1
     * for bytes that are no such header (another magic, class or machine,
     * cut short).
     */
    static long armFlags(byte[] header) {
        if (header.length < 52 || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F'
                || header[4] != 1 || (header[5] != 1 && header[5] != 2)) {
            return -1;
        }
        boolean big = header[5] == 2;
        return number(header, 18, 2, big) == EM_ARM ? number(header, 36, 4, big) : -1;
    }

    /**
     * The float ABI that ARM e_flags declare: {@link #HARD_FLOAT},
     * {@link #SOFT_FLOAT}, or 0 for neither (or no flags, -1). Before EABI
     * version 5 there was no hard-float calling convention.
     */
    static int floatAbi(long flags) {
        if (flags < 0) {
            return 0;
        }
        if (flags >>> 24 < 5) {
            return SOFT_FLOAT;
        }
        return (flags & HARD_FLOAT) != 0 ? HARD_FLOAT : (flags & SOFT_FLOAT) != 0 ? SOFT_FLOAT : 0;
    }

    private static long number(byte[] bytes, int offset, int length, boolean bigEndian) {
        long value = 0;
        for (int i = 0; i < length; i++) {
            int b = bytes[offset + (bigEndian ? i : length - 1 - i)] & 0xFF;
            value = value << 8 | b;
        }
        return value;
    }

    /**
     * The first 52 bytes of a regular file (the ELF header of 32-bit code);
     * fewer when it is shorter or cannot be read.
     */
    static byte[] header(Path file) {
        byte[] header = new byte[52];
        int length = 0;
        // Not a device or a pipe, which could block the read.
        try (InputStream in = Files.isRegularFile(file) ? Files.newInputStream(file) : null) {
            for (int n; in != null && length < header.length
                    && (n = in.read(header, length, header.length - length)) >= 0; ) {
                length += n;
            }
        } catch (IOException | SecurityException e) {
            // what was read so far is too short to decide
        }
        return Arrays.copyOf(header, length);
    }

    private static Map<String, String> processors(String[][] rows) {
        Map<String, String> map = new HashMap<String, String>();
        for (String[] row : rows) {
            for (String name : row) {
                map.put(name, row[0]);
            }
        }
        return Collections.unmodifiableMap(map);
    }

    /** The os-maven-plugin's name of the operating system: linux, windows, osx, else os.name in lower case. */
    private static String system(String osName) {
        String os = osName.toLowerCase(Locale.ROOT);
        return os.startsWith("linux") ? "linux"
                : os.startsWith("windows") ? "windows"
                : os.startsWith("mac") || os.startsWith("darwin") ? "osx" : os;
    }

    /** A library's file name on the classifier's platform, e.g. libzindle-common.so.0. */
    public static String fileName(String classifier, String library) {
        if (classifier.startsWith("windows")) {
            return "lib" + library + "-0.dll";
        }
        if (classifier.startsWith("osx")) {
            return "lib" + library + ".0.dylib";
        }
        return "lib" + library + ".so.0";
    }

    private static String hint() {
        return ". Choose another folder to extract into with -D" + EXTRACT_TO
                + "=DIR, or load the libraries from a folder of your own with -D" + LOAD_FROM + "=DIR";
    }

    private static UnsatisfiedLinkError unusable(Path dir, String why, Exception cause) {
        UnsatisfiedLinkError e = new UnsatisfiedLinkError("zindle: cannot use the folder " + dir
                + " for native libraries: " + why + (cause != null ? " (" + cause + ")" : "") + hint());
        e.initCause(cause);
        return e;
    }

    private static Path extract(String classifier) {
        String base = RESOURCES + classifier + "/";
        Properties descriptor = new Properties();
        try {
            byte[] bytes = resource(base + DESCRIPTOR);
            if (bytes == null) {
                throw new UnsatisfiedLinkError("zindle: no natives for " + classifier
                        + " on the class path: add korvane.zindle:zindle-natives with classifier " + classifier
                        + ", or load the libraries from a folder with -D" + LOAD_FROM + "=DIR");
            }
            descriptor.load(new java.io.ByteArrayInputStream(bytes));
        } catch (IOException e) {
            throw (UnsatisfiedLinkError) new UnsatisfiedLinkError("zindle: cannot read " + base + DESCRIPTOR)
                    .initCause(e);
        }
        String version = descriptor.getProperty("version", "");
        String libraries = descriptor.getProperty("libraries", "").trim();
        if (!classifier.equals(descriptor.getProperty("platform")) || version.isEmpty() || libraries.isEmpty()) {
            throw new UnsatisfiedLinkError("zindle: " + base + DESCRIPTOR + " names no version, platform "
                    + classifier + " or libraries");
        }

        String chosen = System.getProperty(EXTRACT_TO);
        Path root = chosen != null ? Paths.get(chosen).toAbsolutePath()
                : Paths.get(System.getProperty("java.io.tmpdir"), "zindle-natives-" + System.getProperty("user.name"))
                        .toAbsolutePath();
        Path dir = root.resolve(version).resolve(classifier);
        try {
            if (chosen == null) {
                ownFolder(root);
            }
            Files.createDirectories(dir);
        } catch (IOException e) {
            throw unusable(dir, "cannot create it", e);
        }
        for (String library : libraries.split("\\s+")) {
            place(dir, base, library);
        }
        return dir;
    }

    /**
     * The default root lies in a folder that every user can write to: it must be
     * this user's and closed to others, or another user could swap a library
     * between its check and its load.
     */
    private static void ownFolder(Path root) throws IOException {
        if (!FileSystems.getDefault().supportedFileAttributeViews().contains("posix")) {
            return;
        }
        if (!Files.exists(root, LinkOption.NOFOLLOW_LINKS)) {
            try {
                Files.createDirectory(root, PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rwx------")));
            } catch (java.nio.file.FileAlreadyExistsException e) {
                // made by another JVM of this user just now: checked below
            }
        }
        PosixFileAttributes attributes = Files.getFileAttributeView(root, PosixFileAttributeView.class,
                LinkOption.NOFOLLOW_LINKS).readAttributes();
        if (!attributes.isDirectory()) {
            throw unusable(root, "it is not a folder", null);
        }
        UserPrincipal me;
        try {
            me = FileSystems.getDefault().getUserPrincipalLookupService()
                    .lookupPrincipalByName(System.getProperty("user.name"));
        } catch (IOException e) {
            me = null; // a user without a name: nothing to compare with
        }
        if (me != null && !attributes.owner().equals(me)) {
            throw unusable(root, "it belongs to " + attributes.owner().getName(), null);
        }
        Set<PosixFilePermission> permissions = attributes.permissions();
        if (permissions.contains(PosixFilePermission.GROUP_WRITE)
                || permissions.contains(PosixFilePermission.OTHERS_WRITE)) {
            throw unusable(root, "other users can write to it", null);
        }
    }

    /** Puts one library into dir unless an intact copy is there already. */
    private static void place(Path dir, String base, String library) {
        Path target = dir.resolve(library);
        byte[] bytes;
        String expected;
        try {
            byte[] sum = resource(base + library + ".sha256");
            bytes = resource(base + library);
            if (sum == null || bytes == null) {
                throw new UnsatisfiedLinkError("zindle: the natives JAR lacks " + base + library
                        + (sum == null ? ".sha256" : ""));
            }
            expected = new String(sum, StandardCharsets.US_ASCII).trim().split("\\s+")[0];
        } catch (IOException e) {
            throw (UnsatisfiedLinkError) new UnsatisfiedLinkError("zindle: cannot read " + base + library)
                    .initCause(e);
        }
        if (!expected.equals(sha256(bytes))) {
            throw new UnsatisfiedLinkError("zindle: " + base + library + " in the natives JAR does not match "
                    + "its SHA-256 " + expected);
        }
        if (intact(target, expected)) {
            return;
        }
        Path temporary = null;
        try {
            temporary = Files.createTempFile(dir, library + ".", ".tmp");
            Files.write(temporary, bytes);
            if (Files.getFileAttributeView(temporary, PosixFileAttributeView.class) != null) {
                Files.setPosixFilePermissions(temporary, PosixFilePermissions.fromString("rwxr-xr-x"));
            }
            try {
                Files.move(temporary, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (AtomicMoveNotSupportedException e) {
                throw unusable(dir, "it cannot rename files atomically", e);
            }
        } catch (IOException e) {
            // Windows refuses to replace a DLL that another process has loaded:
            // fine when that one is intact.
            if (!intact(target, expected)) {
                throw unusable(dir, "cannot write " + library + " into it", e);
            }
        } finally {
            if (temporary != null) {
                try {
                    Files.deleteIfExists(temporary);
                } catch (IOException e) {
                    // left behind; a later start ignores it
                }
            }
        }
    }

    private static boolean intact(Path file, String expected) {
        try {
            return Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)
                    && expected.equals(sha256(Files.readAllBytes(file)));
        } catch (IOException e) {
            return false;
        }
    }

    private static byte[] resource(String name) throws IOException {
        ClassLoader loader = NativeLoader.class.getClassLoader();
        URL url = loader != null ? loader.getResource(name) : ClassLoader.getSystemResource(name);
        if (url == null) {
            return null;
        }
        java.net.URLConnection connection = url.openConnection();
        connection.setUseCaches(false); // a JAR replaced on disk is read anew
        try (InputStream in = connection.getInputStream()) {
            java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
            byte[] buffer = new byte[65536];
            for (int n; (n = in.read(buffer)) > 0; ) {
                out.write(buffer, 0, n);
            }
            return out.toByteArray();
        }
    }

    private static String sha256(byte[] bytes) {
        try {
            StringBuilder hex = new StringBuilder(64);
            for (byte b : MessageDigest.getInstance("SHA-256").digest(bytes)) {
                hex.append(Character.forDigit((b >> 4) & 0xF, 16)).append(Character.forDigit(b & 0xF, 16));
            }
            return hex.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every JVM has SHA-256", e);
        }
    }
}
