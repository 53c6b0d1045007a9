// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.soak;

import java.io.IOException;
import java.io.InputStream;
import java.lang.ref.WeakReference;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.SplittableRandom;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.Phaser;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BooleanSupplier;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import korvane.zindle.IntRef;
import korvane.zindle.LongRef;
import korvane.zindle.NativeErrorException;
import korvane.zindle.NotDefinedException;
import korvane.zindle.OpaqueMemory;
import korvane.zindle.test.CommonProbe;
import korvane.zindle.winapi.Fileapi;
import korvane.zindle.winapi.Ioapiset;
import korvane.zindle.winapi.ProcessEnv;
import korvane.zindle.winapi.Synchapi;
import korvane.zindle.winapi.Winbase;
import korvane.zindle.winapi.Winerror;
import korvane.zindle.winapi.Winnt;
import korvane.zindle.winapi.Winreg;

/**
 * Worker threads call the libraries' natives in a random mix and check every result, while one
 * more thread loads a module of its own through a throwaway class loader and drops it. A warm-up,
 * then the measured run; after each, with every thread paused, every block freed and the module
 * unloaded, the process's resident memory and the JVM's count of JNI global references are read.
 *
 * <p>Usage: {@code Soak SECONDS [THREADS] [LABEL]}; system properties {@code zindle.lib.dir} (the
 * libraries and the test library), {@code zindle.soak.module} (the module), {@code
 * zindle.soak.moduleClasses} (the folder of its class), {@code zindle.soak.rssMarginMiB} (default
 * 32; negative: resident memory is shown, not judged). Ends with {@code soak LABEL: <ops/s> ops/s, rss <MiB> -> <MiB> MiB, global refs <n> -> <n>};
 * exits 1 when a check failed.
 */
public final class Soak {
    private Soak() {}

    static final int MAX_SIZE = 1 << 20;
    static final int MESSAGE_LIMIT = 1022;
    static final int POOL = 8;

    static final AtomicInteger failureCount = new AtomicInteger();
    static final ConcurrentLinkedQueue<String> failures = new ConcurrentLinkedQueue<>();
    static volatile boolean stop;

    static void fail(String what) {
        if (failureCount.incrementAndGet() <= 20) failures.add(what);
    }

    static void check(boolean ok, String what) {
        if (!ok) fail(what);
    }

    public static void main(String[] args) throws Exception {
        double seconds = Double.parseDouble(args[0]);
        int threads = args.length > 1 ? Integer.parseInt(args[1]) : 8;
        String label = args.length > 2 ? " " + args[2] : "";
        long rssMargin = Long.getLong("zindle.soak.rssMarginMiB", 32);

        CommonProbe.load("zindle");
        CommonProbe.load("zindle-winapi");
        CommonProbe.load("zindle-jvmtest");
        Path module = Path.of(System.getProperty("zindle.soak.module")).toRealPath();
        URL moduleClasses = Path.of(System.getProperty("zindle.soak.moduleClasses")).toUri().toURL();

        jcmd("Thread.print"); // the first attach starts the JVM's attach listener: not counted
        long warmUpMillis = Math.max(1000, (long) (seconds * 300));
        long runMillis = Math.max(1000, (long) (seconds * 1000) - warmUpMillis);

        // Workers and the module's loader run, stop at a pause (every block freed, the module
        // unloaded) for the figures, run again and stop again. The same threads throughout.
        Phaser phaser = new Phaser(threads + 2);
        List<Worker> workers = new ArrayList<>();
        List<Thread> running = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            Worker worker = new Worker(phaser, new SplittableRandom(System.nanoTime() ^ (i * 0x9E3779B97F4A7C15L)));
            workers.add(worker);
            running.add(new Thread(worker, "soak-worker-" + i));
        }
        ModuleCycler cycler = new ModuleCycler(phaser, module, moduleClasses);
        running.add(new Thread(cycler, "soak-module"));
        running.forEach(Thread::start);

        Thread.sleep(warmUpMillis);
        pause(phaser);
        long warmUpOps = workers.stream().mapToLong(w -> w.ops).sum();
        long warmUpCycles = cycler.cycles;
        long rssWarm = residentMiB();
        long refsWarm = jniGlobalRefs();

