// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

/**
 * The load hook, measured once per fresh JVM (a library loads only once per
 * process). Two kinds of JVM:
 *
 * load-cold: System.load of the core module first, whose hook runs the first
 *   initialisation; then a second initialisation, timed.
 * load-init: the common library comes in with the benchmark's library,
 *   uninitialised; the first and second initialisations run through an
 *   environment that counts their JNI calls; then System.load of the core
 *   module, whose hook now finds everything resolved. The managed classes
 *   that the initialisation looks up are loaded beforehand, so that its
 *   time is that of the JNI lookups, not of reading class files.
 *
 * Prints: result GROUP 0 NAME VALUE (nanoseconds, or a count).
 */
final class LoadHook {
    private LoadHook() {}

    private static final String[] MANAGED_CLASSES = {
        "korvane.zindle.NativeErrorException", "korvane.zindle.NotDefinedException",
        "korvane.zindle.ByteRef", "korvane.zindle.ShortRef", "korvane.zindle.IntRef",
        "korvane.zindle.LongRef",
    };

    static void run(String group, String coreLib, String benchLib) {
        if (group.equals("load-cold")) {
            long start = System.nanoTime();
            System.load(coreLib);
            long load = System.nanoTime() - start;
            System.load(benchLib);
            long second = BareJni.timedInit();
            print(group, "System.load core module (first init in hook), ns", load);
            print(group, "second zindle_common_init, ns", second);
        } else if (group.equals("load-init")) {
            for (String name : MANAGED_CLASSES) {
                try {
                    Class.forName(name, false, LoadHook.class.getClassLoader());
                } catch (ClassNotFoundException e) {
                    throw new IllegalStateException(e);
                }
            }
            System.load(benchLib);
            long[] first = new long[3];
            long[] second = new long[3];
            BareJni.countedInit(first);
            BareJni.countedInit(second);
            long third = BareJni.timedInit();
            long start = System.nanoTime();
            System.load(coreLib);
            long load = System.nanoTime() - start;
            print(group, "first zindle_common_init (counted), ns", first[0]);
            print(group, "first init: lookup calls", first[1]);
            print(group, "first init: other JNI calls", first[2]);
            print(group, "second zindle_common_init (counted), ns", second[0]);
            print(group, "second init: lookup calls", second[1]);
            print(group, "second init: other JNI calls", second[2]);
            print(group, "third zindle_common_init, ns", third);
            print(group, "System.load core module (already initialised), ns", load);
        } else {
            throw new IllegalArgumentException("unknown group " + group);
        }
    }

    private static void print(String group, String name, long value) {
        System.out.println("result\t" + group + "\t0\t" + name + "\t" + value);
    }
}
