// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;

/**
 * Turns bench/startup.sh's raw figures (ROUND JDK CONTENDER KEY NS per line;
 * keys main, loaded, first, exit, cpu, step:NAME) into bench/results/startup.md
 * and a gnuplot script.
 *
 * Usage: StartupSummary RAW MACHINE RESULTS_MD PLOT_SCRIPT PLOT_IMAGE
 */
public final class StartupSummary {
    private StartupSummary() {}

    static final String[] JDKS = {"17", "25"};

    /** The contenders in table order, with what the table calls them. */
    static final String[][] CONTENDERS = {
        {"jvm", "JVM alone, no native call (its main() entered)"},
        {"system-load", "(b) System.load of the two libraries by path"},
        {"floor", "(b) the floor: a first read of one entry of the natives JAR, then System.load by path"},
        {"loader-lookup-warm", "(a) NativeLoader.load(MethodHandles.lookup()) of its own class loader, warm"},
        {"loader-loadFrom", "(a) NativeLoader, loadFrom (no extraction)"},
        {"loader-warm", "(a) NativeLoader from the JAR, warm folder"},
        {"loader-cold", "(a) NativeLoader from the JAR, cold (empty folder)"},
        {"inline-loader-warm", "NativeLoader compiled with -XDstringConcat=inline, warm"},
        {"inline-loader-cold", "NativeLoader compiled with -XDstringConcat=inline, cold"},
        {"inline-loader-loadFrom", "NativeLoader compiled with -XDstringConcat=inline, loadFrom"},
        {"jna-debian", "(c) JNA 5.13.0, Debian's libjna-java"},
        {"jna-central", "(c) JNA 5.19.1, Maven Central (extracts its library)"},
        {"foreign", "(d) java.lang.foreign downcall to malloc"},
        {"steps-md-warm", "replay of the loader's steps, warm"},
        {"steps-md-cold", "replay of the loader's steps, cold"},
        {"steps-own-warm", "replay, own SHA-256 for MessageDigest, warm"},
        {"steps-own-cold", "replay, own SHA-256 for MessageDigest, cold"},
        {"steps-lean-warm", "replay with every cut proposed, warm"},
        {"steps-lean-cold", "replay with every cut proposed, cold"},
        {"jar-jvm", "classes in a JAR: JVM alone, no native call"},
        {"jar-loader-warm", "classes in a JAR: NativeLoader, warm"},
        {"jar-inline-loader-warm", "classes in a JAR: NativeLoader with -XDstringConcat=inline, warm"},
        {"jar-steps-lean-warm", "classes in a JAR: replay with every cut proposed, warm"},
    };

    /** The JVM that makes no native call, started as the contender is (classes in a folder or a JAR). */
    static String baseline(String contender) {
        return contender.startsWith("jar-") ? "jar-jvm" : "jvm";
    }

    /** jdk -> contender -> key -> round -> ns. */
    static final Map<String, Map<String, Map<String, TreeMap<Integer, Double>>>> data = new LinkedHashMap<>();
    /** Step names in the order first seen. */
    static final List<String> steps = new ArrayList<>(Arrays.asList(
            "first string concatenation (invokedynamic bootstrap)",
            "classifier (the loader's class initialised)",
            "JAR: found (getResource)",
            "JAR: found and opened (getResource, getJarFile)",
            "JAR: descriptor read",
            "descriptor parsed (Properties)",
            "JAR: libraries and sums read",
            "hash: first MessageDigest.getInstance (providers' start-up)",
            "hash: the JAR's libraries and the listing",
            "hash: the listing only",
            "folders: made or found, owner and permissions checked",
            "files: the extracted libraries checked (read, hashed)",
            "files: the extracted libraries checked (read, compared)",
            "files: the extracted libraries checked (none there)",
            "files: libraries written",
            "System.load common library",
            "(harness, not the loader's) System.load benchmark library",
            "zindle_common_init (first; its C time)",
            "(harness) JNI call around zindle_common_init",
            "System.load core module (hook: init already done)",
            "first OpaqueMemory.malloc"));

