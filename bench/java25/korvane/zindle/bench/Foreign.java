// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import static java.lang.foreign.ValueLayout.JAVA_INT;
import static java.lang.foreign.ValueLayout.JAVA_LONG;

import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.foreign.MemorySegment;
import java.lang.invoke.MethodHandle;
import java.util.ArrayList;
import java.util.List;

/**
 * The java.lang.foreign contenders, run on a JDK 22 or later (compiled only
 * when one is present). Pointers travel as longs, as they do through
 * OpaqueMemory. The groups also hold OpaqueMemory and the bare JNI natives,
 * so that ratios are taken within the same JVM.
 */
final class Foreign {
    private Foreign() {}

    private static final Linker LINKER = Linker.nativeLinker();

    private static MethodHandle downcall(String name, FunctionDescriptor descriptor, boolean critical) {
        MemorySegment symbol = LINKER.defaultLookup().find(name).orElseThrow();
        return critical
                ? LINKER.downcallHandle(symbol, descriptor, Linker.Option.critical(false))
                : LINKER.downcallHandle(symbol, descriptor);
    }

    // Constants, so that the JIT binds each call site to its handle.
    static final MethodHandle MALLOC = downcall("malloc", FunctionDescriptor.of(JAVA_LONG, JAVA_LONG), false);
    static final MethodHandle CALLOC =
            downcall("calloc", FunctionDescriptor.of(JAVA_LONG, JAVA_LONG, JAVA_LONG), false);
    static final MethodHandle FREE = downcall("free", FunctionDescriptor.ofVoid(JAVA_LONG), false);
    static final MethodHandle MEMSET =
            downcall("memset", FunctionDescriptor.of(JAVA_LONG, JAVA_LONG, JAVA_INT, JAVA_LONG), false);
    static final MethodHandle MALLOC_CRITICAL =
            downcall("malloc", FunctionDescriptor.of(JAVA_LONG, JAVA_LONG), true);
    static final MethodHandle FREE_CRITICAL = downcall("free", FunctionDescriptor.ofVoid(JAVA_LONG), true);
    static final MethodHandle MEMSET_CRITICAL =
            downcall("memset", FunctionDescriptor.of(JAVA_LONG, JAVA_LONG, JAVA_INT, JAVA_LONG), true);

    static List<Contender> forGroup(String group) {
        List<Contender> list = new ArrayList<>();
        switch (group) {
            case "foreign-malloc-64":
            case "foreign-malloc-4096": {
                int size = Groups.sizeOf(group);
                list.add(Groups.bareMalloc(size));
                list.add(Groups.opaqueMalloc(size));
                list.add(downcallMalloc(size));
                list.add(criticalMalloc(size));
                list.add(arena(size));
                list.add(Groups.emptyCall());
                break;
            }
            case "foreign-calloc-64": {
                list.add(Groups.bareCalloc(1, 64));
                list.add(Groups.opaqueCalloc(1, 64));
                list.add(downcallCalloc(1, 64));
                list.add(arena(64));
                list.add(Groups.emptyCall());
                break;
            }
            case "foreign-memset-64":
            case "foreign-memset-4096": {
                int length = Groups.sizeOf(group);
                long block = BareJni.malloc(Groups.BLOCK);
                list.add(Groups.bareMemset(block, length));
                list.add(Groups.opaqueMemset(block, length));
                list.add(downcallMemset(block, length));
                list.add(criticalMemset(block, length));
                list.add(fill(block, length));
                list.add(Groups.emptyCall());
                break;
            }
            default:
                throw new IllegalArgumentException("unknown group " + group);
        }
        return list;
    }

    static Contender downcallMalloc(long size) {
        return new Contender("FFM downcall malloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = (long) MALLOC.invokeExact(size);
                sum += a;
                FREE.invokeExact(a);
            }
            return sum;
        });
    }

    static Contender criticalMalloc(long size) {
        return new Contender("FFM downcall malloc/free, critical", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = (long) MALLOC_CRITICAL.invokeExact(size);
                sum += a;
                FREE_CRITICAL.invokeExact(a);
            }
            return sum;
        });
    }

    static Contender downcallCalloc(long count, long size) {
        return new Contender("FFM downcall calloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = (long) CALLOC.invokeExact(count, size);
                sum += a;
                FREE.invokeExact(a);
            }
            return sum;
        });
    }

    /** Zeroed memory, freed when the arena closes. */
    static Contender arena(long size) {
        return new Contender("Arena.ofConfined allocate + close", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                try (Arena arena = Arena.ofConfined()) {
                    sum += arena.allocate(size).address();
                }
            }
            return sum;
        });
    }

    static Contender downcallMemset(long block, long length) {
        return new Contender("FFM downcall memset", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) sum += (long) MEMSET.invokeExact(block, i, length);
            return sum;
        });
    }

    static Contender criticalMemset(long block, long length) {
        return new Contender("FFM downcall memset, critical", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) sum += (long) MEMSET_CRITICAL.invokeExact(block, i, length);
            return sum;
        });
    }

    static Contender fill(long block, long length) {
        MemorySegment segment = MemorySegment.ofAddress(block).reinterpret(length);
        return new Contender("MemorySegment.fill (no native call)", n -> {
            for (int i = 0; i < n; i++) segment.fill((byte) i);
            return segment.get(java.lang.foreign.ValueLayout.JAVA_BYTE, 0);
        });
    }
}
