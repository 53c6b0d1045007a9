// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.WeakHashMap;

/**
 * Loads zindle's native libraries from a natives JAR on the class path
 * ({@code korvane.zindle:zindle-natives:VERSION:CLASSIFIER}); shipped as
 * {@code korvane.zindle:zindle-natives-loader:VERSION}, module
 * {@code korvane.zindle.natives.loader}, for the Java 8 API and later.
 *
 * <p>The JVM binds a class's natives to the class loader of the code that
 * called {@code System.load}. {@link #load()} and {@link #load(String...)}
 * load into this class's own class loader: right where this JAR and the
 * managed library ({@code korvane.zindle.OpaqueMemory}, ...) share one (the
 * class path, one web application). Where this JAR sits in a parent class
 * loader and the managed library in a child, the managed library passes its
 * own lookup, {@code NativeLoader.load(MethodHandles.lookup())}, and the
 * natives bind to its class loader. Either way the class loader must see
 * the managed classes, or nothing is loaded. What has been loaded is kept
 * per class loader: a second class loader is refused as the JVM and the
 * common library refuse it, never told that its natives are loaded.
 *
 * <p>The JAR is read once, each entry's bytes checked against its CRC-32
 * ({@link Entries}), and its libraries are extracted, under their own file
 * names, into one folder per build, {@code ROOT/VERSION/CLASSIFIER/BUILD/},
 * where BUILD is the
 * first 32 hex digits of the SHA-256 of the JAR's list of sums and names; a
 * library is checked against its sum whenever it is written there: different
 * bytes never share a file. ROOT is the system property {@value #EXTRACT_TO} or
 * else {@code java.io.tmpdir/zindle-natives-USER}. Every folder from ROOT
 * down must belong to this user (the owner of a file the loader creates in
 * ROOT), be no link, and let no one else write to it (POSIX permissions, or
 * the ACL), or it is refused; the folders the loader makes are private. Each
 * file is written under a temporary name and renamed into place, so a JVM
 * never sees a half-written library, even with other JVMs extracting at the
 * same moment. A library that is already there is used when it is this
 * user's alone and holds the JAR's bytes, and replaced otherwise. The path
 * to a first load starts as little of the JDK as it can: no MessageDigest,
 * no SecureRandom.
 * With the system property {@value #LOAD_FROM}, the libraries are loaded
 * from that folder as they are, without extraction or checks.
 *
 * <p>The common library is always loaded first, by absolute path, then the
 * modules asked for. On Linux a module also finds it beside itself
 * ({@code $ORIGIN}); Windows does not look beside a DLL for its dependencies;
 * on macOS the modules name it by the absolute install name
 * {@code /usr/local/lib/libzindle-common.0.dylib}, which the loader is expected
 * to match against the library already loaded.
 */
public final class NativeLoader {
    /** System property: the folder to extract into, instead of the temporary folder. */
    public static final String EXTRACT_TO = "korvane.zindle.natives.extractTo";
    /** System property: a folder holding the libraries already, loaded without extraction. */
    public static final String LOAD_FROM = "korvane.zindle.natives.loadFrom";

    /** The common library: lookups, throw helpers, field IDs, OpaqueMemory's natives. */
    public static final String COMMON = "zindle-common";
    /** The core module, whose load hook fills the common library's cache. */
    public static final String CORE = "zindle";
    /** The module of korvane.zindle.winapi (not built for Windows and big-endian MIPS). */
    public static final String WINAPI = "zindle-winapi";

    /** The classifiers that natives JARs exist for. */
    public static final List<String> CLASSIFIERS = Platform.CLASSIFIERS;

    /** A managed class that every class loader the natives bind to must see: the common library's natives are its. */
    static final String MANAGED_CLASS = "korvane.zindle.OpaqueMemory";

    /** What has been loaded into each class loader (null: the boot loader), and from where. */
    private static final Map<ClassLoader, Loaded> LOADED = new WeakHashMap<ClassLoader, Loaded>();

