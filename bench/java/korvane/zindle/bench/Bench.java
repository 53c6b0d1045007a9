// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import java.util.List;

/**
 * Runs one group in this JVM and prints tab-separated lines on stdout:
 *   info   KEY VALUE
 *   batch  GROUP ROUND CONTENDER NS_PER_OP   (each measured batch)
 *   result GROUP 0 NAME VALUE                  (the load hook's figures)
 *
 * A group is warmed up, then measured in rounds; each round runs every
 * contender in short batches, interleaved and in an order rotated from batch
 * to batch, so that ratios within a round compare runs made a fraction of a
 * second apart.
 *
 * Properties: zindle.lib.dir (folder of libzindle.so.0), zindle.bench.lib
 * (the benchmark's JNI library), bench.rounds, bench.reps (batches per round),
 * bench.batch.ms, bench.warmup.ms, bench.only (regex of contenders to keep
 * besides the reference), bench.clock (wall, the default, or cpu: the
 * thread's CPU time, which leaves out the time it waits for a core on a
 * machine with more runnable threads than cores).
 */
public final class Bench {
    private Bench() {}

    /** Everything a contender returns ends up here, so no loop is dead code. */
    static volatile long sink;

    static final boolean CPU_CLOCK = "cpu".equals(System.getProperty("bench.clock"));
    static final java.lang.management.ThreadMXBean THREADS = java.lang.management.ManagementFactory.getThreadMXBean();

    static long now() {
        return CPU_CLOCK ? THREADS.getCurrentThreadCpuTime() : System.nanoTime();
    }

    public static void main(String[] args) throws Throwable {
        String group = args[0];
        String libDir = System.getProperty("zindle.lib.dir");
        String benchLib = System.getProperty("zindle.bench.lib");
        info("jvm", System.getProperty("java.vm.name") + " " + System.getProperty("java.runtime.version"));
        info("java.home", System.getProperty("java.home"));
        info("clock", CPU_CLOCK ? "thread CPU time" : "wall");
        if (group.startsWith("load-")) {
            LoadHook.run(group, libDir + "/libzindle.so.0", benchLib);
            return;
        }
        // As the managed side does: the core module brings the common library up.
        System.load(libDir + "/libzindle.so.0");
        System.load(benchLib);

        int rounds = Integer.getInteger("bench.rounds", 40);
        int reps = Integer.getInteger("bench.reps", 5);
        long batchNanos = Long.getLong("bench.batch.ms", 4) * 1_000_000L;
        long warmupNanos = Long.getLong("bench.warmup.ms", 500) * 1_000_000L;
        String only = System.getProperty("bench.only");

        List<Contender> contenders = Groups.forGroup(group);
        if (only != null) {
            Contender reference = contenders.get(0);
            contenders.removeIf(c -> c != reference && !c.name.matches(only));
        }
        int count = contenders.size();
        int[] batch = new int[count];
        for (int c = 0; c < count; c++) batch[c] = warmUp(contenders.get(c).body, warmupNanos, batchNanos);

        // A round runs every contender reps times, interleaved, in an order
        // rotated from batch to batch. Output waits until the end.
        double[][][] perOp = new double[rounds][reps][count];
        for (int round = 0; round < rounds; round++) {
            for (int rep = 0; rep < reps; rep++) {
                for (int k = 0; k < count; k++) {
                    int c = (k + round + rep) % count;
                    long start = now();
                    long value = contenders.get(c).body.run(batch[c]);
                    long elapsed = now() - start;
                    sink += value;
                    perOp[round][rep][c] = (double) elapsed / batch[c];
                }
            }
        }
        StringBuilder out = new StringBuilder();
        for (int round = 0; round < rounds; round++) {
            for (int rep = 0; rep < reps; rep++) {
                for (int c = 0; c < count; c++) {
                    out.append(String.format("batch\t%s\t%d\t%s\t%.3f%n", group, round, contenders.get(c).name,
                            perOp[round][rep][c]));
                }
            }
        }
        System.out.print(out);
    }

    /** Runs the body until it has had warmupNanos, and returns the batch size for batchNanos. */
    private static int warmUp(Body body, long warmupNanos, long batchNanos) throws Throwable {
        int n = 64;
        long spent = 0;
        double nanosPerOp = 0;
        while (spent < warmupNanos) {
            long start = now();
            sink += body.run(n);
            long elapsed = now() - start;
            spent += elapsed;
            nanosPerOp = (double) elapsed / n;
            if (elapsed < batchNanos / 4 && n < (1 << 28)) n *= 2;
        }
        return (int) Math.max(1, Math.min(Integer.MAX_VALUE, batchNanos / Math.max(nanosPerOp, 0.01)));
    }

    static void info(String key, String value) {
        System.out.println("info\t" + key + "\t" + value);
    }
}
