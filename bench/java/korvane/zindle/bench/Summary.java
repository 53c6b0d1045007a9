// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.stream.Stream;

/**
 * Turns the raw output of a run (one GROUP.tsv per group, machine.tsv) into
 * the Markdown table and a gnuplot script for the plot.
 *
 * Usage: Summary RAW_DIR RESULTS_MD PLOT_SCRIPT PLOT_IMAGE
 */
public final class Summary {
    private Summary() {}

    /** One group's figures: contender -> round -> ns/op, in the order first seen. */
    static final class Group {
        final String name;
        final Map<String, String> info = new LinkedHashMap<>();
        final Map<String, Map<Integer, Double>> byContender = new LinkedHashMap<>();
        final Map<String, List<Double>> samples = new LinkedHashMap<>();

        Group(String name) {
            this.name = name;
        }

        String reference() {
            return byContender.keySet().iterator().next();
        }

        double[] values(String contender) {
            return byContender.get(contender).values().stream().mapToDouble(Double::doubleValue).toArray();
        }

        /** a / b, taken round by round. */
        double[] ratios(String a, String b) {
            Map<Integer, Double> x = byContender.get(a);
            Map<Integer, Double> y = byContender.get(b);
            return x.keySet().stream().filter(y::containsKey)
                    .mapToDouble(round -> x.get(round) / y.get(round)).toArray();
        }
    }

    static final String[][] TITLES = {
        {"malloc-64", "malloc + free, 64 bytes"},
        {"malloc-4096", "malloc + free, 4096 bytes"},
        {"calloc-64", "calloc + free, 1 x 64 bytes"},
        {"memset-64", "memset, 64 bytes"},
        {"memset-4096", "memset, 4096 bytes"},
        {"throw", "Throw in native code, catch in Java"},
        {"lookup", "Lookups of a class, a field and a constructor"},
        {"lookup-c", "A constructor lookup repeated in a C loop"},
        {"foreign-malloc-64", "malloc + free, 64 bytes, with java.lang.foreign"},
        {"foreign-malloc-4096", "malloc + free, 4096 bytes, with java.lang.foreign"},
        {"foreign-calloc-64", "calloc + free, 1 x 64 bytes, with java.lang.foreign"},
        {"foreign-memset-64", "memset, 64 bytes, with java.lang.foreign"},
        {"foreign-memset-4096", "memset, 4096 bytes, with java.lang.foreign"},
    };

