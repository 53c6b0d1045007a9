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
import java.util.List;
import java.util.Properties;
import java.util.stream.Collectors;
import java.util.stream.Stream;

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
            return new String(in.readAllBytes(), StandardCharsets.US_ASCII).split(" ")[0];
        }
    }

    /** A library's bytes as the JAR holds them. */
    static byte[] bytes(String classifier, String library) throws IOException {
        String name = "META-INF/native/" + classifier + "/" + library;
        try (InputStream in = NativesJar.class.getClassLoader().getResourceAsStream(name)) {
            if (in == null) {
                throw new IOException("no " + name);
            }
            return in.readAllBytes();
        }
    }

    static String sha256(Path file) throws IOException {
        try {
            StringBuilder hex = new StringBuilder();
            for (byte b : MessageDigest.getInstance("SHA-256").digest(Files.readAllBytes(file))) {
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
}