    /** The libraries loaded into one class loader, and their folder. */
    private static final class Loaded {
        Path folder;
        /** The libraries of the natives JAR that the folder was extracted from; null for a loadFrom folder. */
        String[] jarLibraries;
        final Set<String> libraries = new HashSet<String>();
    }

    /** The libraries of the natives JAR that {@link #extract} read last; read under the class's lock. */
    private static String[] jarLibraries;

    private NativeLoader() {}

    /**
     * Loads the common library and the core module into this class's class loader.
     *
     * @return the folder they came from
     * @throws UnsatisfiedLinkError as {@link #load(String...)}
     */
    public static Path load() {
        return load(CORE);
    }

    /**
     * Loads the common library, then each module named ({@link #CORE},
     * {@link #WINAPI}), into this class's class loader, once; returns the
     * folder they came from.
     *
     * @param modules the modules to load after the common library
     * @return the folder they came from
     * @throws UnsatisfiedLinkError when a library cannot be found, extracted or
     *     loaded, or this class's class loader cannot see the managed classes;
     *     the message names the folder and what to do about it.
     */
    public static Path load(String... modules) {
        return load(NativeLoader.class, null, modules);
    }

    /**
     * Loads the common library and the core module into the class loader of
     * {@code caller}'s class; returns their folder.
     *
     * @param caller {@code MethodHandles.lookup()}, called in a class of the managed library
     * @return the folder they came from
     * @throws IllegalArgumentException when {@code caller} has no private access
     * @throws UnsatisfiedLinkError as {@link #load(String...)}
     * @see #load(MethodHandles.Lookup, String...)
     */
    public static Path load(MethodHandles.Lookup caller) {
        return load(caller, CORE);
    }

    /**
     * Loads the common library, then each module named, into the class loader
     * of {@code caller}'s class, once: give {@code MethodHandles.lookup()},
     * called in a class of the managed library. {@code System.load} is called
     * through a handle found with that lookup, which runs as that class (it
     * is caller-sensitive), so the natives bind to its class loader wherever
     * this class sits. Only code of that class can make such a lookup: a
     * lookup without private access is refused, as it would bind elsewhere.
     * Where that class's class loader is this class's own, this class calls
     * {@code System.load} itself, as {@link #load(String...)} does: the
     * natives bind the same. On JDK 24 and later, native access must be
     * enabled for the module that calls it (the message names it).
     *
     * @param caller {@code MethodHandles.lookup()}, called in a class of the managed library
     * @param modules the modules to load after the common library
     * @return the folder they came from
     * @throws IllegalArgumentException when {@code caller} has no private access
     * @throws UnsatisfiedLinkError as {@link #load(String...)}
     */
    public static Path load(MethodHandles.Lookup caller, String... modules) {
        if ((caller.lookupModes() & MethodHandles.Lookup.PRIVATE) == 0) {
            throw new IllegalArgumentException("zindle: the lookup of " + caller.lookupClass().getName()
                    + " has no private access, and System.load through it would not bind the natives to its class"
                    + " loader: pass MethodHandles.lookup() as that class calls it");
        }
        if (caller.lookupClass().getClassLoader() == NativeLoader.class.getClassLoader()) {
            // The natives bind to this class loader either way; the handle,
            // bound to its caller, costs milliseconds at start-up.
            return load(NativeLoader.class, null, modules);
        }
        MethodHandle systemLoad;
        try {
            systemLoad = caller.findStatic(System.class, "load", MethodType.methodType(void.class, String.class));
        } catch (NoSuchMethodException | IllegalAccessException e) {
            throw new IllegalArgumentException("zindle: System.load cannot be found through the lookup of "
                    + caller.lookupClass().getName() + " (" + e + "): pass MethodHandles.lookup() as that class"
                    + " calls it", e);
        }
        return load(caller.lookupClass(), systemLoad, modules);
    }