    public static void main(String[] args) throws IOException {
        for (String line : Files.readAllLines(Paths.get(args[0]), StandardCharsets.UTF_8)) {
            String[] f = line.split("\t");
            if (f.length != 5) {
                continue;
            }
            data.computeIfAbsent(f[1], k -> new LinkedHashMap<>()).computeIfAbsent(f[2], k -> new LinkedHashMap<>())
                    .computeIfAbsent(f[3], k -> new TreeMap<>()).put(Integer.parseInt(f[0]), Double.parseDouble(f[4]));
            if (f[3].startsWith("step:") && !steps.contains(f[3].substring(5))) {
                steps.add(f[3].substring(5));
            }
        }
        Map<String, String> machine = new LinkedHashMap<>();
        for (String line : Files.readAllLines(Paths.get(args[1]), StandardCharsets.UTF_8)) {
            String[] f = line.split("\t", 2);
            if (f.length == 2) {
                machine.put(f[0], f[1]);
            }
        }
        StringBuilder md = new StringBuilder();
        md.append("# Start-up: from a JVM's start to the first native malloc\n\n");
        md.append("Made by `bench/startup.sh` on ").append(machine.get("date")).append(", commit ")
                .append(machine.get("commit")).append(". The method: [docs/benchmark.md](../../docs/benchmark.md#start-up).\n\n");
        md.append("| | |\n|---|---|\n");
        for (Map.Entry<String, String> e : machine.entrySet()) {
            md.append("| ").append(e.getKey()).append(" | ").append(e.getValue()).append(" |\n");
        }
        md.append("\nEvery round starts one JVM of each contender, both JDKs, in an order rotated from round to round;"
                + " figures are medians over the rounds, with the interquartile range (25th–75th percentile) as"
                + " the spread. \"Above the JVM\" is, within each round, the contender's time minus that of the"
                + " JVM that makes no native call (its main() entered, its exit, its CPU time); ratios are taken"
                + " within the round, then their median. \"In-process\" is the time from the contender's own"
                + " main() to its first malloc: the same cost without another process's noise. Times in ms.\n\n");

        md.append("## Goals\n\n");
        md.append("Computed from the figures below: the cost above the JVM's own start to the first malloc."
                + " The ratio is taken in each round between the two contenders' in-process costs (main() to the"
                + " first malloc), then its median: the floor, System.load by path, costs a few ms, less than the"
                + " spread of two processes' start-up times, so a ratio of differences between processes is"
                + " noise. Beside it, as a cross-check, the ratio of the medians of the costs above the JVM"
                + " measured from outside.\n\n");
        md.append("| JDK | goal | in-process ratio, median (IQR) | from outside, ratio of medians | met |\n|---|---|---:|---:|---|\n");
        for (String jdk : JDKS) goals(md, jdk, "loader", "loader-warm", "loader-cold");
        md.append("\nAgainst the floor of natives in a JAR (System.load by path after the class loader's first"
                + " read of one entry of the natives JAR):\n\n");
        md.append("| JDK | goal | in-process ratio, median (IQR) | from outside, ratio of medians | met |\n|---|---|---:|---:|---|\n");
        for (String jdk : JDKS) {
            goal(md, jdk, "loader warm within 1.25x of the floor", "loader-warm", "floor", 1.25, false);
            goal(md, jdk, "loader through a lookup of its own class loader, warm, within 1.25x of the floor", "loader-lookup-warm", "floor",
                    1.25, false);
        }
        md.append("\nThe same goals for the replay with every cut proposed (not the loader: what it would"
                + " cost with them; its figures include the benchmark library's load, about 0.3 ms):\n\n");
        md.append("| JDK | goal | in-process ratio, median (IQR) | from outside, ratio of medians | met |\n|---|---|---:|---:|---|\n");
        for (String jdk : JDKS) goals(md, jdk, "lean", "steps-lean-warm", "steps-lean-cold");
        md.append("\nThe loader compiled with -XDstringConcat=inline (the same source), and the contenders whose"
                + " classes are in a JAR (an application's usual start; System.load's cost is the same there):\n\n");
        md.append("| JDK | goal | in-process ratio, median (IQR) | from outside, ratio of medians | met |\n|---|---|---:|---:|---|\n");
        for (String jdk : JDKS) {
            goal(md, jdk, "inline loader warm within 1.5x of System.load by path", "inline-loader-warm", "system-load", 1.5, false);
            goal(md, jdk, "inline loader warm below JNA 5.13.0 (Debian) warm", "inline-loader-warm", "jna-debian", 1.0, true);
            goal(md, jdk, "inline loader cold within 2x of inline loader warm", "inline-loader-cold", "inline-loader-warm", 2.0, false);
            goal(md, jdk, "JAR: loader warm within 1.5x of System.load by path", "jar-loader-warm", "system-load", 1.5, false);
            goal(md, jdk, "JAR: loader warm below JNA 5.13.0 (Debian) warm", "jar-loader-warm", "jna-debian", 1.0, true);
            goal(md, jdk, "JAR: lean warm within 1.5x of System.load by path", "jar-steps-lean-warm", "system-load", 1.5, false);
        }

        StringBuilder gp = new StringBuilder();
        for (String jdk : JDKS) {
            Map<String, Map<String, TreeMap<Integer, Double>>> byContender = data.get(jdk);
            if (byContender == null) {
                continue;
            }
            md.append("\n## JDK ").append(jdk).append("\n\n");
            md.append("| contender | first malloc from process start | above the JVM | in-process | ratio to"
                    + " System.load's cost | whole process (exit) | exit above the JVM | CPU | CPU above the JVM |\n");
            md.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
            StringBuilder plot = new StringBuilder();
            for (String[] c : CONTENDERS) {
                if (!byContender.containsKey(c[0])) {
                    continue;
                }
                boolean base = c[0].equals(baseline(c[0]));
                String jvm = baseline(c[0]);
                double[] first = values(jdk, c[0], "first");
                double[] above = base ? null : diff(jdk, c[0], "first", jvm, "main");
                double[] inside = base ? null : diff(jdk, c[0], "first", c[0], "main");
                double[] ratio = base ? null : ratioInside(jdk, c[0], "system-load");
                md.append("| ").append(c[1]).append(" | ").append(spread(first)).append(" | ")
                        .append(base ? "" : spread(above)).append(" | ").append(base ? "" : spread(inside)).append(" | ")
                        .append(base ? "" : spread(ratio, "%.2f")).append(" | ").append(spread(values(jdk, c[0], "exit")))
                        .append(" | ").append(base ? "" : spread(diff(jdk, c[0], "exit", jvm, "exit"))).append(" | ")
                        .append(spread(values(jdk, c[0], "cpu"))).append(" | ")
                        .append(base ? "" : spread(diff(jdk, c[0], "cpu", jvm, "cpu"))).append(" |\n");
                if (!base) {
                    plot.append('"').append(c[1]).append("\" ").append(fmt(median(inside))).append(' ')
                            .append(fmt(quantile(inside, 0.25))).append(' ').append(fmt(quantile(inside, 0.75)))
                            .append('\n');
                }
            }
            gp.append("$jdk").append(jdk).append(" << EOD\n").append(plot).append("EOD\n");

            md.append("\nThe loader's cost split: each step of the replay (StartupSteps), median ms; the"
                    + " loader's own time (its load(), from the \"loader\" rows' marks) for comparison.\n\n");
            String[] variants = {"steps-md-warm", "steps-md-cold", "steps-own-warm", "steps-own-cold",
                "steps-lean-warm", "steps-lean-cold"};
            md.append("| step | as the loader, warm | as the loader, cold | own SHA-256, warm | own SHA-256, cold"
                    + " | every cut, warm | every cut, cold |\n|---|---:|---:|---:|---:|---:|---:|\n");
            for (String step : steps) {
                boolean any = false;
                for (String v : variants) {
                    any |= values(jdk, v, "step:" + step).length > 0;
                }
                if (!any) {
                    continue;
                }
                md.append("| ").append(step);
                for (String v : variants) {
                    double[] s = values(jdk, v, "step:" + step);
                    md.append(" | ").append(s.length == 0 ? "" : fmt(median(s)));
                }
                md.append(" |\n");
            }
            md.append("| **sum of the steps** (the harness's rows left out)");
            for (String v : variants) {
                md.append(" | **").append(fmt(median(stepSum(jdk, v)))).append("**");
            }
            md.append(" |\n| main() to first malloc, same JVMs");
            for (String v : variants) {
                md.append(" | ").append(fmt(median(diff(jdk, v, "first", v, "main"))));
            }
            md.append(" |\n| the loader itself: main() to load() returned, warm / cold | ")
                    .append(fmt(median(diff(jdk, "loader-warm", "loaded", "loader-warm", "main")))).append(" | ")
                    .append(fmt(median(diff(jdk, "loader-cold", "loaded", "loader-cold", "main"))))
                    .append(" | | | | |\n");
        }

        Files.write(Paths.get(args[2]), md.toString().getBytes(StandardCharsets.UTF_8));

        StringBuilder script = new StringBuilder();
        script.append("set terminal pngcairo size 1300,1250 font 'sans,9'\nset output '").append(args[4]).append("'\n");
        script.append(gp);
        script.append("set multiplot layout 2,1 title 'ms from main() to the first malloc returning, in each JVM"
                + " (median, 25th–75th percentile over rounds)'\n");
        script.append("set termoption noenhanced\nset style fill solid 0.5 border -1\nset grid x\nset lmargin 52\n"
                + "set key off\nset xrange [0:*]\nset yrange [-0.6:*] reverse\n");
        for (String jdk : JDKS) {
            if (data.containsKey(jdk)) {
                script.append("set title 'JDK ").append(jdk).append("'\n");
                script.append("plot $jdk").append(jdk).append(" using 2:0:(0):2:($0-0.35):($0+0.35):ytic(1) with boxxyerror lc rgb '#4a7ab5', \\\n")
                        .append("     $jdk").append(jdk).append(" using 2:0:3:4 with xerrorbars lc rgb 'black' pt -1\n");
            }
        }
        script.append("unset multiplot\n");
        Files.write(Paths.get(args[3]), script.toString().getBytes(StandardCharsets.UTF_8));
    }

