// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import static java.lang.foreign.ValueLayout.JAVA_BYTE;

import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.util.concurrent.TimeUnit;
import korvane.zindle.OpaqueMemory;
import org.openjdk.jmh.annotations.Benchmark;
import org.openjdk.jmh.annotations.BenchmarkMode;
import org.openjdk.jmh.annotations.Level;
import org.openjdk.jmh.annotations.Mode;
import org.openjdk.jmh.annotations.OutputTimeUnit;
import org.openjdk.jmh.annotations.Scope;
import org.openjdk.jmh.annotations.Setup;
import org.openjdk.jmh.annotations.State;
import org.openjdk.jmh.annotations.TearDown;

/**
 * The JMH cross-check of bench/run.sh's foreign-malloc-64 and
 * foreign-memset-64 groups (bench/java25's Foreign): java.lang.foreign
 * downcalls (Foreign's own handles) beside the bare JNI natives and
 * OpaqueMemory, in the same JVMs.
 * Compiled by bench/jmh.sh with JDK 25's javac and run on JDK 25 with
 * --enable-native-access=ALL-UNNAMED.
 *
 * Properties: zindle.lib.dir (folder of libzindle.so.0), zindle.bench.lib
 * (the benchmark's JNI library).
 */
@State(Scope.Thread)
@BenchmarkMode(Mode.AverageTime)
@OutputTimeUnit(TimeUnit.NANOSECONDS)
public class JmhForeign {
    static final int SIZE = 64;
    long block;
    MemorySegment segment;
    int value;

    @Setup(Level.Trial)
    public void load() {
        System.load(System.getProperty("zindle.lib.dir") + "/libzindle.so.0");
        System.load(System.getProperty("zindle.bench.lib"));
        block = BareJni.malloc(4096);
        segment = MemorySegment.ofAddress(block).reinterpret(SIZE);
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
    public long mallocDowncall() throws Throwable {
        long a = (long) Foreign.MALLOC.invokeExact((long) SIZE);
        Foreign.FREE.invokeExact(a);
        return a;
    }

    @Benchmark
    public long mallocDowncallCritical() throws Throwable {
        long a = (long) Foreign.MALLOC_CRITICAL.invokeExact((long) SIZE);
        Foreign.FREE_CRITICAL.invokeExact(a);
        return a;
    }

    /** Zeroed memory, freed when the arena closes. */
    @Benchmark
    public long mallocArena() {
        try (Arena arena = Arena.ofConfined()) {
            return arena.allocate(SIZE).address();
        }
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

    @Benchmark
    public long memsetDowncall() throws Throwable {
        return (long) Foreign.MEMSET.invokeExact(block, value++, (long) SIZE);
    }

    @Benchmark
    public long memsetDowncallCritical() throws Throwable {
        return (long) Foreign.MEMSET_CRITICAL.invokeExact(block, value++, (long) SIZE);
    }

    /** No native call. */
    @Benchmark
    public byte memsetFill() {
        segment.fill((byte) value++);
        return segment.get(JAVA_BYTE, 0);
    }
}
