// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;

/**
 * The natives JAR that holds the descriptor, opened once for every entry
 * the loader reads from it, and closed after. The JDK's JarFile and
 * ZipFile streams hand out an entry's bytes without checking them
 * against the entry's CRC-32 (only ZipInputStream does): the loader
 * checks each, so a damaged JAR is refused rather than extracted. Where
 * the descriptor is no JAR entry (a folder on the class path), the other
 * files are read beside it.
 */
final class Entries {
    static final String RESOURCES = "META-INF/native/";
    static final String DESCRIPTOR = "zindle-natives.properties";

    private final URL descriptor;
    private final java.util.jar.JarFile jar;
    /** The JAR, or the descriptor's URL: for messages. */
    final Object where;
    /** The JAR's entries under {@link #RESOURCES} as its listing gives them; read when first needed. */
    private Map<String, java.util.zip.ZipEntry> listing;

    private Entries(URL descriptor, java.util.jar.JarFile jar) {
        this.descriptor = descriptor;
        this.jar = jar;
        where = jar != null ? jar.getName() : descriptor;
    }

    /** What a natives JAR holds for one classifier: its version, and each library's name, bytes and SHA-256. */
    static final class Natives {
        final String version;
        final String[] names;
        final byte[][] contents;
        final String[] sums;

        Natives(String version, String[] names, byte[][] contents, String[] sums) {
            this.version = version;
            this.names = names;
            this.contents = contents;
            this.sums = sums;
        }
    }

    /**
     * The libraries of the natives JAR for {@code classifier} that
     * {@code loader} finds, with its descriptor's version. Every entry is
     * read from the one JAR that holds the descriptor, in one pass, and
     * checked before anything is written: the last folder level is named by
     * what was read, so two builds of one version (a rebuilt snapshot) never
     * share, or replace, a file.
     *
     * @throws UnsatisfiedLinkError when there is no such JAR, or it is damaged
     *     or incomplete; the message says where and what to do.
     */
    static Natives natives(String classifier, ClassLoader loader) {
        String base = RESOURCES + classifier + "/";
        String descriptorName = base + DESCRIPTOR;
        Entries entries;
        try {
            entries = open(descriptorName, loader);
            if (entries == null) {
                entries = inImage(descriptorName, NativeLoader.moduleName(classifier));
            }
        } catch (IOException e) {
            throw (UnsatisfiedLinkError) new UnsatisfiedLinkError("zindle: cannot read " + descriptorName)
                    .initCause(e);
        }
        if (entries == null) {
            throw new UnsatisfiedLinkError("zindle: no natives for " + classifier + " on the class path or the"
                    + " module path: add korvane.zindle:zindle-natives with classifier " + classifier
                    + " to the class path, or to the module path with --add-modules "
                    + NativeLoader.moduleName(classifier) + ", or load the libraries from a folder with -D"
                    + NativeLoader.LOAD_FROM + "=DIR");
        }
        try {
            Properties descriptor = new Properties();
            try {
                byte[] bytes = entries.read(base, DESCRIPTOR);
                if (bytes == null) {
                    throw new java.io.FileNotFoundException(descriptorName);
                }
                descriptor.load(new java.io.ByteArrayInputStream(bytes));
            } catch (IOException | IllegalArgumentException e) {
                // Properties.load throws IllegalArgumentException for a malformed Unicode escape.
                throw (UnsatisfiedLinkError) new UnsatisfiedLinkError("zindle: cannot read " + descriptorName
                        + " from the natives JAR " + entries.where + " (" + e + "): download or build it again")
                        .initCause(e);
            }
            String version = descriptor.getProperty("version", "");
            String[] names = words(descriptor.getProperty("libraries", ""));
            if (!classifier.equals(descriptor.getProperty("platform")) || version.isEmpty() || names.length == 0) {
                throw new UnsatisfiedLinkError("zindle: " + descriptorName + " names no version, platform "
                        + classifier + " or libraries");
            }
            for (String name : names) {
                if (!isFileName(name)) {
                    throw new UnsatisfiedLinkError("zindle: " + descriptorName + " in the natives JAR "
                            + entries.where + " names the library \"" + name + "\", which is no file name in one"
                            + " folder: download or build it again");
                }
            }
            byte[][] contents = new byte[names.length][];
            String[] sums = new String[names.length];
            for (int i = 0; i < names.length; i++) {
                byte[] sum;
                try {
                    sum = entries.read(base, names[i] + ".sha256");
                    contents[i] = entries.read(base, names[i]);
                } catch (IOException e) {
                    throw (UnsatisfiedLinkError) new UnsatisfiedLinkError("zindle: cannot read " + base + names[i]
                            + " from the natives JAR " + entries.where + " (" + e + "): download or build it again")
                            .initCause(e);
                }
                if (sum == null || contents[i] == null) {
                    throw new UnsatisfiedLinkError("zindle: the natives JAR " + entries.where + " lacks " + base
                            + names[i] + (sum == null ? ".sha256" : ""));
                }
                String[] words = words(new String(sum, StandardCharsets.US_ASCII));
                sums[i] = words.length > 0 ? words[0] : "";
            }
            return new Natives(version, names, contents, sums);
        } finally {
            entries.close();
        }
    }