    /**
     * Loads into the class loader of {@code caller}: by System.load here
     * when the caller is this class, else through {@code systemLoad}, a
     * handle that runs as the caller.
     */
    private static synchronized Path load(Class<?> caller, MethodHandle systemLoad, String[] modules) {
        Loaded state = LOADED.get(caller.getClassLoader());
        if (state == null) {
            state = new Loaded();
            LOADED.put(caller.getClassLoader(), state);
        }
        try {
            return loadModules(state, caller, systemLoad, modules);
        } finally {
            Path removed = PrivateFolders.releaseOwnFolder();
            if (removed != null && removed.equals(state.folder)) {
                state.folder = null;
            }
        }
    }

    private static Path loadModules(Loaded state, Class<?> caller, MethodHandle systemLoad, String[] modules) {
        String from = System.getProperty(LOAD_FROM);
        // The caller's own folder serves any platform, one without natives
        // JARs too: only the system's naming of library files is needed.
        String classifier = from != null ? Platform.system(System.getProperty("os.name", "")) : classifier();
        if (state.libraries.isEmpty()) {
            seesManagedClasses(caller);
        }
        if (state.folder == null) {
            state.folder = from != null ? given(from) : extract(classifier, caller.getClassLoader());
            state.jarLibraries = from != null ? null : jarLibraries;
        }
        Path folder = state.folder;
        String[] jarLibraries = state.jarLibraries;
        List<String> order = new ArrayList<String>();
        order.add(COMMON);
        for (String module : modules) {
            order.add(module);
        }
        for (String library : order) {
            if (state.libraries.contains(library)) {
                continue;
            }
            Path file = folder.resolve(fileName(classifier, library));
            if (!Files.isRegularFile(file)) {
                if (jarLibraries != null && !Arrays.asList(jarLibraries).contains(fileName(classifier, library))) {
                    // The natives JAR lists what is built for its platform.
                    throw new UnsatisfiedLinkError(text("zindle: ", file.getFileName(), " is not in the folder ",
                            folder, ": the ", library, " module is not built for ", classifier,
                            ", whose natives are ", String.join(", ", jarLibraries)));
                }
                if (from != null) {
                    throw new UnsatisfiedLinkError(text("zindle: ", file.getFileName(), " is not in the folder ",
                            folder, " given with -D", LOAD_FROM, ": put the libraries there (",
                            fileName(classifier, COMMON), " and the modules to load), or leave ", LOAD_FROM,
                            " unset to extract them from the natives JAR"));
                }
                throw new UnsatisfiedLinkError(text("zindle: ", file.getFileName(), " is not in the folder ",
                        folder, hint()));
            }
            try {
                if (systemLoad == null) {
                    System.load(file.toString());
                } else {
                    systemLoad.invokeExact(file.toString());
                }
            } catch (UnsatisfiedLinkError e) {
                String message = String.valueOf(e.getMessage());
                UnsatisfiedLinkError clear = new UnsatisfiedLinkError(text("zindle: cannot load ",
                        file.getFileName(), " from the folder ", folder, " (", message, ")",
                        loadAdvice(loadFailure(message), from != null)));
                clear.initCause(e);
                throw clear;
            } catch (VirtualMachineError e) {
                throw e;
            } catch (Throwable e) {
                if (e.getClass().getName().equals("java.lang.IllegalCallerException")) {
                    // JDK 24 and later, with --illegal-native-access=deny.
                    String name = nativeAccessName(caller);
                    UnsatisfiedLinkError clear = new UnsatisfiedLinkError(text("zindle: cannot load ",
                            file.getFileName(), " from the folder ", folder, " (", e, "): native access is not",
                            " enabled for ", name.equals("ALL-UNNAMED") ? "the class path (ALL-UNNAMED)"
                                    : text("the module ", name), ". Enable it with --enable-native-access=", name,
                            " on the java command line, or with Enable-Native-Access: ALL-UNNAMED in the main",
                            " manifest of an executable JAR (java -jar)"));
                    clear.initCause(e);
                    throw clear;
                }
                // The library's load hook failed and left its exception, a checked
                // one too (ClassNotFoundException), for System.load to throw.
                UnsatisfiedLinkError clear = new UnsatisfiedLinkError(text("zindle: cannot load ",
                        file.getFileName(), " from the folder ", folder, " (", e, "): its load hook needs",
                        " the managed library's classes (OpaqueMemory, the Ref classes, the exceptions), complete",
                        " and in the class loader of ", caller.getName()));
                clear.initCause(e);
                throw clear;
            }
            state.libraries.add(library);
        }
        return folder;
    }

