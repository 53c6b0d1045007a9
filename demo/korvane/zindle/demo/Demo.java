// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.demo;

import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.function.BooleanSupplier;
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;
import korvane.zindle.winapi.Fileapi;
import korvane.zindle.winapi.Ioapiset;
import korvane.zindle.winapi.ProcessEnv;
import korvane.zindle.winapi.Synchapi;
import korvane.zindle.winapi.Winbase;
import korvane.zindle.winapi.Winerror;
import korvane.zindle.winapi.Winnt;
import korvane.zindle.winapi.Winreg;

/** Loads the libraries and walks through what they offer, printing each step. */
public final class Demo {
    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(args[0]).toAbsolutePath();
        System.load(dir.resolve("libzindle.so").toString());
        System.out.println("loaded " + dir.resolve("libzindle.so") + " (its load hook initialised libzindle-common)");

        Memory memory = Memory.of();

        long block = OpaqueMemory.malloc(64);
        System.out.printf("malloc(64)            -> 0x%x%n", block);
        OpaqueMemory.memset(block, 0x1AB, 64);
        System.out.printf("memset(.., 0x1AB, 64) -> first byte 0x%02x, last byte 0x%02x%n",
                memory.getByte(block) & 0xFF, memory.getByte(block + 63) & 0xFF);
        OpaqueMemory.free(block);
        System.out.println("free                  -> done");

        long zeroed = OpaqueMemory.calloc(16, 4);
        System.out.printf("calloc(16, 4)         -> 0x%x, holds zero: %b%n", zeroed,
                memory.getLong(zeroed) == 0 && memory.getLong(zeroed + 56) == 0);
        OpaqueMemory.free(zeroed);

        try {
            OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE);
            System.out.println("calloc(MAX, MAX)      -> unexpectedly succeeded");
        } catch (NativeErrorException e) {
            System.out.printf("calloc(MAX, MAX)      -> NativeErrorException, error number %d (ENOMEM is %d)%n",
                    e.getErrorNumber(), OpaqueMemory.ENOMEM());
        }

        System.load(dir.resolve("libzindle-winapi.so").toString());
        String[] names = {"Winnt", "Winbase", "Winreg", "Winerror", "Synchapi", "Fileapi", "Ioapiset", "ProcessEnv"};
        BooleanSupplier[] probes = {Winnt::HAVE_WINNT_H, Winbase::HAVE_WINBASE_H, Winreg::HAVE_WINREG_H,
            Winerror::HAVE_WINERR_H, Synchapi::HAVE_SYNCHAPI_H, Fileapi::HAVE_FILEAPI_H,
            Ioapiset::HAVE_IOAPISET_H, ProcessEnv::HAVE_PROCESSENV_H};
        StringBuilder answers = new StringBuilder();
        for (int i = 0; i < probes.length; i++) {
            answers.append(i == 0 ? "" : ", ").append(names[i]).append('=').append(probes[i].getAsBoolean());
        }
        System.out.println("Windows header probes -> " + answers);
    }

    /**
     * Reads native memory at an address: through java.lang.foreign where the
     * JDK has it (final from 22 on), else through sun.misc.Unsafe, whose
     * memory access JDK 24 on warns about. Reflection either way, so that the demo compiles
     * with the build's JDK and runs on every JDK from 8.
     */
    abstract static class Memory {
        abstract byte getByte(long address) throws Exception;

        abstract long getLong(long address) throws Exception;

        static Memory of() throws Exception {
            String version = System.getProperty("java.specification.version");
            int feature = Integer.parseInt(version.startsWith("1.") ? version.substring(2) : version);
            return feature >= 22 ? new Foreign() : new Unsafe();
        }
    }

    /** MemorySegment.ofAddress(address).reinterpret(8).get(layout, 0). */
    static final class Foreign extends Memory {
        private final Method ofAddress;
        private final Method reinterpret;
        private final Method getByte;
        private final Method getLong;
        private final Object byteLayout;
        private final Object longLayout;

        Foreign() throws Exception {
            Class<?> segment = Class.forName("java.lang.foreign.MemorySegment");
            Class<?> layouts = Class.forName("java.lang.foreign.ValueLayout");
            ofAddress = segment.getMethod("ofAddress", long.class);
            reinterpret = segment.getMethod("reinterpret", long.class);
            getByte = segment.getMethod("get", Class.forName("java.lang.foreign.ValueLayout$OfByte"), long.class);
            getLong = segment.getMethod("get", Class.forName("java.lang.foreign.ValueLayout$OfLong"), long.class);
            byteLayout = layouts.getField("JAVA_BYTE").get(null);
            longLayout = layouts.getField("JAVA_LONG_UNALIGNED").get(null);
        }

        private Object segment(long address) throws Exception {
            return reinterpret.invoke(ofAddress.invoke(null, address), 8L);
        }

        @Override
        byte getByte(long address) throws Exception {
            return (Byte) getByte.invoke(segment(address), byteLayout, 0L);
        }

        @Override
        long getLong(long address) throws Exception {
            return (Long) getLong.invoke(segment(address), longLayout, 0L);
        }
    }

    /** sun.misc.Unsafe's getByte and getLong. */
    static final class Unsafe extends Memory {
        private final Object unsafe;
        private final Method getByte;
        private final Method getLong;

        Unsafe() throws Exception {
            Class<?> type = Class.forName("sun.misc.Unsafe");
            Field theUnsafe = type.getDeclaredField("theUnsafe");
            theUnsafe.setAccessible(true);
            unsafe = theUnsafe.get(null);
            getByte = type.getMethod("getByte", long.class);
            getLong = type.getMethod("getLong", long.class);
        }

        @Override
        byte getByte(long address) throws Exception {
            return (Byte) getByte.invoke(unsafe, address);
        }

        @Override
        long getLong(long address) throws Exception {
            return (Long) getLong.invoke(unsafe, address);
        }
    }
}