    public static void main(String[] args) throws IOException {
        Path raw = Path.of(args[0]);
        Map<String, String> machine = new LinkedHashMap<>();
        for (String line : Files.readAllLines(raw.resolve("machine.tsv"))) {
            String[] f = line.split("\t", 3);
            if (f.length == 3 && f[0].equals("info")) machine.put(f[1], f[2]);
        }
        Map<String, Group> groups = new LinkedHashMap<>();
        for (String[] title : TITLES) read(raw, title[0], groups);
        read(raw, "load-cold", groups);
        read(raw, "load-init", groups);

        StringBuilder md = new StringBuilder();
        md.append("# Benchmark: OpaqueMemory against the other ways to native memory\n\n");
        md.append("Made by `bench/run.sh` on ").append(machine.get("date")).append(", commit ")
                .append(machine.getOrDefault("commit", "unknown")).append(", machine ")
                .append(machine.getOrDefault("machine", "unknown")).append(".\n\n");
        md.append("| | |\n|---|---|\n");
        for (Map.Entry<String, String> e : machine.entrySet()) {
            if (!e.getKey().equals("date")) md.append("| ").append(e.getKey()).append(" | ").append(e.getValue()).append(" |\n");
        }
        md.append("\nEvery group runs in a JVM of its own. Each contender is warmed up, then the group is measured in ")
                .append(machine.getOrDefault("rounds", "?")).append(" rounds; a round runs every contender in ")
                .append(machine.getOrDefault("batches per round", "?"))
                .append(" short batches of about 4 ms, interleaved, and its figure for a contender is the fastest of those ")
                .append("batches, the one least disturbed by other work on the machine (for ByteBuffer.allocateDirect this ")
                .append("leaves out much of the garbage collection that frees the buffers). ")
                .append("Tables give the median over rounds and the range (min–max). Ratios are taken within each round ")
                .append("against the group's first row and then summarised the same way: this machine's malloc speed ")
                .append("drifts over minutes, and other work shares its two cores, so absolute times vary between runs ")
                .append("much more than ratios within one.\n\n");

        md.append("## Goals\n\n| goal | median ratio (min–max over rounds) | met |\n|---|---|---|\n");
        goal(md, groups, "malloc-64", "OpaqueMemory.malloc/free", "bare JNI malloc/free", 1.05,
                "OpaqueMemory malloc+free 64 B within 1.05x of the bare JNI pair");
        goal(md, groups, "malloc-4096", "OpaqueMemory.malloc/free", "bare JNI malloc/free", 1.05,
                "OpaqueMemory malloc+free 4096 B within 1.05x of the bare JNI pair");
        goal(md, groups, "malloc-64", "OpaqueMemory.malloc/free", "JNA Native.malloc/free", 1.0,
                "OpaqueMemory malloc+free 64 B no slower than JNA");
        goal(md, groups, "malloc-4096", "OpaqueMemory.malloc/free", "JNA Native.malloc/free", 1.0,
                "OpaqueMemory malloc+free 4096 B no slower than JNA");
        goal(md, groups, "memset-64", "OpaqueMemory.memset", "bare JNI memset", 1.05,
                "OpaqueMemory.memset 64 B within 1.05x of a bare JNI memset");
        goal(md, groups, "memset-4096", "OpaqueMemory.memset", "bare JNI memset", 1.05,
                "OpaqueMemory.memset 4096 B within 1.05x of a bare JNI memset");
        goal(md, groups, "throw", "throw_NullPointerException (cached)", "FindClass + ThrowNew (every throw)", 1.0,
                "cached throw_NullPointerException cheaper than FindClass + ThrowNew");
        goal(md, groups, "throw", "throw_NativeErrorException (cached)", "FindClass + ThrowNew (every throw)", 1.0,
                "cached throw_NativeErrorException cheaper than FindClass + ThrowNew");
        md.append("\nA goal \"no slower\" or \"cheaper\" is met when the median ratio is at most 1.00 (below 1.00 for \"cheaper\"). ")
                .append("For reference, the malloc pair with the failure check that OpaqueMemory.malloc makes, ")
                .append("built as a bare JNI native: ");
        List<String> checked = new ArrayList<>();
        for (String g : new String[] {"malloc-64", "malloc-4096"}) {
            Group group = groups.get(g);
            String name = "bare JNI malloc + failure check/free";
            if (group != null && group.byContender.containsKey(name)) {
                checked.add(g + ": " + ratio(group.ratios(name, group.reference())) + " of the bare pair, "
                        + ratio(group.ratios(name, "JNA Native.malloc/free")) + " of JNA");
            }
        }
        md.append(String.join("; ", checked)).append(".\n\n");
        md.append("Reading the malloc rows: the bare pair and JNA's Native.malloc compile to the same two ")
                .append("instructions (move the size, jump to malloc), so malloc returns straight to the JVM. ")
                .append("OpaqueMemory.malloc must look at the result, to raise NativeErrorException when an ")
                .append("allocation of a positive size fails; so it calls malloc and returns itself, a call frame ")
                .append("that costs a fraction of a nanosecond. The row \"bare JNI malloc + failure check/free\" ")
                .append("is that same check written in the benchmark's own library: what OpaqueMemory pays above ")
                .append("the bare pair, it pays too. calloc carries the same check; memset checks its arguments ")
                .append("before it jumps to memset.\n");

        for (String[] title : TITLES) {
            Group group = groups.get(title[0]);
            if (group == null) continue;
            md.append("\n## ").append(title[1]).append("\n\n");
            md.append("JVM: ").append(group.info.getOrDefault("jvm", "?")).append("\n\n");
            md.append("| contender | ns/op | ns/op min–max | ratio to first row | ratio min–max |\n|---|---:|---:|---:|---:|\n");
            for (String contender : group.byContender.keySet()) {
                double[] v = group.values(contender);
                double[] r = group.ratios(contender, group.reference());
                md.append("| ").append(contender).append(" | ").append(fmt(median(v))).append(" | ")
                        .append(fmt(min(v))).append("–").append(fmt(max(v))).append(" | ")
                        .append(String.format(Locale.ROOT, "%.3f", median(r))).append(" | ")
                        .append(String.format(Locale.ROOT, "%.3f–%.3f", min(r), max(r))).append(" |\n");
            }
        }

        md.append("\n## Load hook\n\nEach line is one measurement per fresh JVM (a library loads once per process), "
                + "median and min–max over the JVMs. `load-cold`: System.load of the core module comes first, so its "
                + "hook does the first initialisation, including loading the managed classes it looks up. "
                + "`load-init`: the managed classes are loaded first; the common library arrives, uninitialised, "
                + "with the benchmark's library, which runs the initialisation through a JNI environment that counts "
                + "the calls; the core module is loaded last.\n\n");
        md.append("| JVM kind | measure | median | min–max | JVMs |\n|---|---|---:|---:|---:|\n");
        for (String name : new String[] {"load-cold", "load-init"}) {
            Group group = groups.get(name);
            if (group == null) continue;
            for (Map.Entry<String, List<Double>> e : group.samples.entrySet()) {
                double[] v = e.getValue().stream().mapToDouble(Double::doubleValue).toArray();
                boolean nanos = e.getKey().endsWith(", ns");
                String measure = nanos ? e.getKey().substring(0, e.getKey().length() - 4) : e.getKey();
                md.append("| ").append(name).append(" | ").append(measure).append(" | ")
                        .append(nanos ? time(median(v)) : fmt(median(v))).append(" | ")
                        .append(nanos ? time(min(v)) + "–" + time(max(v)) : fmt(min(v)) + "–" + fmt(max(v)))
                        .append(" | ").append(v.length).append(" |\n");
            }
        }
        Files.writeString(Path.of(args[1]), md.toString());
        Files.writeString(Path.of(args[2]), plot(groups, machine, args[3]));
    }