    /** The four goals of one way to the natives: warm against the floor and both JNAs, cold against warm. */
    private static void goals(StringBuilder md, String jdk, String label, String warm, String cold) {
        goal(md, jdk, label + " warm within 1.5x of System.load by path", warm, "system-load", 1.5, false);
        goal(md, jdk, label + " warm below JNA 5.13.0 (Debian) warm", warm, "jna-debian", 1.0, true);
        goal(md, jdk, label + " warm below JNA 5.19.1 (Maven Central) warm", warm, "jna-central", 1.0, true);
        goal(md, jdk, label + " cold within 2x of " + label + " warm", cold, warm, 2.0, false);
    }

    static void goal(StringBuilder md, String jdk, String name, String a, String b, double limit, boolean strict) {
        if (!data.containsKey(jdk) || !data.get(jdk).containsKey(a) || !data.get(jdk).containsKey(b)) {
            return;
        }
        double[] inside = ratioInside(jdk, a, b);
        double below = median(diff(jdk, b, "first", baseline(b), "main"));
        // A floor that the noise between processes leaves at zero or below gives no ratio.
        double outside = below > 0 ? median(diff(jdk, a, "first", baseline(a), "main")) / below : Double.NaN;
        double m = median(inside);
        boolean met = strict ? m < limit : m <= limit;
        boolean metOutside = strict ? outside < limit : outside <= limit;
        md.append("| ").append(jdk).append(" | ").append(name).append(" | ").append(spread(inside, "%.2f")).append(" | ")
                .append(Double.isNaN(outside) ? "n/a" : String.format(Locale.ROOT, "%.2f", outside)).append(" | ")
                .append(met ? "met" : "**not met**")
                .append(met == metOutside || Double.isNaN(outside) ? ""
                        : " (from outside: " + (metOutside ? "met" : "not met") + ")")
                .append(" |\n");
    }

