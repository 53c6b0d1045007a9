// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import java.io.IOException;
import java.io.InputStream;
import java.net.URI;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/** What the natives JAR on the test class path says of itself. */
final class NativesJar {
    final String classifier;
    final String version;
    /** The library file names, in load order. */
    final List<String> libraries;
    final Path file;

    private NativesJar(String classifier, String version, List<String> libraries, Path file) {
        this.classifier = classifier;
        this.version = version;
        this.libraries = libraries;
        this.file = file;
    }

    static NativesJar onClassPath() throws IOException {
        String classifier = NativeLoader.classifier();
        String base = "META-INF/native/" + classifier + "/";
        URL url = NativesJar.class.getClassLoader().getResource(base + "zindle-natives.properties");
        if (url == null) {
            throw new IOException("no natives JAR for " + classifier + " on the class path");
        }
        Properties properties = new Properties();
        try (InputStream in = url.openStream()) {
            properties.load(in);
        }
        String jarUrl = url.toString(); // jar:file:/.../zindle-natives-V-C.jar!/META-INF/...
        Path file;
        try {
            file = Paths.get(new URI(jarUrl.substring("jar:".length(), jarUrl.indexOf("!/"))));
        } catch (URISyntaxException e) {
            throw new IOException(jarUrl, e);
        }
        return new NativesJar(properties.getProperty("platform"), properties.getProperty("version"),
                Arrays.asList(properties.getProperty("libraries").split(" ")), file);
    }

    /** The SHA-256 that the JAR gives for one of its libraries. */
    String sha256(String library) throws IOException {
        String name = "META-INF/native/" + classifier + "/" + library + ".sha256";
        try (InputStream in = NativesJar.class.getClassLoader().getResourceAsStream(name)) {
            if (in == null) {
                throw new IOException("no " + name);
            }
            return new String(readAll(in), StandardCharsets.US_ASCII).split(" ")[0];
        }
    }

    /**
     * The folder under ROOT that the loader extracts a natives JAR into:
     * VERSION/CLASSIFIER/BUILD, BUILD the first 32 hex digits of the SHA-256 of
     * the JAR's "SUM  NAME" lines, one per library in load order.
     */
    Path folder(Path root) throws IOException {
        return folder(root, file);
    }

    /** The same for another JAR of this version and classifier. */
    Path folder(Path root, Path jarFile) throws IOException {
        StringBuilder listing = new StringBuilder();
        Map<String, String> sums = sums(jarFile);
        for (String library : libraries) {
            listing.append(sums.get(library)).append("  ").append(library).append('\n');
        }
        return root.resolve(version).resolve(classifier)
                .resolve(sha256(listing.toString().getBytes(StandardCharsets.UTF_8)).substring(0, 32));
    }

    /** The SHA-256 that another JAR of this version and classifier gives for each library. */
    Map<String, String> sums(Path jarFile) throws IOException {
        Map<String, String> sums = new HashMap<>();
        try (ZipFile zip = new ZipFile(jarFile.toFile())) {
            for (String library : libraries) {
                ZipEntry entry = zip.getEntry("META-INF/native/" + classifier + "/" + library + ".sha256");
                try (InputStream in = zip.getInputStream(entry)) {
                    sums.put(library, new String(readAll(in), StandardCharsets.US_ASCII).split(" ")[0]);
                }
            }
        }
        return sums;
    }