    static void read(Path raw, String name, Map<String, Group> groups) throws IOException {
        Path file = raw.resolve(name + ".tsv");
        if (!Files.exists(file)) return;
        Group group = new Group(name);
        try (Stream<String> lines = Files.lines(file)) {
            lines.forEach(line -> {
                String[] f = line.split("\t");
                if (f[0].equals("info") && f.length == 3) {
                    group.info.put(f[1], f[2]);
                } else if (f[0].equals("batch") && f.length == 5) {
                    // A round's figure for a contender is its fastest batch in that round.
                    group.byContender.computeIfAbsent(f[3], k -> new LinkedHashMap<>())
                            .merge(Integer.parseInt(f[2]), Double.parseDouble(f[4]), Math::min);
                } else if (f[0].equals("result") && f.length == 5) {
                    double value = Double.parseDouble(f[4]);
                    group.byContender.computeIfAbsent(f[3], k -> new LinkedHashMap<>()).put(Integer.parseInt(f[2]), value);
                    group.samples.computeIfAbsent(f[3], k -> new ArrayList<>()).add(value);
                }
            });
        }
        if (!group.byContender.isEmpty()) groups.put(name, group);
    }

    static void goal(StringBuilder md, Map<String, Group> groups, String groupName, String a, String b,
                     double limit, String text) {
        Group group = groups.get(groupName);
        if (group == null || !group.byContender.containsKey(a) || !group.byContender.containsKey(b)) {
            md.append("| ").append(text).append(" | not measured | |\n");
            return;
        }
        double[] r = group.ratios(a, b);
        double m = median(r);
        boolean strict = text.contains("cheaper");
        boolean met = strict ? m < limit : m <= limit + 1e-9;
        md.append("| ").append(text).append(" | ").append(ratio(r)).append(" | ").append(met ? "yes" : "**no**")
                .append(" |\n");
    }