    private static UnsatisfiedLinkError wrapped(Throwable cause, String message) {
        UnsatisfiedLinkError clear = new UnsatisfiedLinkError(message);
        clear.initCause(cause);
        return clear;
    }

    /**
     * Refuses a class loader that does not see the managed classes before
     * anything is loaded into it: its natives would bind where no managed
     * class can call them, and the common library would stay bound there.
     */
    private static void seesManagedClasses(Class<?> caller) {
        try {
            Class.forName(MANAGED_CLASS, false, caller.getClassLoader());
        } catch (ClassNotFoundException | LinkageError e) {
            String where = caller.getClassLoader() + ", the class loader of " + caller.getName();
            throw wrapped(e, caller == NativeLoader.class
                    ? "zindle: the natives would bind to " + where + ", which cannot see " + MANAGED_CLASS
                    + ": where the managed library sits in another class loader (a child of this one), load from"
                    + " one of its classes with NativeLoader.load(MethodHandles.lookup())"
                    : "zindle: the natives would bind to " + where + ", which cannot see " + MANAGED_CLASS
                    + ": pass the lookup of a class of the managed library");
        }
    }

    /**
     * This JVM's classifier, as the os-maven-plugin names its platform; on
     * 32-bit ARM and MIPS only when the JVM uses the float ABI the natives
     * are built for.
     *
     * @return the classifier of the natives JAR for this JVM
     * @throws UnsatisfiedLinkError when no natives JAR serves this JVM; the
     *     message names the platform and the classifiers there are.
     */
    public static String classifier() {
        return Platform.classifier();
    }

    /**
     * The classifier of the natives JAR for a JVM's {@code os.name} and
     * {@code os.arch}, named as the os-maven-plugin names the platform (on
     * 32-bit ARM and MIPS, {@link #classifier()} also checks the float ABI).
     *
     * @param osName a JVM's {@code os.name}
     * @param osArch a JVM's {@code os.arch}
     * @return the classifier of the natives JAR for that platform
     * @throws UnsatisfiedLinkError when no natives JAR serves the platform; the
     *     message names the platform and the classifiers there are.
     */
    public static String classifier(String osName, String osArch) {
        return Platform.classifier(osName, osArch);
    }

    /**
     * A library's file name on the classifier's platform.
     *
     * @param classifier a classifier of {@link #CLASSIFIERS}
     * @param library {@link #COMMON}, {@link #CORE} or {@link #WINAPI}
     * @return its file name there, e.g. libzindle-common.so.0
     */
    public static String fileName(String classifier, String library) {
        return Platform.fileName(classifier, library);
    }

    /** Where the libraries go for several applications in one container: the common library says it too. */
    static final String SHARED_FOLDER = "; for several applications in one container, put the managed library, the"
            + " loader and the natives JAR in the container's shared class-loader folder (Tomcat's lib/) instead of"
            + " each application's own";

    /** What a failed System.load's message tells of its cause. */
    enum LoadFailure {
        /** The system refused to map the file: a file system mounted noexec. */
        NOT_MAPPED,
        /** A library for another processor, word size or system. */
        NOT_FOR_THIS_JVM,
        /** The managed library is loaded in another class loader already. */
        OTHER_CLASS_LOADER,
        /** Anything else: the system's message says it. */
        OTHER
    }