    /**
     * The entries beside the resource {@code name} that {@code loader} finds
     * (the system class loader for null), or on the module path; null when
     * there is none (see also {@link #inImage}).
     */
    static Entries open(String name, ClassLoader loader) throws IOException {
        URL url = loader != null ? loader.getResource(name) : ClassLoader.getSystemResource(name);
        if (url == null) {
            return onModulePath(name);
        }
        java.net.URLConnection connection = url.openConnection();
        // A JAR replaced on disk is read anew: this JarFile is the loader's
        // own, not the cached one, and closed once read.
        connection.setUseCaches(false);
        if (connection instanceof java.net.JarURLConnection) {
            return new Entries(url, ((java.net.JarURLConnection) connection).getJarFile());
        }
        return new Entries(url, null);
    }

    /** The bytes of the file {@code name} in the folder {@code base}; null when there is none. */
    byte[] read(String base, String name) throws IOException {
        if (jar == null) {
            java.net.URLConnection connection = new URL(descriptor, name).openConnection();
            connection.setUseCaches(false);
            InputStream in;
            try {
                in = connection.getInputStream();
            } catch (java.io.FileNotFoundException e) {
                return null;
            }
            try {
                return readAll(in, -1);
            } finally {
                in.close();
            }
        }
        java.util.zip.ZipEntry entry = jar.getEntry(base.concat(name));
        if (entry == null) {
            return null;
        }
        byte[] bytes;
        InputStream in = jar.getInputStream(entry);
        try {
            bytes = readAll(in, entry.getSize());
        } finally {
            in.close();
        }
        // A size or CRC-32 of -1 is unknown, not wrong: each that is known is checked.
        java.util.zip.ZipEntry known = known(entry);
        java.util.zip.CRC32 crc = new java.util.zip.CRC32();
        crc.update(bytes, 0, bytes.length);
        if (known.getCrc() >= 0 && crc.getValue() != known.getCrc()
                || known.getSize() >= 0 && bytes.length != known.getSize()) {
            throw new java.util.zip.ZipException("the entry is damaged: its bytes (" + bytes.length + ", CRC-32 "
                    + Long.toHexString(crc.getValue()) + ") are not the entry's (" + known.getSize() + ", CRC-32 "
                    + Long.toHexString(known.getCrc()) + ")");
        }
        return bytes;
    }

    /**
     * The entry with its size and CRC-32 where the JAR knows them. A JAR
     * in a Spring Boot 3.2 or later executable JAR ({@code BOOT-INF/lib})
     * answers getEntry with both -1, and gives them in its listing.
     */
    private java.util.zip.ZipEntry known(java.util.zip.ZipEntry entry) {
        if (entry.getSize() >= 0 && entry.getCrc() >= 0) {
            return entry;
        }
        if (listing == null) {
            listing = new HashMap<String, java.util.zip.ZipEntry>();
            for (java.util.Enumeration<java.util.jar.JarEntry> all = jar.entries(); all.hasMoreElements(); ) {
                java.util.zip.ZipEntry each = all.nextElement();
                if (each.getName().startsWith(RESOURCES)) {
                    listing.put(each.getName(), each);
                }
            }
        }
        java.util.zip.ZipEntry listed = listing.get(entry.getName());
        return listed != null ? listed : entry;
    }