    static String ratio(double[] r) {
        return String.format(Locale.ROOT, "%.3f (%.3f–%.3f)", median(r), min(r), max(r));
    }

    /** A gnuplot script: one panel per group, a bar per contender. */
    static String plot(Map<String, Group> groups, Map<String, String> machine, String image) {
        StringBuilder gp = new StringBuilder();
        List<String> panels = new ArrayList<>();
        int index = 0;
        for (String[] title : TITLES) {
            Group group = groups.get(title[0]);
            if (group == null) continue;
            String block = "$g" + index++;
            gp.append(block).append(" << EOD\n");
            for (String contender : group.byContender.keySet()) {
                double[] v = group.values(contender);
                gp.append('"').append(contender.replace("\"", "'")).append('"')
                        .append(String.format(Locale.ROOT, " %.3f %.3f %.3f%n", median(v), min(v), max(v)));
            }
            gp.append("EOD\n");
            String jvm = group.info.getOrDefault("jvm", "");
            String version = jvm.replaceAll(".* (\\d+)[.+].*", "JDK $1");
            double top = group.byContender.keySet().stream().mapToDouble(c -> max(group.values(c))).max().orElse(1);
            panels.add(block + "\t" + title[1] + " (" + version + ")\t" + group.byContender.size() + "\t" + top);
        }
        int rows = (panels.size() + 1) / 2;
        gp.append("set terminal pngcairo size 1500,").append(330 * rows + 80).append(" font 'sans,9'\n");
        gp.append("set output '").append(image).append("'\n");
        gp.append("set multiplot layout ").append(rows).append(",2 title 'ns per operation: median and min–max over rounds, ")
                .append(machine.getOrDefault("cpu", "").replace("'", "")).append("' font 'sans,11'\n");
        gp.append("set termoption noenhanced\nset style fill solid 0.5 border -1\nset logscale x\nset grid x\nset lmargin 42\nset key off\n");
        gp.append("set xlabel 'ns/op (log scale)'\n");
        for (String panel : panels) {
            String[] p = panel.split("\t");
            int n = Integer.parseInt(p[2]);
            gp.append("set title '").append(p[1]).append("'\n");
            gp.append("set yrange [").append(n).append("-0.4:-0.6]\n");
            gp.append(String.format(Locale.ROOT, "set xrange [1:%.1f]%n", Double.parseDouble(p[3]) * 5));
            gp.append("plot ").append(p[0]).append(" using 2:0:(1):2:($0-0.35):($0+0.35):ytic(1) with boxxyerror lc rgb '#4a7ab5', \\\n")
                    .append("     ").append(p[0]).append(" using 2:0:3:4 with xerrorbars pt 0 lc rgb 'black', \\\n")
                    .append("     ").append(p[0]).append(" using ($4*1.15):0:(sprintf('%.1f', $2)) with labels left font 'sans,8'\n");
        }
        gp.append("unset multiplot\n");
        return gp.toString();
    }

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length == 0 ? Double.NaN : s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    static double min(double[] v) {
        return Arrays.stream(v).min().orElse(Double.NaN);
    }

    static double max(double[] v) {
        return Arrays.stream(v).max().orElse(Double.NaN);
    }

    static String fmt(double v) {
        return v >= 100 ? String.format(Locale.ROOT, "%.0f", v) : String.format(Locale.ROOT, "%.1f", v);
    }

    static String time(double nanos) {
        if (nanos >= 1e6) return String.format(Locale.ROOT, "%.2f ms", nanos / 1e6);
        if (nanos >= 1e3) return String.format(Locale.ROOT, "%.1f µs", nanos / 1e3);
        return String.format(Locale.ROOT, "%.0f ns", nanos);
    }
}
