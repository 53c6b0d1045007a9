// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The JVM's os.name and os.arch, as JVMs on each platform report them, to the
 * natives JAR's classifier; on 32-bit ARM, the float ABI read from the JVM's
 * own ELF header.
 */
class ClassifierTest {
    /** Every spelling of each served platform. */
    static Stream<Arguments> servedPlatforms() {
        return Stream.of(
                Arguments.of("Linux", "amd64", "linux-x86_64"),
                Arguments.of("Linux", "x86_64", "linux-x86_64"),
                Arguments.of("Linux", "x86-64", "linux-x86_64"),
                Arguments.of("Linux", "x86", "linux-x86_32"),
                Arguments.of("Linux", "i386", "linux-x86_32"),
                Arguments.of("Linux", "i486", "linux-x86_32"),
                Arguments.of("Linux", "i586", "linux-x86_32"),
                Arguments.of("Linux", "i686", "linux-x86_32"),
                Arguments.of("Linux", "x86_32", "linux-x86_32"),
                Arguments.of("Linux", "aarch64", "linux-aarch_64"),
                Arguments.of("Linux", "arm64", "linux-aarch_64"),
                Arguments.of("Linux", "arm", "linux-arm_32"),
                Arguments.of("Linux", "arm32", "linux-arm_32"),
                Arguments.of("Linux", "armv7l", "linux-arm_32"),
                Arguments.of("Linux", "armhf", "linux-arm_32"),
                Arguments.of("Linux", "mips", "linux-mips_32"),
                Arguments.of("Linux", "mips32", "linux-mips_32"),
                Arguments.of("Linux", "mipsel", "linux-mipsel_32"),
                Arguments.of("Linux", "mips32el", "linux-mipsel_32"),
                Arguments.of("Linux", "mipsle", "linux-mipsel_32"),
                Arguments.of("Linux", "mips64el", "linux-mipsel_64"),
                Arguments.of("Linux", "mips64le", "linux-mipsel_64"),
                Arguments.of("Linux", "s390x", "linux-s390_64"),
                Arguments.of("Linux", "s390_64", "linux-s390_64"),
                Arguments.of("Linux", "ppc64le", "linux-ppcle_64"),
                Arguments.of("Linux", "ppcle_64", "linux-ppcle_64"),
                Arguments.of("Linux", "riscv64", "linux-riscv64"),
                Arguments.of("Windows 10", "amd64", "windows-x86_64"),
                Arguments.of("Windows Server 2022", "amd64", "windows-x86_64"),
                Arguments.of("Mac OS X", "x86_64", "osx-x86_64"),
                Arguments.of("Mac OS X", "aarch64", "osx-aarch_64"),
                Arguments.of("Darwin", "aarch64", "osx-aarch_64"));
    }

    @ParameterizedTest(name = "{0} on {1}: {2}")
    @MethodSource("servedPlatforms")
    void mapsEachServedPlatform(String osName, String osArch, String expected) {
        assertEquals(expected, NativeLoader.classifier(osName, osArch));
    }

    /** A classifier added to the list without a spelling that reaches it is never chosen. */
    @Test
    void everyClassifierIsReached() {
        Set<String> reached = new TreeSet<>();
        servedPlatforms().forEach(row -> reached.add((String) row.get()[2]));
        assertEquals(new TreeSet<>(NativeLoader.CLASSIFIERS), reached);
    }

