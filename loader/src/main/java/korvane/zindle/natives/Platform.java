// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The platform a JVM runs on, named as the natives JARs' classifiers name it
 * (the os-maven-plugin's names), and on 32-bit ARM and MIPS the float ABI
 * of the JVM's own code, read from the ELF headers of its files: the same
 * processor name covers JVMs that no one build of the natives serves.
 */
final class Platform {
    /** The classifiers that natives JARs exist for. */
    static final List<String> CLASSIFIERS = Collections.unmodifiableList(Arrays.asList(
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
            "lib/libjava.so", "lib/arm/libjava.so", "lib/mips/libjava.so", "lib/mipsel/libjava.so", "bin/java"));
    /** ARM EABI 5 e_flags: the code passes floating-point values in VFP registers (armhf). */
    static final int HARD_FLOAT = 0x400;
    /** ARM EABI 5 e_flags: the code passes floating-point values in integer registers (armel). */
    static final int SOFT_FLOAT = 0x200;
    private static final int EM_ARM = 40;
    private static final int EM_MIPS = 8;
    /** Program header types: the program interpreter, and MIPS's ABI flags. */
    private static final long PT_INTERP = 3;
    private static final long PT_MIPS_ABIFLAGS = 0x70000003L;
    /** The fp_abi of MIPS's ABI flags (byte 7) for code that uses no FPU registers for arguments. */
    static final int MIPS_FP_SOFT = 3;
    /** How much of a JVM file is read on 32-bit MIPS: its headers and ABI flags come first. */
    private static final int MIPS_HEADERS = 65536;

    private Platform() {}

    /**
     * This JVM's classifier, as the os-maven-plugin names its platform; on
     * 32-bit ARM only when the JVM uses the hard-float ABI (armhf) that
     * {@code linux-arm_32} is built for.
     *
     * @throws UnsatisfiedLinkError when no natives JAR serves this JVM; the
     *     message names the platform and the classifiers there are, or the
     *     soft-float ABI and the file that declares it.
     */
    static String classifier() {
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
    static String classifier(String osName, String osArch) {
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
                    + ". Build the libraries for this platform and load them with -D" + NativeLoader.LOAD_FROM
                    + "=DIR");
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
        if (classifier.equals("linux-mips_32") || classifier.equals("linux-mipsel_32")) {
            refuseSoftFloatMips(classifier, javaHome);
            return classifier;
        }
        if (!classifier.equals("linux-arm_32") || abi.toLowerCase(Locale.ROOT).endsWith("hf")) {
            return classifier;
        }
        for (String name : JVM_FILES) {
            Path file = javaHome.resolve(name);
            long flags = armFlags(header(file));
            int abiOfFile = floatAbi(flags);
            if (abiOfFile == SOFT_FLOAT) {
                throw new UnsatisfiedLinkError("zindle: no natives serve a soft-float (armel) 32-bit ARM JVM: "
                        + file + " declares the soft-float ABI (ELF e_flags 0x" + Long.toHexString(flags) + "), and "
                        + classifier + " is built for the hard-float ABI (armhf). Build the libraries for this JVM"
                        + " and load them with -D" + NativeLoader.LOAD_FROM + "=DIR");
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
     * On 32-bit MIPS most Linux systems (the routers' OpenWrt among them) are
     * soft-float, usually with musl, and their JVMs say "mips" or "mipsel"
     * like Debian's hard-float ones: the JVM's own files tell them apart. A
     * file whose ABI flags declare soft float, or whose interpreter is a
     * soft-float loader (ld-musl-mips-sf.so.1), is refused: the natives are
     * hard-float code. Files that say neither (no ABI flags: older than
     * binutils 2.24) decide nothing.
     */
    private static void refuseSoftFloatMips(String classifier, Path javaHome) {
        for (String name : JVM_FILES) {
            Path file = javaHome.resolve(name);
            String soft = mipsSoftFloat(start(file, MIPS_HEADERS));
            if (soft != null) {
                throw new UnsatisfiedLinkError("zindle: no natives serve a soft-float 32-bit MIPS JVM: " + file
                        + " declares " + soft + ", and " + classifier + " is built for the hard-float ABI with glibc."
                        + " Build the libraries for this JVM and load them with -D" + NativeLoader.LOAD_FROM + "=DIR");
            }
        }
    }

    /**
     * What in the image of a 32-bit MIPS ELF file, in either byte order,
     * declares the soft-float ABI ("the soft-float ABI (MIPS ABI flags)", or
     * its interpreter's name), or null: hard float, or bytes that are no such
     * file, or cut short before they say.
     */
    static String mipsSoftFloat(byte[] image) {
        if (!isElf32(image)) {
            return null;
        }
        boolean big = image[5] == 2;
        if (number(image, 18, 2, big) != EM_MIPS) {
            return null;
        }
        long table = number(image, 28, 4, big);
        long size = number(image, 42, 2, big);
        long count = number(image, 44, 2, big);
        for (long entry = table; size >= 32 && count-- > 0 && entry + 32 <= image.length; entry += size) {
            long type = number(image, (int) entry, 4, big);
            long offset = number(image, (int) entry + 4, 4, big);
            long length = number(image, (int) entry + 16, 4, big);
            if (type == PT_MIPS_ABIFLAGS && length >= 8 && offset + 8 <= image.length
                    && image[(int) offset + 7] == MIPS_FP_SOFT) {
                return "the soft-float ABI (MIPS ABI flags)";
            }
            if (type == PT_INTERP && length > 0 && offset + length <= image.length) {
                String interpreter = new String(image, (int) offset, (int) length, StandardCharsets.ISO_8859_1)
                        .replace("\0", "");
                if (interpreter.endsWith("-sf.so.1")) {
                    return "the soft-float loader " + interpreter;
                }
            }
        }
        return null;
    }

    /**
     * e_flags of an ELF header of 32-bit ARM code, in either byte order; -1
     * for bytes that are no such header (another magic, class or machine,
     * cut short).
     */
    static long armFlags(byte[] header) {
        if (!isElf32(header)) {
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

    /** Bytes that start with the whole header of a 32-bit ELF file, of either byte order (byte 5: 2 for big). */
    private static boolean isElf32(byte[] image) {
        return image.length >= 52 && image[0] == 0x7f && image[1] == 'E' && image[2] == 'L' && image[3] == 'F'
                && image[4] == 1 && (image[5] == 1 || image[5] == 2);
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
        return start(file, 52);
    }

    /** The first {@code size} bytes of a regular file; fewer when it is shorter or cannot be read. */
    static byte[] start(Path file, int size) {
        byte[] header = new byte[size];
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
    static String system(String osName) {
        String os = osName.toLowerCase(Locale.ROOT);
        return os.startsWith("linux") ? "linux"
                : os.startsWith("windows") ? "windows"
                : os.startsWith("mac") || os.startsWith("darwin") ? "osx" : os;
    }

    /** A library's file name on the classifier's platform, e.g. libzindle-common.so.0. */
    static String fileName(String classifier, String library) {
        if (classifier.startsWith("windows")) {
            return "lib" + library + "-0.dll";
        }
        if (classifier.startsWith("osx")) {
            return "lib" + library + ".0.dylib";
        }
        return "lib" + library + ".so.0";
    }
}
