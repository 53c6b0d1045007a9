// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import com.sun.jna.Native;
import com.sun.jna.Pointer;
import java.util.concurrent.TimeUnit;
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;
import org.openjdk.jmh.annotations.Benchmark;
import org.openjdk.jmh.annotations.BenchmarkMode;
import org.openjdk.jmh.annotations.CompilerControl;
import org.openjdk.jmh.annotations.Level;
import org.openjdk.jmh.annotations.Mode;
import org.openjdk.jmh.annotations.OutputTimeUnit;
import org.openjdk.jmh.annotations.Scope;
import org.openjdk.jmh.annotations.Setup;
import org.openjdk.jmh.annotations.State;
import org.openjdk.jmh.annotations.TearDown;

/**
 * The JMH cross-check of bench/run.sh's malloc+free (64 bytes), memset (64
 * bytes) and throw groups: the same natives (the benchmark's bare JNI
 * library, OpaqueMemory, JNA, and JNR-FFI through bench/java's own binding,
 * Peers.Jnr), one operation per benchmark method
 * call, in JMH's own forks, warm-up and iterations. Run by bench/jmh.sh, on
 * JDK 17, with Debian's JNA and again with Maven Central's (the same
 * benchmarks: only the JAR on the class path differs).
 *
 * Properties: zindle.lib.dir (folder of libzindle.so.0), zindle.bench.lib
 * (the benchmark's JNI library).
 */
@State(Scope.Thread)
@BenchmarkMode(Mode.AverageTime)
@OutputTimeUnit(TimeUnit.NANOSECONDS)
public class JmhGroups {
    static final int SIZE = 64;
    long block;
    Pointer pointer;
    int value;

    @Setup(Level.Trial)
    public void load() {
        System.load(System.getProperty("zindle.lib.dir") + "/libzindle.so.0");
        System.load(System.getProperty("zindle.bench.lib"));
        block = BareJni.malloc(4096);
        pointer = new Pointer(block);
    }

    @TearDown(Level.Trial)
    public void release() {
        BareJni.free(block);
    }

    // malloc + free, 64 bytes

    @Benchmark
    public long mallocBareJni() {
        long a = BareJni.malloc(SIZE);
        BareJni.free(a);
        return a;
    }

    @Benchmark
    public long mallocOpaqueMemory() {
        long a = OpaqueMemory.malloc(SIZE);
        OpaqueMemory.free(a);
        return a;
    }

    @Benchmark
    public long mallocBareJniChecked() {
        long a = BareJni.mallocChecked(SIZE);
        BareJni.free(a);
        return a;
    }

    @Benchmark
    public long mallocJna() {
        long a = Native.malloc(SIZE);
        Native.free(a);
        return a;
    }

    @Benchmark
    public long mallocJnr() {
        long a = Peers.Jnr.LIBC.malloc(SIZE);
        Peers.Jnr.LIBC.free(a);
        return a;
    }

    // memset, 64 bytes

    @Benchmark
    public long memsetBareJni() {
        return BareJni.memset(block, value++, SIZE);
    }

    @Benchmark
    public long memsetOpaqueMemory() {
        return OpaqueMemory.memset(block, value++, SIZE);
    }

    /** setMemory alone, as bench/run.sh times it (which reads a byte once per batch). */
    @Benchmark
    public void memsetJna() {
        pointer.setMemory(0, SIZE, (byte) value++);
    }

    /** setMemory and a getByte, each a JNI call of JNA's: how this benchmark read before. */
    @Benchmark
    public byte memsetJnaGetByte() {
        pointer.setMemory(0, SIZE, (byte) value++);
        return pointer.getByte(0);
    }

    @Benchmark
    public long memsetJnr() {
        return Peers.Jnr.LIBC.memset(block, value++, SIZE);
    }

    // Throwing from native code, caught in Java

    @Benchmark
    public int throwFindClassThrowNew() {
        try {
            BareJni.throwFindClass();
        } catch (NullPointerException e) {
            return 1;
        }
        return 0;
    }

    @Benchmark
    public int throwCachedNullPointer() {
        try {
            BareJni.throwCachedNullPointer();
        } catch (NullPointerException e) {
            return 1;
        }
        return 0;
    }

    @Benchmark
    public int throwCachedNativeError() {
        try {
            BareJni.throwCachedNativeError(12);
        } catch (NativeErrorException e) {
            return e.getErrorNumber();
        }
        return 0;
    }

    @Benchmark
    public int throwByName() {
        try {
            BareJni.throwByName();
        } catch (NullPointerException e) {
            return 1;
        }
        return 0;
    }

    @Benchmark
    public int throwJava() {
        try {
            throwInJava();
        } catch (NullPointerException e) {
            return 1;
        }
        return 0;
    }

    @CompilerControl(CompilerControl.Mode.DONT_INLINE)
    static void throwInJava() {
        throw new NullPointerException("bench");
    }
}