    /**
     * The natives on the module path ({@code jdk.module.path}, Java 9 and
     * later): a natives JAR there is a module that nothing requires, so the
     * JVM does not resolve it unless --add-modules names it, and no class
     * loader sees its resources (once resolved, its class loader does: they
     * are in no package, so open to all). Each entry of the path
     * is a JAR or a folder of JARs (or an exploded module, which a natives
     * JAR is not); the first JAR that holds {@code name} is read.
     */
    static Entries onModulePath(String name) throws IOException {
        String path = System.getProperty("jdk.module.path");
        java.util.StringTokenizer parts = new java.util.StringTokenizer(path != null ? path : "",
                File.pathSeparator);
        while (parts.hasMoreTokens()) {
            Path part;
            try {
                part = Paths.get(parts.nextToken());
            } catch (InvalidPathException e) {
                continue; // the JVM could not open it either
            }
            List<Path> jars = new ArrayList<Path>();
            if (Files.isDirectory(part)) {
                java.nio.file.DirectoryStream<Path> listed = Files.newDirectoryStream(part, "*.jar");
                try {
                    for (Path each : listed) {
                        jars.add(each);
                    }
                } finally {
                    listed.close();
                }
                Collections.sort(jars);
            } else {
                jars.add(part);
            }
            for (Path file : jars) {
                java.util.jar.JarFile jar = openJar(file);
                if (jar != null && jar.getEntry(name) != null) {
                    return new Entries(null, jar);
                }
                if (jar != null) {
                    jar.close();
                }
            }
        }
        return null;
    }

    /**
     * The natives module in the run-time image (a jlink image that holds
     * it), which the JVM did not resolve: nothing requires it, and -m
     * resolves what the application requires alone. The jrt file system
     * holds every module of the image, resolved or not; null when it holds
     * no such module, or there is none (Java 8).
     */
    static Entries inImage(String name, String module) {
        URL url;
        try {
            url = new URL("jrt:/" + module + "/" + name);
        } catch (java.net.MalformedURLException e) {
            return null; // no jrt file system: Java 8
        }
        try {
            java.net.URLConnection connection = url.openConnection();
            connection.setUseCaches(false);
            connection.getInputStream().close();
        } catch (IOException e) {
            return null;
        }
        return new Entries(url, null);
    }

    /** The JAR at file; null when it is none (a folder, a file that is no JAR). */
    private static java.util.jar.JarFile openJar(Path file) {
        try {
            return Files.isRegularFile(file) ? new java.util.jar.JarFile(file.toFile()) : null;
        } catch (IOException e) {
            return null;
        }
    }

    void close() {
        if (jar != null) {
            try {
                jar.close();
            } catch (IOException e) {
                // read already; nothing is lost
            }
        }
    }

    private static byte[] readAll(InputStream in, long size) throws IOException {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream(
                size >= 0 && size < Integer.MAX_VALUE ? (int) size : 8192);
        byte[] buffer = new byte[65536];
        for (int n; (n = in.read(buffer)) > 0; ) {
            out.write(buffer, 0, n);
        }
        return out.toByteArray();
    }

    /**
     * A name that stays in the folder it is resolved against: no path (no
     * separator of any system, no drive), not "." or "..".
     */
    static boolean isFileName(String name) {
        return !name.isEmpty() && !name.equals(".") && !name.equals("..") && name.indexOf('/') < 0
                && name.indexOf('\\') < 0 && name.indexOf(':') < 0 && name.indexOf('\0') < 0;
    }

    /** The words of a text, split at white space without a regular expression (whose Pattern starts lambdas). */
    static String[] words(String text) {
        java.util.StringTokenizer tokens = new java.util.StringTokenizer(text);
        String[] words = new String[tokens.countTokens()];
        for (int i = 0; i < words.length; i++) {
            words[i] = tokens.nextToken();
        }
        return words;
    }
}
