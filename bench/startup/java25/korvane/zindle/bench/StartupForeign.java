// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import static java.lang.foreign.ValueLayout.JAVA_LONG;

import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.invoke.MethodHandle;

/**
 * The java.lang.foreign contender of Startup (JDK 22 or later): the first
 * downcall to the C library's malloc, from a JVM's start. Prints the same
 * marks as Startup.
 */
public final class StartupForeign {
    private StartupForeign() {}

    public static void main(String[] args) throws Throwable {
        long main = System.nanoTime();
        long t0 = Long.parseLong(System.getProperty("startup.t0"));
        Linker linker = Linker.nativeLinker();
        MethodHandle malloc = linker.downcallHandle(linker.defaultLookup().find("malloc").orElseThrow(),
                FunctionDescriptor.of(JAVA_LONG, JAVA_LONG));
        long address = (long) malloc.invokeExact((long) Startup.SIZE);
        long first = System.nanoTime();
        MethodHandle free = linker.downcallHandle(linker.defaultLookup().find("free").orElseThrow(),
                FunctionDescriptor.ofVoid(JAVA_LONG));
        free.invokeExact(address);
        StringBuilder out = new StringBuilder();
        out.append("mark\tmain\t").append(main - t0).append('\n');
        out.append("mark\tfirst\t").append(first - t0).append('\n');
        System.out.print(out);
    }
}