        long start = System.nanoTime();
        resume(phaser);
        Thread.sleep(runMillis);
        pause(phaser);
        long millis = Math.max(1, TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start));
        long ops = workers.stream().mapToLong(w -> w.ops).sum() - warmUpOps;
        long cycles = cycler.cycles - warmUpCycles;
        long rssEnd = residentMiB();
        long refsEnd = jniGlobalRefs();
        resume(phaser);
        for (Thread thread : running) thread.join();

        long opsPerSecond = ops * 1000 / millis;
        System.out.printf(Locale.ROOT, "soak%s: %d threads, %d ms: %d operations, %d module loads and unloads%n",
                label, threads, millis, ops, cycles);
        check(cycles > 0, "the module was never loaded and unloaded");
        if (rssMargin >= 0) {
            check(rssEnd <= rssWarm + rssMargin,
                    "resident memory grew from " + rssWarm + " to " + rssEnd + " MiB (margin " + rssMargin + " MiB)");
        }
        check(refsEnd <= refsWarm, "JNI global references grew from " + refsWarm + " to " + refsEnd);
        for (String failure : failures) System.out.println("soak failure: " + failure);
        if (failureCount.get() > failures.size()) {
            System.out.println("soak failure: ... " + (failureCount.get() - failures.size()) + " more");
        }
        System.out.printf(Locale.ROOT, "soak%s: %d ops/s, rss %d -> %d MiB, global refs %d -> %d%n",
                label, opsPerSecond, rssWarm, rssEnd, refsWarm, refsEnd);
        System.out.flush();
        System.exit(failureCount.get() == 0 ? 0 : 1);
    }

    static final long PAUSE_TIMEOUT_SECONDS = 120;

    /** Stops every thread at the pause: blocks freed, the module unloaded, garbage collected. */
    static void pause(Phaser phaser) throws InterruptedException {
        stop = true;
        arrive(phaser);
        System.gc();
    }

    static void resume(Phaser phaser) throws InterruptedException {
        stop = false;
        arrive(phaser);
    }

    static void arrive(Phaser phaser) throws InterruptedException {
        try {
            phaser.awaitAdvanceInterruptibly(phaser.arrive(), PAUSE_TIMEOUT_SECONDS, TimeUnit.SECONDS);
        } catch (TimeoutException e) {
            System.out.println("soak failure: a thread did not stop within " + PAUSE_TIMEOUT_SECONDS + " s");
            for (String failure : failures) System.out.println("soak failure: " + failure);
            System.out.flush();
            Runtime.getRuntime().halt(1);
        }
    }

    /**
     * A thread of the soak: works until told to stop, tidies up and waits at the pause until told
     * to go on; twice (the warm-up, then the measured run).
     */
    abstract static class Participant implements Runnable {
        final Phaser phaser;

        Participant(Phaser phaser) {
            this.phaser = phaser;
        }

        abstract void work() throws Exception;

        abstract void tidy() throws Exception;

        @Override
        public final void run() {
            for (int round = 0; round < 2; round++) {
                while (!stop) {
                    try {
                        work();
                    } catch (Throwable t) {
                        fail(Thread.currentThread().getName() + ": " + t);
                    }
                }
                try {
                    tidy();
                } catch (Throwable t) {
                    fail(Thread.currentThread().getName() + ": " + t);
                }
                phaser.arriveAndAwaitAdvance(); // paused: the figures are read
                phaser.arriveAndAwaitAdvance(); // going on
            }
        }
    }

    // ---- Worker: the libraries' natives in a random mix -------------------------------------

    /** A live block: its address, size and the byte it was filled with. */
    record Block(long address, int size, byte fill) {}

    static final class Worker extends Participant {
        final SplittableRandom random;
        final Block[] pool = new Block[POOL];
        long ops;

        Worker(Phaser phaser, SplittableRandom random) {
            super(phaser);
            this.random = random;
        }

        @Override
        void work() {
            ops++;
            step();
        }

        @Override
        void tidy() {
            for (int i = 0; i < POOL; i++) release(i);
        }

        void step() {
            int pick = random.nextInt(100);
            if (pick < 30) {
                allocate();
            } else if (pick < 42) {
                release(random.nextInt(POOL));
            } else if (pick < 62) {
                raise();
            } else if (pick < 70) {
                raiseNativeError();
            } else if (pick < 80) {
                refusedRequests();
            } else if (pick < 88) {
                initialiseAgain();
            } else if (pick < 99) {
                probes();
            } else {
                impossibleAllocation();
            }
        }

        /** 0 to 1 MiB, spread over the powers of two. */
        int size() {
            return random.nextInt((1 << random.nextInt(21)) + 1);
        }

        void allocate() {
            int slot = random.nextInt(POOL);
            release(slot);
            int size = size();
            long address;
            int length;
            if (random.nextBoolean()) {
                address = OpaqueMemory.malloc(size);
                length = size;
            } else {
                int count = 1 + random.nextInt(16);
                int each = size / count;
                length = count * each;
                address = OpaqueMemory.calloc(count, each);
                if (address != 0) checkFilled(address, length, (byte) 0, "calloc(" + count + ", " + each + ")");
            }
            if (address == 0) {
                check(length == 0, "allocation of " + length + " bytes returned 0 without raising");
                return;
            }
            int value = random.nextInt();
            long returned = OpaqueMemory.memset(address, value, length);
            check(returned == address, "memset returned " + returned + " for " + address);
            checkFilled(address, length, (byte) value, "memset of " + length + " bytes");
            pool[slot] = new Block(address, length, (byte) value);
        }

        void release(int slot) {
            Block block = pool[slot];
            if (block == null) return;
            pool[slot] = null;
            checkFilled(block.address, block.size, block.fill, "a block of " + block.size + " bytes held a while");
            OpaqueMemory.free(block.address);
        }

        void raise() {
            String helper = String.valueOf("DCPAFMX".charAt(random.nextInt(7)));
            boolean longText = random.nextInt(50) == 0; // past the formatted-message limit
            String a = text(longText), b = text(longText), c = text(false);
            Class<? extends Throwable> type;
            String message;
            switch (helper) {
                case "D" -> { type = NotDefinedException.class; message = a; }
                case "C" -> { type = ClassNotFoundException.class; message = a; }
                case "P" -> { type = NullPointerException.class; message = a; }
                case "A" -> { type = ArrayIndexOutOfBoundsException.class; message = a; }
                case "F" -> { type = NoSuchFieldException.class; message = cut("Get FieldID of (" + c + ") " + a + "." + b); }
                case "M" -> { type = NoSuchMethodException.class; message = cut("Get MethodID of (" + c + ") " + a + "." + b); }
                default -> {
                    type = THROWABLES.get(random.nextInt(THROWABLES.size()));
                    a = type.getName().replace('.', '/');
                    message = cut(b);
                }
            }
            try {
                CommonProbe.raise(helper, a, b, c);
                fail("helper " + helper + " threw nothing");
            } catch (Throwable t) {
                check(t.getClass() == type, "helper " + helper + " threw " + t.getClass().getName() + ", not " + type.getName());
                check(message.equals(t.getMessage()),
                        "helper " + helper + " threw " + shown(t.getMessage()) + ", not " + shown(message));
            }
        }

        void raiseNativeError() {
            int number = random.nextInt(512) - 128;
            try {
                CommonProbe.raiseNativeError(number);
                fail("throw_NativeErrorException(" + number + ") threw nothing");
            } catch (NativeErrorException e) {
                check(e.getErrorNumber() == number, "NativeErrorException carries " + e.getErrorNumber() + ", not " + number);
            }
        }

        /** Requests the natives refuse without writing anything. */
        void refusedRequests() {
            int negative = -1 - random.nextInt(Integer.MAX_VALUE);
            long anyAddress = random.nextBoolean() ? 0 : liveAddress();
            try {
                OpaqueMemory.memset(anyAddress, random.nextInt(), negative);
                fail("memset of a negative length threw nothing");
            } catch (IllegalArgumentException e) {
                check(("memset length is negative: " + negative).equals(e.getMessage()), "memset threw \"" + e.getMessage() + "\"");
            }
            int positive = 1 + random.nextInt(MAX_SIZE);
            try {
                OpaqueMemory.memset(0, random.nextInt(), positive);
                fail("memset at address 0 threw nothing");
            } catch (NullPointerException e) {
                check("memset of address 0".equals(e.getMessage()), "memset threw \"" + e.getMessage() + "\"");
            }
            check(OpaqueMemory.memset(anyAddress, random.nextInt(), 0) == anyAddress, "memset of 0 bytes changed the address");
            check(OpaqueMemory.malloc(negative) == 0, "malloc of a negative size returned a block");
            check(OpaqueMemory.calloc(negative, 1 + random.nextInt(64)) == 0, "calloc of a negative count returned a block");
            OpaqueMemory.free(0);
        }

        void impossibleAllocation() {
            try {
                long address = OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE);
                OpaqueMemory.free(address);
                fail("an impossible calloc threw nothing");
            } catch (NativeErrorException e) {
                check(e.getErrorNumber() == OpaqueMemory.ENOMEM(), "an impossible calloc raised error " + e.getErrorNumber());
            }
        }

        void initialiseAgain() {
            CommonProbe.commonInit();
            check(CommonProbe.resolvedFieldIds() == CommonProbe.ALL, "field IDs after a second initialisation: " + CommonProbe.resolvedFieldIds());
            IntRef intRef = new IntRef();
            intRef.value = random.nextInt();
            check(CommonProbe.readInt(intRef) == intRef.value, "IntRef.value read wrong");
            LongRef longRef = new LongRef();
            long value = random.nextLong();
            CommonProbe.writeLong(longRef, value);
            check(longRef.value == value, "LongRef.value written wrong");
        }

        void probes() {
            BooleanSupplier probe = PROBES[random.nextInt(PROBES.length)];
            check(!probe.getAsBoolean(), "a winapi probe answered true");
        }

        long liveAddress() {
            for (Block block : pool) {
                if (block != null) return block.address;
            }
            return 0;
        }

        /** Random text, some of it outside ASCII; long ones go past the formatted-message limit. */
        String text(boolean longText) {
            StringBuilder s = new StringBuilder();
            int length = longText ? 700 + random.nextInt(800) : random.nextInt(40);
            while (s.length() < length) {
                s.append(random.nextInt(4) == 0 ? ALPHABET[random.nextInt(ALPHABET.length)] : (char) ('a' + random.nextInt(26)));
            }
            return s.toString();
        }
    }

    static final String[] ALPHABET = {"a", "b", "Z", "0", "/", ".", " ", "%", "%s", "\u00e9", "\u20ac", "\ud834\udd1e"};

    static final List<Class<? extends Throwable>> THROWABLES = List.of(
        IllegalStateException.class, IllegalArgumentException.class, UnsupportedOperationException.class,
        NotDefinedException.class, ArithmeticException.class);

    static final BooleanSupplier[] PROBES = {
        Fileapi::HAVE_FILEAPI_H, Ioapiset::HAVE_IOAPISET_H, ProcessEnv::HAVE_PROCESSENV_H, Synchapi::HAVE_SYNCHAPI_H,
        Winbase::HAVE_WINBASE_H, Winerror::HAVE_WINERR_H, Winnt::HAVE_WINNT_H, Winreg::HAVE_WINREG_H};

    /**
     * A formatted message as the helpers deliver it: at most 1022 bytes of modified UTF-8, cut
     * between characters (a supplementary one is two 3-byte halves, and never ends the cut in half).
     */
    static String cut(String message) {
        int bytes = 0;
        for (int i = 0; i < message.length(); i++) {
            char c = message.charAt(i);
            bytes += c != 0 && c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
            if (bytes > MESSAGE_LIMIT) {
                return message.substring(0, Character.isHighSurrogate(message.charAt(i - 1)) ? i - 1 : i);
            }
        }
        return message;
    }

    /** A text short enough to show in a failure. */
    static String shown(String text) {
        return text == null || text.length() <= 80 ? "\"" + text + "\"" : "\"" + text.substring(0, 80) + "...\" (" + text.length() + " chars)";
    }

    static void checkFilled(long address, int size, byte fill, String what) {
        long pattern = (fill & 0xFFL) * 0x0101010101010101L;
        ByteBuffer block = size == 0 ? ByteBuffer.allocate(0) : CommonProbe.view(address, size);
        int i = 0;
        for (; i + 8 <= size; i += 8) {
            if (block.getLong(i) != pattern) {
                fail(what + ": wrong bytes at offset " + i);
                return;
            }
        }
        for (; i < size; i++) {
            if (block.get(i) != fill) {
                fail(what + ": wrong byte at offset " + i);
                return;
            }
        }
    }

    // ---- The module loaded and dropped through throwaway class loaders ----------------------

    static final class ModuleCycler extends Participant {
        final Path module;
        final URL classes;
        final SplittableRandom random = new SplittableRandom();
        long cycles;
        boolean stuck; // a module that never unloaded: no more cycles

        ModuleCycler(Phaser phaser, Path module, URL classes) {
            super(phaser);
            this.module = module;
            this.classes = classes;
        }

        @Override
        void work() throws Exception {
            if (stuck) {
                Thread.sleep(10);
                return;
            }
            WeakReference<ClassLoader> loader = loadUseAndDrop();
            stuck = !awaitUnload(loader);
            if (!stuck) cycles++;
        }

        @Override
        void tidy() {}

        WeakReference<ClassLoader> loadUseAndDrop() throws Exception {
            try (URLClassLoader loader = new URLClassLoader(new URL[] {classes}, ClassLoader.getPlatformClassLoader())) {
                Class<?> echo = Class.forName("korvane.zindle.soak.module.Echo", true, loader);
                check(echo.getClassLoader() == loader, "the module's class came from another loader");
                int loads = (Integer) echo.getMethod("loads").invoke(null);
                check(loads == 1, "the module's load hook ran " + loads + " times in one mapping: it was never unloaded");
                Method echoMethod = echo.getMethod("echo", Object.class);
                String text = "echo " + random.nextLong() + " \u00e9\u20ac";
                Object back = echoMethod.invoke(null, text);
                check(text.equals(back), "the module echoed " + back + " for " + text);
                check(echoMethod.invoke(null, Integer.valueOf(1)) == null, "the module echoed a non-string");
                return new WeakReference<>(loader);
            }
        }

        /** Collects until the loader is gone and the module unmapped; false (a failure) after 30 s. */
        boolean awaitUnload(WeakReference<ClassLoader> loader) throws Exception {
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
            for (int i = 0; loader.get() != null || mapped(); i++) {
                if (System.nanoTime() > deadline) {
                    fail("the module's loader was " + (loader.get() != null ? "never collected" : "collected, but the module never unmapped"));
                    return false;
                }
                if (i % 10 == 0) System.gc();
                Thread.sleep(10);
            }
            return true;
        }

        boolean mapped() throws IOException {
            String name = module.toString();
            try (var lines = Files.lines(Path.of("/proc/self/maps"))) {
                return lines.anyMatch(line -> line.endsWith(name));
            }
        }
    }

    // ---- Figures ------------------------------------------------------------------------------

    /**
     * VmRSS, once the C library has handed its free memory back (jcmd System.trim_native_heap):
     * what stays resident is memory in use. Without the trim, the freed blocks that the allocator's
     * per-thread arenas keep would move the figure by tens of MiB from one reading to the next.
     */
    static long residentMiB() throws IOException, InterruptedException {
        jcmd("System.trim_native_heap");
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", "")) / 1024;
            }
        }
        throw new IOException("no VmRSS in /proc/self/status");
    }

    static final Pattern GLOBAL_REFS = Pattern.compile("JNI global refs: (\\d+)");

    /**
     * The JVM's own count of JNI global references, from the thread dump jcmd asks it for: the
     * lowest of the readings taken over a second (three at least). The JVM's own threads hold one
     * for a moment now and then (seen just after the pause); a leak stays.
     */
    static long jniGlobalRefs() throws IOException, InterruptedException {
        long lowest = Long.MAX_VALUE;
        long start = System.nanoTime();
        for (int i = 0; i < 3 || System.nanoTime() - start < TimeUnit.SECONDS.toNanos(1); i++) {
            String dump = jcmd("Thread.print");
            Matcher matcher = GLOBAL_REFS.matcher(dump);
            if (!matcher.find()) throw new IOException("jcmd Thread.print gave no JNI global reference count:\n" + dump);
            lowest = Math.min(lowest, Long.parseLong(matcher.group(1)));
        }
        return lowest;
    }

    /** Runs a diagnostic command of the JDK's jcmd on this JVM; its output. */
    static String jcmd(String... command) throws IOException, InterruptedException {
        List<String> words = new ArrayList<>();
        words.add(Path.of(System.getProperty("java.home"), "bin", "jcmd").toString());
        words.add(Long.toString(ProcessHandle.current().pid()));
        words.addAll(List.of(command));
        ProcessBuilder builder = new ProcessBuilder(words).redirectErrorStream(true);
        builder.environment().remove("LD_PRELOAD"); // the sanitizer runtimes are for this JVM only
        Process process = builder.start();
        String output;
        try (InputStream in = process.getInputStream()) {
            output = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        int exit = process.waitFor();
        if (exit != 0) throw new IOException("jcmd " + String.join(" ", command) + " exited with " + exit + ":\n" + output);
        return output;
    }
}