    /**
     * A copy of a natives JAR at {@code to}: its entries in order, those named
     * in {@code replaced} with other bytes, and the entry {@code stored}
     * (may be null) not compressed, so that its bytes lie in the file as
     * they are; then the entries of {@code replaced} that it lacked.
     */
    static void rewrite(Path from, Path to, Map<String, byte[]> replaced, String stored) throws IOException {
        try (ZipFile in = new ZipFile(from.toFile());
                java.util.zip.ZipOutputStream out = new java.util.zip.ZipOutputStream(Files.newOutputStream(to))) {
            for (ZipEntry entry : java.util.Collections.list(in.entries())) {
                byte[] bytes;
                try (InputStream stream = in.getInputStream(entry)) {
                    bytes = replaced.containsKey(entry.getName()) ? replaced.get(entry.getName())
                            : readAll(stream);
                }
                out.putNextEntry(entry.getName().equals(stored) ? storedEntry(entry.getName(), bytes)
                        : new ZipEntry(entry.getName()));
                out.write(bytes);
                out.closeEntry();
            }
            for (Map.Entry<String, byte[]> added : new java.util.TreeMap<>(replaced).entrySet()) {
                if (in.getEntry(added.getKey()) == null) {
                    out.putNextEntry(new ZipEntry(added.getKey()));
                    out.write(added.getValue());
                    out.closeEntry();
                }
            }
        }
    }

    /** Where {@code part} first lies in {@code whole}; -1 when it does not. */
    static int indexOf(byte[] whole, byte[] part) {
        outer:
        for (int i = 0; i + part.length <= whole.length; i++) {
            for (int j = 0; j < part.length; j++) {
                if (whole[i + j] != part[j]) {
                    continue outer;
                }
            }
            return i;
        }
        return -1;
    }

    /** A map of KEY, VALUE, ... in that order (Java 8 has no Map.of). */
    @SuppressWarnings("unchecked")
    static <K, V> Map<K, V> mapOf(Object... keysAndValues) {
        Map<K, V> map = new java.util.LinkedHashMap<>();
        for (int i = 0; i < keysAndValues.length; i += 2) {
            map.put((K) keysAndValues[i], (V) keysAndValues[i + 1]);
        }
        return map;
    }

    /** This JVM's Java version: 8 for "1.8", else the first number (Runtime.version() is Java 9's). */
    static int javaFeature() {
        String version = System.getProperty("java.specification.version");
        return Integer.parseInt(version.startsWith("1.") ? version.substring(2) : version.split("\\.")[0]);
    }

    /** This process's id (ProcessHandle is Java 9's): the name of /proc/self's target. */
    static long processId() {
        try {
            return Long.parseLong(java.nio.file.Files.readSymbolicLink(java.nio.file.Paths.get("/proc/self")).toString());
        } catch (IOException | RuntimeException e) {
            return System.identityHashCode(NativesJar.class);
        }
    }

    /** Everything left in a stream. */
    static byte[] readAll(InputStream in) throws IOException {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        byte[] buffer = new byte[8192];
        for (int n; (n = in.read(buffer)) > 0; ) {
            out.write(buffer, 0, n);
        }
        return out.toByteArray();
    }

    /** A library's bytes as the JAR holds them. */
    static byte[] bytes(String classifier, String library) throws IOException {
        String name = "META-INF/native/" + classifier + "/" + library;
        try (InputStream in = NativesJar.class.getClassLoader().getResourceAsStream(name)) {
            if (in == null) {
                throw new IOException("no " + name);
            }
            return readAll(in);
        }
    }

    static String sha256(Path file) throws IOException {
        return sha256(Files.readAllBytes(file));
    }

    static String sha256(byte[] bytes) {
        try {
            StringBuilder hex = new StringBuilder();
            for (byte b : MessageDigest.getInstance("SHA-256").digest(bytes)) {
                hex.append(String.format("%02x", b & 0xFF));
            }
            return hex.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new AssertionError(e);
        }
    }

    /** The names in a folder, sorted. */
    static List<String> libraryFiles(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(f -> f.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    List<String> sortedLibraries() {
        return libraries.stream().sorted().collect(Collectors.toList());
    }

    /** An entry named name that holds bytes uncompressed (STORED), its size and CRC-32 set as a STORED entry needs. */
    static ZipEntry storedEntry(String name, byte[] bytes) {
        java.util.zip.CRC32 crc = new java.util.zip.CRC32();
        crc.update(bytes);
        ZipEntry entry = new ZipEntry(name);
        entry.setMethod(ZipEntry.STORED);
        entry.setSize(bytes.length);
        entry.setCompressedSize(bytes.length);
        entry.setCrc(crc.getValue());
        return entry;
    }
}
