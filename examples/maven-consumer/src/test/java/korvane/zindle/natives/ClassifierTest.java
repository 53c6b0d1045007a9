package korvane.zindle.natives;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The JVM's os.name and os.arch, as JVMs on each platform report them, to the natives JAR's classifier. */
class ClassifierTest {
    @ParameterizedTest(name = "{0} on {1}: {2}")
    @CsvSource({
        "Linux, amd64, linux-x86_64",
        "Linux, aarch64, linux-aarch_64",
        "Linux, arm, linux-arm_32",
        "Linux, mips, linux-mips_32",
        "Windows 10, amd64, windows-x86_64",
        "Windows Server 2022, amd64, windows-x86_64",
        "Mac OS X, x86_64, osx-x86_64",
        "Mac OS X, aarch64, osx-aarch_64",
        "Darwin, aarch64, osx-aarch_64",
    })
    void mapsEachServedPlatform(String osName, String osArch, String expected) {
        assertEquals(expected, NativeLoader.classifier(osName, osArch));
    }

    /** The error names the platform as the JVM reported it, and every classifier there is. */
    @ParameterizedTest(name = "{0} on {1}")
    @CsvSource({
        "Linux, riscv64",
        "Linux, mipsel",
        "Linux, i386",
        "Linux, s390x",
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
}