    /**
     * The cause of a failed System.load, from the message of the JVM and
     * the system's loader (glibc, musl, macOS's dyld, Windows).
     */
    static LoadFailure loadFailure(String message) {
        if (message.contains("another classloader") || message.contains("another class loader")) {
            return LoadFailure.OTHER_CLASS_LOADER;
        }
        if (message.contains("wrong ELF class") || message.contains("invalid ELF header")
                || message.contains("ELF file") || message.contains("Possible cause: ")
                || message.contains("incompatible architecture") || message.contains("not a valid Win32 application")
                || message.contains("Can't load ")) {
            return LoadFailure.NOT_FOR_THIS_JVM;
        }
        if (message.contains("failed to map segment") || message.contains("Operation not permitted")
                || message.contains("mmap")) {
            return LoadFailure.NOT_MAPPED;
        }
        return LoadFailure.OTHER;
    }

    /** What to do about a failed System.load of a library extracted, or given with loadFrom. */
    private static String loadAdvice(LoadFailure failure, boolean given) {
        switch (failure) {
            case OTHER_CLASS_LOADER:
                return ". Another class loader has loaded the managed library already: load it once per process,"
                        .concat(" in a class loader that its users share").concat(SHARED_FOLDER);
            case NOT_FOR_THIS_JVM:
                return text(". It is not a library for this JVM (", System.getProperty("os.name"), ", os.arch ",
                        System.getProperty("os.arch"), given ? text("): put this platform's libraries in the folder ",
                                "given with -D", LOAD_FROM) : "): use the natives JAR of this platform's classifier");
            case NOT_MAPPED:
                return given ? text(". Its file system may be mounted noexec, where no library can be mapped: load",
                        " them from a folder on another file system with -D", LOAD_FROM, "=DIR")
                        : ". Its file system may be mounted noexec, where no library can be mapped".concat(hint());
            default:
                return "";
        }
    }

    /**
     * The name that --enable-native-access takes for a class's code: its
     * module's name, or ALL-UNNAMED (the class path, and Java 8, which has
     * no modules), read by reflection to keep to the Java 8 API.
     */
    private static String nativeAccessName(Class<?> caller) {
        try {
            Object module = Class.class.getMethod("getModule").invoke(caller);
            Object name = module.getClass().getMethod("getName").invoke(module);
            return name != null ? name.toString() : "ALL-UNNAMED";
        } catch (ReflectiveOperationException | RuntimeException e) {
            return "ALL-UNNAMED";
        }
    }

    /** The natives of this platform's JAR, extracted (see {@link PrivateFolders}). */
    private static Path extract(String classifier, ClassLoader loader) {
        Entries.Natives natives = Entries.natives(classifier, loader);
        Path dir = PrivateFolders.extract(classifier, natives);
        jarLibraries = natives.names;
        return dir;
    }

    /** The folder of {@value #LOAD_FROM}. */
    private static Path given(String from) {
        try {
            return Paths.get(from).toAbsolutePath();
        } catch (InvalidPathException e) {
            throw PrivateFolders.badName(from, e);
        }
    }


    static String hint() {
        return text(". Choose another folder to extract into with -D", EXTRACT_TO,
                "=DIR, or load the libraries from a folder of your own with -D", LOAD_FROM, "=DIR");
    }
    /** The name of a natives JAR's module (its module-info, in META-INF/versions/9). */
    static String moduleName(String classifier) {
        return "korvane.zindle.natives.".concat(classifier.replace('-', '.'));
    }
    /**
     * The parts, joined, as + joins them: the loader's JAR is compiled for
     * Java 8, where + is a StringBuilder too (compiled for Java 9 or later,
     * the first + that a JVM runs bootstraps invokedynamic string
     * concatenation, tens of ms).
     */
    static String text(Object... parts) {
        StringBuilder text = new StringBuilder();
        for (Object part : parts) {
            text.append(part);
        }
        return text.toString();
    }
}