    /** Per round: (first_a - jvm main) / (first_b - jvm main). */
    static double[] ratio(String jdk, String a, String b) {
        TreeMap<Integer, Double> jvm = series(jdk, "jvm", "main");
        TreeMap<Integer, Double> fa = series(jdk, a, "first");
        TreeMap<Integer, Double> fb = series(jdk, b, "first");
        List<Double> out = new ArrayList<>();
        for (Integer round : fa.keySet()) {
            if (fb.containsKey(round) && jvm.containsKey(round)) {
                out.add((fa.get(round) - jvm.get(round)) / (fb.get(round) - jvm.get(round)));
            }
        }
        return toArray(out);
    }

    /** Per round: (first_a - main_a) / (first_b - main_b). */
    static double[] ratioInside(String jdk, String a, String b) {
        TreeMap<Integer, Double> fa = series(jdk, a, "first");
        TreeMap<Integer, Double> ma = series(jdk, a, "main");
        TreeMap<Integer, Double> fb = series(jdk, b, "first");
        TreeMap<Integer, Double> mb = series(jdk, b, "main");
        List<Double> out = new ArrayList<>();
        for (Integer round : fa.keySet()) {
            if (fb.containsKey(round)) {
                out.add((fa.get(round) - ma.get(round)) / (fb.get(round) - mb.get(round)));
            }
        }
        return toArray(out);
    }