    /** The error names the platform as the JVM reported it, and every classifier there is. */
    @ParameterizedTest(name = "{0} on {1}")
    @CsvSource({
        "Linux, ppc64",     // big-endian: only little-endian POWER is served
        "Linux, mips64",    // big-endian 64-bit MIPS
        "Linux, s390",      // 31-bit
        "Linux, riscv32",
        "Linux, armel",
        "Windows 11, aarch64",
        "Windows 10, x86",
        "FreeBSD, amd64",
        "SunOS, sparcv9",
    })
    void refusesAPlatformWithoutNatives(String osName, String osArch) {
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
                () -> NativeLoader.classifier(osName, osArch));
        String message = e.getMessage();
        assertTrue(message.contains(osName + " on " + osArch), message);
        for (String classifier : NativeLoader.CLASSIFIERS) {
            assertTrue(message.contains(classifier), message);
        }
    }

    // The first 52 bytes of Debian 12's lib/libjava.so: openjdk-17-jre-headless
    // 17.0.21.1 armhf (HotSpot) and 17.0.19 armel (Zero). e_flags at 36:
    // 0x05000400 and 0x05000200.
    private static final String ARMHF = "7f454c4601010100000000000000000003002800010000000000000034000000"
            + "400a02000004000534002000070028001b001a00";
    private static final String ARMEL = "7f454c4601010100000000000000000003002800010000000000000034000000"
            + "4c7202000002000534002000070028001b001a00";

    /** An ELF header: class 1 (32-bit) or 2, data 1 (little-endian) or 2, e_machine, e_flags. */
    private static String elf(int elfClass, int data, int machine, long flags) {
        byte[] b = new byte[elfClass == 2 ? 64 : 52];
        b[0] = 0x7f;
        b[1] = 'E';
        b[2] = 'L';
        b[3] = 'F';
        b[4] = (byte) elfClass;
        b[5] = (byte) data;
        b[6] = 1;
        put(b, 18, 2, machine, data == 2);
        put(b, elfClass == 2 ? 48 : 36, 4, flags, data == 2);
        return hex(b);
    }

    private static void put(byte[] b, int offset, int length, long value, boolean bigEndian) {
        for (int i = 0; i < length; i++) {
            b[offset + (bigEndian ? length - 1 - i : i)] = (byte) (value >>> (8 * i));
        }
    }

    private static String hex(byte[] bytes) {
        StringBuilder s = new StringBuilder();
        for (byte b : bytes) {
            s.append(String.format("%02x", b & 0xFF));
        }
        return s.toString();
    }

    private static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.US_ASCII);
    }

    private static byte[] bytes(String hex) {
        byte[] b = new byte[hex.length() / 2];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        return b;
    }

    /** What armFlags reads from header bytes: e_flags, or -1 for no 32-bit ARM header. */
    static Stream<Arguments> headers() {
        return Stream.of(
                Arguments.of("armhf libjava.so", ARMHF, 0x05000400L),
                Arguments.of("armel libjava.so", ARMEL, 0x05000200L),
                Arguments.of("big-endian hard-float", elf(1, 2, 40, 0x05000400L), 0x05000400L),
                Arguments.of("big-endian soft-float", elf(1, 2, 40, 0x05000200L), 0x05000200L),
                Arguments.of("cut short after e_flags", ARMEL.substring(0, 2 * 40), -1L),
                Arguments.of("empty", "", -1L),
                Arguments.of("not an ELF file", hex(ascii("#!/bin/sh\n# a launcher script, 52 bytes or more\n")), -1L),
                Arguments.of("unknown byte order", elf(1, 3, 40, 0x05000200L), -1L),
                Arguments.of("64-bit class", elf(2, 1, 40, 0x05000200L), -1L),
                Arguments.of("x86 code", elf(1, 1, 3, 0), -1L));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("headers")
    void readsArmFlags(String what, String header, long flags) {
        assertEquals(flags, Platform.armFlags(bytes(header)));
    }

    /**
     * JVM homes on 32-bit ARM Linux ("arm"): files under java.home with these
     * header bytes, sun.arch.abi; then the classifier, or null for the
     * soft-float refusal naming the file that says so.
     */
    /** Files under a JVM home: a name and its content, for each. */
    static <V> Map<String, V> files(String name, V content) {
        return Collections.singletonMap(name, content);
    }

    static <V> Map<String, V> files(String name, V content, String other, V otherContent) {
        Map<String, V> files = new HashMap<>();
        files.put(name, content);
        files.put(other, otherContent);
        return files;
    }

    static Stream<Arguments> armJvms() {
        String softBigEndian = elf(1, 2, 40, 0x05000200L);
        return Stream.of(
                Arguments.of("Debian armhf HotSpot", files("lib/libjava.so", ARMHF), "", "linux-arm_32", null),
                Arguments.of("Debian armel Zero", files("lib/libjava.so", ARMEL, "bin/java", ARMEL), "", null,
                        "lib/libjava.so"),
                Arguments.of("armel files, sun.arch.abi gnueabihf", files("lib/libjava.so", ARMEL), "gnueabihf",
                        "linux-arm_32", null),
                Arguments.of("armel files, sun.arch.abi hf", files("lib/libjava.so", ARMEL), "HF", "linux-arm_32",
                        null),
                Arguments.of("armel files, sun.arch.abi gnueabi", files("lib/libjava.so", ARMEL), "gnueabi", null,
                        "lib/libjava.so"),
                Arguments.of("JDK 8 layout, armel", files("lib/arm/libjava.so", ARMEL), "", null,
                        "lib/arm/libjava.so"),
                Arguments.of("libjava.so not an ELF file, armel launcher",
                        files("lib/libjava.so", hex(ascii("not ELF")), "bin/java", ARMEL), "", null, "bin/java"),
                Arguments.of("libjava.so cut short, armel launcher",
                        files("lib/libjava.so", ARMEL.substring(0, 40), "bin/java", ARMEL), "", null, "bin/java"),
                Arguments.of("armhf libjava.so before an armel launcher",
                        files("lib/libjava.so", ARMHF, "bin/java", ARMEL), "", "linux-arm_32", null),
                Arguments.of("big-endian soft-float", files("lib/libjava.so", softBigEndian), "", null,
                        "lib/libjava.so"),
                Arguments.of("big-endian hard-float", files("lib/libjava.so", elf(1, 2, 40, 0x05000400L)), "",
                        "linux-arm_32", null),
                Arguments.of("old ABI (EABI version 0)", files("lib/libjava.so", elf(1, 1, 40, 0x400L)), "", null,
                        "lib/libjava.so"),
                Arguments.of("EABI 5 without a float flag", files("lib/libjava.so", elf(1, 1, 40, 0x05000000L)), "",
                        "linux-arm_32", null),
                Arguments.of("only a truncated libjava.so", files("lib/libjava.so", ARMEL.substring(0, 80)), "",
                        "linux-arm_32", null),
                Arguments.of("no files to read", Collections.emptyMap(), "", "linux-arm_32", null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("armJvms")
    void tellsTheFloatAbiFromTheJvmsFiles(String what, Map<String, String> files, String abi, String expected,
            String declaring, @TempDir Path home) throws IOException {
        for (Map.Entry<String, String> file : files.entrySet()) {
            Files.createDirectories(home.resolve(file.getKey()).getParent());
            Files.write(home.resolve(file.getKey()), bytes(file.getValue()));
        }
        if (expected != null) {
            assertEquals(expected, Platform.classifier("Linux", "arm", abi, home));
            return;
        }
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
                () -> Platform.classifier("Linux", "arm", abi, home));
        String message = e.getMessage();
        long flags = Platform.armFlags(bytes(files.get(declaring)));
        for (String part : Arrays.asList("no natives serve a soft-float (armel) 32-bit ARM JVM",
                home.resolve(declaring) + " declares the soft-float ABI (ELF e_flags 0x"
                        + Long.toHexString(flags) + ")",
                "-D" + NativeLoader.LOAD_FROM + "=DIR")) {
            assertTrue(message.contains(part), message);
        }
    }

    /**
     * A 32-bit MIPS ELF image: its header, a program header of ABI flags
     * with this fp_abi (none when negative), then one of the interpreter
     * (none when null), then what they point at.
     */
    static byte[] mipsElf(boolean big, int fpAbi, String interpreter) {
        int headers = (fpAbi >= 0 ? 1 : 0) + (interpreter != null ? 1 : 0);
        java.nio.ByteBuffer image = java.nio.ByteBuffer.allocate(52 + 32 * headers + 24 + 64)
                .order(big ? java.nio.ByteOrder.BIG_ENDIAN : java.nio.ByteOrder.LITTLE_ENDIAN);
        image.put(new byte[] {0x7f, 'E', 'L', 'F', 1, (byte) (big ? 2 : 1), 1});
        image.putShort(16, (short) 3).putShort(18, (short) 8).putInt(20, 1);
        image.putInt(28, 52).putShort(40, (short) 52).putShort(42, (short) 32).putShort(44, (short) headers);
        int entry = 52;
        int data = 52 + 32 * headers;
        if (fpAbi >= 0) {
            image.putInt(entry, 0x70000003).putInt(entry + 4, data).putInt(entry + 16, 24);
            image.put(data, (byte) 0).put(data + 2, (byte) 32).put(data + 3, (byte) 2).put(data + 7, (byte) fpAbi);
            entry += 32;
            data += 24;
        }
        if (interpreter != null) {
            byte[] name = (interpreter + "\0").getBytes(StandardCharsets.US_ASCII);
            image.putInt(entry, 3).putInt(entry + 4, data).putInt(entry + 16, name.length);
            image.position(data);
            image.put(name);
        }
        return image.array();
    }

    /**
     * JVM homes on 32-bit MIPS Linux: os.arch, files under java.home, then the
     * classifier, or null for the soft-float refusal naming the file and what
     * in it says so. The fp_abi values: 1 double-precision hard float
     * (Debian's), 5 any FPU (FPXX), 3 soft float.
     */
    static Stream<Arguments> mipsJvms() {
        return Stream.of(
                Arguments.of("Debian-style glibc hard float", "mips",
                        files("lib/libjava.so", mipsElf(true, 1, null), "bin/java", mipsElf(true, 1, "/lib/ld.so.1")),
                        "linux-mips_32", null),
                Arguments.of("FPXX little-endian", "mipsel", files("lib/libjava.so", mipsElf(false, 5, null)),
                        "linux-mipsel_32", null),
                Arguments.of("musl hard float", "mips", files("bin/java", mipsElf(true, 1, "/lib/ld-musl-mips.so.1")),
                        "linux-mips_32", null),
                Arguments.of("soft-float ABI flags", "mips", files("lib/libjava.so", mipsElf(true, 3, null)), null,
                        "lib/libjava.so: the soft-float ABI (MIPS ABI flags)"),
                Arguments.of("soft-float little-endian", "mipsel", files("lib/libjava.so", mipsElf(false, 3, null)),
                        null, "lib/libjava.so: the soft-float ABI (MIPS ABI flags)"),
                Arguments.of("OpenWrt's musl soft-float loader, no ABI flags", "mips",
                        files("bin/java", mipsElf(true, -1, "/lib/ld-musl-mips-sf.so.1")), null,
                        "bin/java: the soft-float loader /lib/ld-musl-mips-sf.so.1"),
                Arguments.of("JDK 8 layout, soft float", "mipsel",
                        files("lib/mipsel/libjava.so", mipsElf(false, 3, null)), null,
                        "lib/mipsel/libjava.so: the soft-float ABI (MIPS ABI flags)"),
                Arguments.of("no ABI flags, no interpreter", "mips", files("lib/libjava.so", mipsElf(true, -1, null)),
                        "linux-mips_32", null),
                Arguments.of("ABI flags cut short", "mips",
                        files("lib/libjava.so", Arrays.copyOf(mipsElf(true, 3, null), 52 + 32 + 4)), "linux-mips_32",
                        null),
                Arguments.of("no files to read", "mips", Collections.emptyMap(), "linux-mips_32", null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("mipsJvms")
    void tellsSoftFloatMipsFromTheJvmsFiles(String what, String arch, Map<String, byte[]> files, String expected,
            String declaring, @TempDir Path home) throws IOException {
        for (Map.Entry<String, byte[]> file : files.entrySet()) {
            Files.createDirectories(home.resolve(file.getKey()).getParent());
            Files.write(home.resolve(file.getKey()), file.getValue());
        }
        if (expected != null) {
            assertEquals(expected, Platform.classifier("Linux", arch, "", home));
            return;
        }
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
                () -> Platform.classifier("Linux", arch, "", home));
        String[] parts = declaring.split(": ", 2);
        for (String part : Arrays.asList("no natives serve a soft-float 32-bit MIPS JVM",
                home.resolve(parts[0]) + " declares " + parts[1], "-D" + NativeLoader.LOAD_FROM + "=DIR")) {
            assertTrue(e.getMessage().contains(part), e.getMessage());
        }
    }

    /** The JVM's files are read only on 32-bit ARM and MIPS: elsewhere the name alone decides. */
    @Test
    void readsNoFilesElsewhere(@TempDir Path home) throws IOException {
        Files.createDirectories(home.resolve("lib"));
        Files.write(home.resolve("lib/libjava.so"), bytes(ARMEL));
        assertEquals("linux-aarch_64", Platform.classifier("Linux", "aarch64", "", home));
    }

    /** A pipe where a file should be is passed over, not read: a read could block for ever. */
    @Test
    void passesOverAPipe(@TempDir Path home) throws Exception {
        Files.createDirectories(home.resolve("lib"));
        Files.createDirectories(home.resolve("bin"));
        Files.write(home.resolve("bin/java"), bytes(ARMEL));
        Process mkfifo = new ProcessBuilder("mkfifo", home.resolve("lib/libjava.so").toString()).inheritIO().start();
        Assumptions.assumeTrue(mkfifo.waitFor() == 0, "mkfifo");
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
                () -> Platform.classifier("Linux", "arm", "", home));
        assertTrue(e.getMessage().contains(home.resolve("bin/java") + " declares the soft-float ABI"), e.getMessage());
    }
}
