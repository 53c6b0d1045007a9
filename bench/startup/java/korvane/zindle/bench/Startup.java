// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import com.sun.jna.Native;
import korvane.zindle.OpaqueMemory;
import korvane.zindle.natives.NativeLoader;

/**
 * One start-up, in a JVM of its own started by bench/startup/spawn.cpp,
 * which passes the moment just before the process was made as the property
 * startup.t0 (CLOCK_MONOTONIC nanoseconds, System.nanoTime's clock on
 * Linux). Prints, as nanoseconds since then:
 *
 *   mark main      main() entered: the JVM's own start-up
 *   mark loaded    the libraries loaded (the loader's modes)
 *   mark first     the first malloc returned
 *
 * and, in the steps modes (StartupSteps), one line "step NAME NS" per step.
 * Modes:
 *
 *   jvm          no native call: the JVM's own start-up
 *   system-load  System.load of the common library and the core module by
 *                path (startup.libdir), then OpaqueMemory.malloc
 *   floor        the floor of natives in a JAR: the class loader's first read
 *                of one entry of the natives JAR (its descriptor), then
 *                system-load's calls
 *   loader       NativeLoader.load(), then OpaqueMemory.malloc; cold, warm or
 *                loadFrom by the loader's own system properties
 *   loader-lookup  the same through NativeLoader.load(MethodHandles.lookup())
 *   jna          com.sun.jna.Native.malloc, whichever JNA is on the class path
 *   steps-md, steps-own, steps-lean  the loader's steps replayed one by one
 *                and timed: as the loader makes them, with the benchmark's own
 *                SHA-256 for MessageDigest, or with every cut proposed
 *                (StartupSteps)
 *
 * Nothing runs before the first timestamp but the JVM's start-up and the
 * loading of this class; the output is written after the last one.
 */
public final class Startup {
    private Startup() {}

    static final int SIZE = 64;

    public static void main(String[] args) throws Throwable {
        long main = System.nanoTime();
        long t0 = Long.parseLong(System.getProperty("startup.t0"));
        String mode = args[0];
        long loaded = 0;
        long first;
        StringBuilder steps = null;
        if (mode.equals("jvm")) {
            first = main;
        } else if (mode.equals("system-load")) {
            String dir = System.getProperty("startup.libdir");
            // String.concat, not +: the first + of a program (invokedynamic) costs milliseconds.
            System.load(dir.concat("/libzindle-common.so.0"));
            System.load(dir.concat("/libzindle.so.0"));
            loaded = System.nanoTime();
            long address = OpaqueMemory.malloc(SIZE);
            first = System.nanoTime();
            OpaqueMemory.free(address);
        } else if (mode.equals("floor")) {
            String dir = System.getProperty("startup.libdir");
            java.io.InputStream in = Startup.class.getClassLoader()
                    .getResourceAsStream("META-INF/native/linux-x86_64/zindle-natives.properties");
            byte[] buffer = new byte[4096];
            while (in.read(buffer) > 0) {
                // the entry's bytes, as a reader of the JAR must take them
            }
            in.close();
            System.load(dir.concat("/libzindle-common.so.0"));
            System.load(dir.concat("/libzindle.so.0"));
            loaded = System.nanoTime();
            long address = OpaqueMemory.malloc(SIZE);
            first = System.nanoTime();
            OpaqueMemory.free(address);
        } else if (mode.equals("loader") || mode.equals("loader-lookup")) {
            if (mode.equals("loader")) {
                NativeLoader.load();
            } else {
                NativeLoader.load(java.lang.invoke.MethodHandles.lookup());
            }
            loaded = System.nanoTime();
            long address = OpaqueMemory.malloc(SIZE);
            first = System.nanoTime();
            OpaqueMemory.free(address);
        } else if (mode.equals("jna")) {
            long address = Jna.malloc(SIZE);
            first = System.nanoTime();
            Jna.free(address);
        } else if (mode.startsWith("steps-")) {
            steps = new StringBuilder();
            loaded = StartupSteps.run(mode.substring("steps-".length()), steps);
            long address = OpaqueMemory.malloc(SIZE);
            first = System.nanoTime();
            OpaqueMemory.free(address);
            StartupSteps.step(steps, "first OpaqueMemory.malloc", first - loaded);
        } else {
            throw new IllegalArgumentException("unknown mode " + mode);
        }
        StringBuilder out = new StringBuilder();
        out.append("mark\tmain\t").append(main - t0).append('\n');
        if (loaded != 0) {
            out.append("mark\tloaded\t").append(loaded - t0).append('\n');
        }
        out.append("mark\tfirst\t").append(first - t0).append('\n');
        if (steps != null) {
            out.append(steps);
        }
        System.out.print(out);
    }

    /** JNA's calls, in a class of their own: the other modes never load JNA's classes. */
    static final class Jna {
        private Jna() {}

        static long malloc(long size) {
            return Native.malloc(size);
        }

        static void free(long address) {
            Native.free(address);
        }
    }
}
