// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import com.sun.jna.Native;
import com.sun.jna.Platform;
import com.sun.jna.Pointer;
import java.lang.reflect.Field;
import java.nio.ByteBuffer;
import jnr.ffi.LibraryLoader;
import jnr.ffi.annotations.IgnoreError;

/** The other ways a JVM gets raw native memory, each in its own class so that
 *  a group loads only what it uses. */
final class Peers {
    private Peers() {}

    static final class Unsafe {
        static final sun.misc.Unsafe U = load();

        private static sun.misc.Unsafe load() {
            try {
                Field field = sun.misc.Unsafe.class.getDeclaredField("theUnsafe");
                field.setAccessible(true);
                return (sun.misc.Unsafe) field.get(null);
            } catch (ReflectiveOperationException e) {
                throw new IllegalStateException(e);
            }
        }
    }

    /** JNA's direct mapping of libc, for the calls that Native has no method for. */
    public static final class JnaLibc {
        static {
            Native.register(Platform.C_LIBRARY_NAME);
        }

        public static native long calloc(long count, long size);

        public static native void free(long address);
    }

    /** libc through JNR-FFI; errno is not saved, as OpaqueMemory reads it only on failure. */
    public interface JnrLibc {
        @IgnoreError
        long malloc(long size);

        @IgnoreError
        long calloc(long count, long size);

        @IgnoreError
        void free(long address);

        @IgnoreError
        long memset(long address, int value, long length);
    }

    static final class Jnr {
        static final JnrLibc LIBC = LibraryLoader.create(JnrLibc.class).load("c");
    }

    static Contender jnaMalloc(int size) {
        return new Contender("JNA Native.malloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = Native.malloc(size);
                sum += a;
                Native.free(a);
            }
            return sum;
        });
    }

    static Contender jnaCalloc(int count, int size) {
        return new Contender("JNA direct-mapped calloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = JnaLibc.calloc(count, size);
                sum += a;
                JnaLibc.free(a);
            }
            return sum;
        });
    }

    static Contender jnaMemset(long block, int length) {
        Pointer pointer = new Pointer(block);
        return new Contender("JNA Pointer.setMemory", n -> {
            for (int i = 0; i < n; i++) pointer.setMemory(0, length, (byte) i);
            return pointer.getByte(0);
        });
    }

    static Contender jnrMalloc(int size) {
        JnrLibc libc = Jnr.LIBC;
        return new Contender("JNR-FFI libc malloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = libc.malloc(size);
                sum += a;
                libc.free(a);
            }
            return sum;
        });
    }

    static Contender jnrCalloc(int count, int size) {
        JnrLibc libc = Jnr.LIBC;
        return new Contender("JNR-FFI libc calloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = libc.calloc(count, size);
                sum += a;
                libc.free(a);
            }
            return sum;
        });
    }

    static Contender jnrMemset(long block, int length) {
        JnrLibc libc = Jnr.LIBC;
        return new Contender("JNR-FFI libc memset", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) sum += libc.memset(block, i, length);
            return sum;
        });
    }

    static Contender unsafeMalloc(int size) {
        sun.misc.Unsafe u = Unsafe.U;
        return new Contender("Unsafe allocate/freeMemory", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = u.allocateMemory(size);
                sum += a;
                u.freeMemory(a);
            }
            return sum;
        });
    }

    static Contender unsafeCalloc(int count, int size) {
        sun.misc.Unsafe u = Unsafe.U;
        long bytes = (long) count * size;
        return new Contender("Unsafe allocate+setMemory(0)+free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = u.allocateMemory(bytes);
                u.setMemory(a, bytes, (byte) 0);
                sum += a;
                u.freeMemory(a);
            }
            return sum;
        });
    }

    static Contender unsafeMemset(long block, int length) {
        sun.misc.Unsafe u = Unsafe.U;
        return new Contender("Unsafe setMemory", n -> {
            for (int i = 0; i < n; i++) u.setMemory(block, length, (byte) i);
            return u.getByte(block);
        });
    }

    /** Zeroed memory, freed by the garbage collector's cleaner. */
    static Contender allocateDirect(int size) {
        return new Contender("ByteBuffer.allocateDirect (GC frees)", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                ByteBuffer buffer = ByteBuffer.allocateDirect(size);
                sum += buffer.get(i & (size - 1));
            }
            return sum;
        });
    }
}
