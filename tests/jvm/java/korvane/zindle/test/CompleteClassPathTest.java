// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.function.BooleanSupplier;
import java.util.stream.Stream;
import korvane.zindle.IntRef;
import korvane.zindle.LongRef;
import korvane.zindle.NativeErrorException;
import korvane.zindle.NotDefinedException;
import korvane.zindle.OpaqueMemory;
import korvane.zindle.winapi.Fileapi;
import korvane.zindle.winapi.Ioapiset;
import korvane.zindle.winapi.ProcessEnv;
import korvane.zindle.winapi.Synchapi;
import korvane.zindle.winapi.Winbase;
import korvane.zindle.winapi.Winerror;
import korvane.zindle.winapi.Winnt;
import korvane.zindle.winapi.Winreg;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Every managed class present: the core module loads cleanly and everything works. */
class CompleteClassPathTest {
    @BeforeAll
    static void load() {
        CommonProbe.load("zindle");
        CommonProbe.load("zindle-winapi");
        CommonProbe.load("zindle-jvmtest");
    }

    @Test
    void loadResolvesAllFourFieldIds() {
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
        CommonProbe.commonInit(); // a second initialisation changes nothing
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
    }

    @Test
    void fieldIdsReadAndWriteTheHolders() {
        IntRef intRef = new IntRef();
        intRef.value = -42;
        assertEquals(-42, CommonProbe.readInt(intRef));
        LongRef longRef = new LongRef();
        CommonProbe.writeLong(longRef, Long.MIN_VALUE);
        assertEquals(Long.MIN_VALUE, longRef.value);
    }

    @Test
    void memoryIsAllocatedFilledAndFreed() {
        assertEquals(12, OpaqueMemory.ENOMEM());
        long block = OpaqueMemory.malloc(4096);
        assertNotEquals(0, block);
        assertEquals(block, OpaqueMemory.memset(block, 0x1FF, 4096));
        ByteBuffer filled = CommonProbe.view(block, 4096);
        assertEquals((byte) 0xFF, filled.get(0));
        assertEquals((byte) 0xFF, filled.get(4095));
        OpaqueMemory.free(block);

        long zeroed = OpaqueMemory.calloc(64, 8);
        assertEquals(0, CommonProbe.view(zeroed, 512).order(ByteOrder.nativeOrder()).getLong(504));
        OpaqueMemory.free(zeroed);
        OpaqueMemory.free(0);
    }

    @Test
    void zeroAndNegativeRequestsNeverThrow() {
        OpaqueMemory.free(OpaqueMemory.malloc(0));
        assertEquals(0, OpaqueMemory.malloc(-1));
        OpaqueMemory.free(OpaqueMemory.calloc(0, 8));
        OpaqueMemory.free(OpaqueMemory.calloc(8, 0));
        assertEquals(0, OpaqueMemory.calloc(-1, 8));
        assertEquals(0, OpaqueMemory.memset(0, 7, 0));
    }