    /** Per round: a's key minus b's key, in ms. */
    static double[] diff(String jdk, String a, String keyA, String b, String keyB) {
        TreeMap<Integer, Double> sa = series(jdk, a, keyA);
        TreeMap<Integer, Double> sb = series(jdk, b, keyB);
        List<Double> out = new ArrayList<>();
        for (Integer round : sa.keySet()) {
            if (sb.containsKey(round)) {
                out.add((sa.get(round) - sb.get(round)) / 1e6);
            }
        }
        return toArray(out);
    }

    static double[] stepSum(String jdk, String contender) {
        Map<String, TreeMap<Integer, Double>> keys = data.get(jdk).get(contender);
        TreeMap<Integer, Double> sum = new TreeMap<>();
        for (Map.Entry<String, TreeMap<Integer, Double>> e : keys.entrySet()) {
            if (e.getKey().startsWith("step:") && !e.getKey().contains("harness")) {
                for (Map.Entry<Integer, Double> r : e.getValue().entrySet()) {
                    sum.merge(r.getKey(), r.getValue() / 1e6, Double::sum);
                }
            }
        }
        return toArray(new ArrayList<>(sum.values()));
    }

    static TreeMap<Integer, Double> series(String jdk, String contender, String key) {
        Map<String, TreeMap<Integer, Double>> keys = data.getOrDefault(jdk, new LinkedHashMap<>()).get(contender);
        return keys == null || !keys.containsKey(key) ? new TreeMap<>() : keys.get(key);
    }

    /** One key's values in ms. */
    static double[] values(String jdk, String contender, String key) {
        List<Double> out = new ArrayList<>();
        for (double v : series(jdk, contender, key).values()) {
            out.add(v / 1e6);
        }
        return toArray(out);
    }

    static double[] toArray(List<Double> list) {
        double[] a = new double[list.size()];
        for (int i = 0; i < a.length; i++) {
            a[i] = list.get(i);
        }
        return a;
    }

    static double quantile(double[] values, double q) {
        if (values.length == 0) {
            return Double.NaN;
        }
        double[] s = values.clone();
        Arrays.sort(s);
        double at = q * (s.length - 1);
        int lo = (int) Math.floor(at);
        int hi = Math.min(s.length - 1, lo + 1);
        return s[lo] + (s[hi] - s[lo]) * (at - lo);
    }

    static double median(double[] values) {
        return quantile(values, 0.5);
    }

    static String fmt(double v) {
        return Double.isNaN(v) ? "" : String.format(Locale.ROOT, Math.abs(v) < 10 ? "%.2f" : "%.1f", v);
    }

    static String spread(double[] v) {
        return v.length == 0 ? "" : fmt(median(v)) + " (" + fmt(quantile(v, 0.25)) + "–" + fmt(quantile(v, 0.75)) + ")";
    }

    static String spread(double[] v, String format) {
        return v.length == 0 ? "" : String.format(Locale.ROOT, format + " (" + format + "–" + format + ")", median(v),
                quantile(v, 0.25), quantile(v, 0.75));
    }
}
