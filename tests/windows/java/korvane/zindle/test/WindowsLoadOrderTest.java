// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Windows: the documented load order (System.load of libzindle-common-0.dll, then of
 * libzindle-0.dll) gives OpaqueMemory every one of its natives; addresses at or above 4 GiB
 * travel whole through the natives' longs (LLP64: a C long is 32 bits there); an impossible
 * calloc raises ENOMEM, as Windows documents its C library's calloc.
 */
class WindowsLoadOrderTest {
    @BeforeAll
    static void load() {
        // The order itself, spelled out rather than through the platform seam.
        System.load(CommonProbe.path("zindle-common"));
        System.load(CommonProbe.path("zindle"));
        CommonProbe.load("zindle-jvmtest");
    }

    /** A call of each native of OpaqueMemory with arguments it must accept. */
    static Map<String, Runnable> calls() {
        Map<String, Runnable> calls = new LinkedHashMap<>();
        calls.put("ENOMEM", () -> assertEquals(12, OpaqueMemory.ENOMEM()));
        calls.put("malloc", () -> {
            long block = OpaqueMemory.malloc(16);
            assertNotEquals(0, block);
            OpaqueMemory.free(block);
        });
        calls.put("calloc", () -> {
            long block = OpaqueMemory.calloc(4, 4);
            assertNotEquals(0, block);
            assertEquals(0, CommonProbe.view(block, 16).getLong(8));
            OpaqueMemory.free(block);
        });
        calls.put("memset", () -> {
            long block = OpaqueMemory.malloc(16);
            assertEquals(block, OpaqueMemory.memset(block, 0x15A, 16));
            assertEquals((byte) 0x5A, CommonProbe.view(block, 16).get(15));
            OpaqueMemory.free(block);
        });
        calls.put("free", () -> OpaqueMemory.free(0));
        return calls;
    }

    @Test
    void everyNativeOfOpaqueMemoryResolves() {
        TreeSet<String> natives = new TreeSet<>();
        for (Method method : OpaqueMemory.class.getDeclaredMethods()) {
            if (Modifier.isNative(method.getModifiers())) natives.add(method.getName());
        }
        Map<String, Runnable> calls = calls();
        assertEquals(natives, new TreeSet<>(calls.keySet()), "a call for each native of OpaqueMemory");
        for (Runnable call : calls.values()) call.run();
    }

    /**
     * Blocks of 64 MiB until malloc hands out one at or above 2^32 (at most 512 of them, all freed
     * at the end): the block's address, filled at both ends and read back, keeps its upper 32 bits
     * through memset's argument and result. Then the same for calloc, its block's end read as zero.
     */
    @Test
    void anAddressAtOrAbove4GiBTravelsWhole() {
        List<Long> blocks = new ArrayList<>();
        try {
            long high = 0;
            for (int i = 0; i < 512 && high == 0; i++) {
                long block = OpaqueMemory.malloc(64 << 20);
                assertNotEquals(0, block, "malloc of 64 MiB, block " + i);
                blocks.add(block);
                if (Long.compareUnsigned(block, 1L << 32) >= 0) high = block;
            }
            assertNotEquals(0, high, "no block at or above 4 GiB among " + blocks.size());
            System.out.println("block at or above 4 GiB: 0x" + Long.toHexString(high) + " (block "
                    + blocks.size() + ")");
            assertEquals(high, OpaqueMemory.memset(high, 0xC3, 4096));
            long end = high + (64 << 20) - 4096;
            assertEquals(end, OpaqueMemory.memset(end, 0x3C, 4096));
            ByteBuffer first = CommonProbe.view(high, 4096);
            ByteBuffer last = CommonProbe.view(end, 4096);
            for (int at = 0; at < 4096; at++) {
                if (first.get(at) != (byte) 0xC3 || last.get(at) != (byte) 0x3C) {
                    throw new AssertionError("byte " + at + " of the block at 0x" + Long.toHexString(high));
                }
            }
            long zeroed = 0;
            for (int i = 0; i < 512 && Long.compareUnsigned(zeroed, 1L << 32) < 0; i++) {
                if (zeroed != 0) blocks.add(zeroed);
                zeroed = OpaqueMemory.calloc(1 << 20, 64);
                assertNotEquals(0, zeroed, "calloc of 64 MiB");
            }
            blocks.add(zeroed);
            assertTrue(Long.compareUnsigned(zeroed, 1L << 32) >= 0, "no calloc block at or above 4 GiB");
            assertEquals(0, CommonProbe.view(zeroed + (64 << 20) - 8, 8).getLong(0));
        } finally {
            for (long block : blocks) OpaqueMemory.free(block);
        }
    }

    /**
     * Windows documents that calloc sets errno to ENOMEM when the allocation fails. wine's msvcrt
     * leaves errno 0 there (HeapAlloc fails, errno is not set): under wine (the stage says so with
     * -Dzindle.test.windows.host=wine) that outcome, and only that one, is reported as wine's
     * divergence, a skipped check that the stage names, never as a pass.
     */
    @Test
    void anImpossibleCallocRaisesEnomem() {
        NativeErrorException e = assertThrows(NativeErrorException.class,
                () -> OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE));
        int number = e.getErrorNumber();
        boolean wine = "wine".equals(System.getProperty("zindle.test.windows.host"));
        assumeTrue(number == 12 || !wine || number != 0, "wine's divergence from Windows: calloc(2147483647,"
                + " 2147483647) failed with errno 0 under wine's msvcrt, where Windows documents ENOMEM (12)");
        assertEquals(12, number, "errno of a failed calloc");
    }
}