    @Test
    void failedAllocationRaisesNativeErrorWithEnomem() {
        NativeErrorException e = assertThrows(NativeErrorException.class,
                () -> OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE));
        assertEquals(12, e.getErrorNumber());
    }

    @Test
    void memsetOutsideABlockThrowsInsteadOfWriting() {
        long block = OpaqueMemory.malloc(8);
        try {
            assertThrows(IllegalArgumentException.class, () -> OpaqueMemory.memset(block, 0, -1));
            assertThrows(NullPointerException.class, () -> OpaqueMemory.memset(0, 0, 8));
        } finally {
            OpaqueMemory.free(block);
        }
    }

    /** A 32-bit JVM: an address with bits above 4 GiB names no block, and is refused rather than cut. */
    @Test
    void addressesAboveThePointerWidthAreRefused() {
        assumeTrue("32".equals(System.getProperty("sun.arch.data.model")), "pointers are 64-bit here");
        long block = OpaqueMemory.malloc(8);
        try {
            OpaqueMemory.memset(block, 0x5A, 8);
            assertThrows(IllegalArgumentException.class, () -> OpaqueMemory.memset(block | 1L << 32, 0, 8));
            assertThrows(IllegalArgumentException.class, () -> OpaqueMemory.memset(1L << 32, 0, 8));
            OpaqueMemory.free(block | 1L << 32); // names no block: nothing is freed
            assertEquals(0x5A5A5A5A5A5A5A5AL, CommonProbe.view(block, 8).getLong(0));
        } finally {
            OpaqueMemory.free(block);
        }
    }

    static Stream<Arguments> throwHelpers() {
        String longName = Texts.repeat("x", 1500);
        return Stream.of(
                Arguments.of("D", "not here", "", "", NotDefinedException.class, "not here"),
                Arguments.of("C", "a/b/C", "", "", ClassNotFoundException.class, "a/b/C"),
                Arguments.of("P", "null handle", "", "", NullPointerException.class, "null handle"),
                Arguments.of("A", "index 3", "", "", ArrayIndexOutOfBoundsException.class, "index 3"),
                Arguments.of("F", "a/B", "count", "I", NoSuchFieldException.class, "Get FieldID of (I) a/B.count"),
                Arguments.of("M", "a/B", "run", "()V", NoSuchMethodException.class, "Get MethodID of (()V) a/B.run"),
                Arguments.of("X", "java/lang/IllegalStateException", "caf\u00e9 100%", "",
                        IllegalStateException.class, "caf\u00e9 100%"),
                Arguments.of("F", "a/B", longName, "I", NoSuchFieldException.class,
                        ("Get FieldID of (I) a/B." + longName).substring(0, 1022)),
                Arguments.of("X", "java/lang/IllegalStateException", Texts.repeat("y", 1021) + "\u00e9", "",
                        IllegalStateException.class, Texts.repeat("y", 1021)),
                Arguments.of("W", "java/lang/IllegalStateException", Texts.repeat("y", 1021) + "\u00e9", "",
                        IllegalStateException.class, Texts.repeat("y", 1021)),
                // ThrowNew with a class that is no Throwable would crash the JVM.
                Arguments.of("X", "java/lang/String", "never thrown", "", IllegalArgumentException.class,
                        "throwException: java/lang/String is not a Throwable"));
    }

    @ParameterizedTest
    @MethodSource("throwHelpers")
    void throwHelpersRaiseTheirClassWithTheirMessage(String helper, String a, String b, String c,
            Class<? extends Throwable> type, String message) {
        Throwable thrown = assertThrows(type, () -> CommonProbe.raise(helper, a, b, c));
        assertEquals(message, thrown.getMessage());
    }

    @Test
    void nativeErrorCarriesItsNumberEvenZero() {
        for (int number : new int[] {0, 12, 110}) {
            NativeErrorException e = assertThrows(NativeErrorException.class,
                    () -> CommonProbe.raiseNativeError(number));
            assertEquals(number, e.getErrorNumber());
        }
    }

    @Test
    void failedLookupsRaiseTheHelpersExceptions() {
        ClassNotFoundException missing = assertThrows(ClassNotFoundException.class,
                () -> CommonProbe.globalClassRef("no/such/Thing"));
        assertEquals("no/such/Thing", missing.getMessage());
        assertInstanceOf(NoClassDefFoundError.class, missing.getCause());
        assertTrue(CommonProbe.globalClassRef("korvane/zindle/IntRef"));

        NoSuchFieldException field = assertThrows(NoSuchFieldException.class,
                () -> CommonProbe.fieldId("korvane/zindle/IntRef", "value", "J"));
        assertEquals("Get FieldID of (J) korvane/zindle/IntRef.value", field.getMessage());
        assertInstanceOf(NoSuchFieldError.class, field.getCause());

        NoSuchMethodException method = assertThrows(NoSuchMethodException.class,
                () -> CommonProbe.methodId(IntRef.class, "<init>", "(J)V"));
        assertEquals("Get MethodID of ((J)V) as/Named.<init>", method.getMessage());
        assertInstanceOf(NoSuchMethodError.class, method.getCause());
    }

    @Test
    void throwExceptionWithAMissingClassLeavesTheLookupError() {
        assertThrows(NoClassDefFoundError.class, () -> CommonProbe.raise("X", "no/such/Error", "m", ""));
    }

    @Test
    void everyWindowsHeaderProbeAnswersFalse() {
        BooleanSupplier[] probes = {Winnt::HAVE_WINNT_H, Winbase::HAVE_WINBASE_H, Winreg::HAVE_WINREG_H,
            Winerror::HAVE_WINERR_H, Synchapi::HAVE_SYNCHAPI_H, Fileapi::HAVE_FILEAPI_H,
            Ioapiset::HAVE_IOAPISET_H, ProcessEnv::HAVE_PROCESSENV_H};
        for (BooleanSupplier probe : probes) {
            assertFalse(probe.getAsBoolean());
        }
    }
}
