// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Properties;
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
            removeOwnFolder(state);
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
                        .concat(" in a class loader that its users share");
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

    /** The folder of {@value #LOAD_FROM}. */
    private static Path given(String from) {
        try {
            return Paths.get(from).toAbsolutePath();
        } catch (InvalidPathException e) {
            throw badName(from, e);
        }
    }


    private static String hint() {
        return text(". Choose another folder to extract into with -D", EXTRACT_TO,
                "=DIR, or load the libraries from a folder of your own with -D", LOAD_FROM, "=DIR");
    }

    private static UnsatisfiedLinkError unusable(Object dir, String why, Throwable cause) {
        UnsatisfiedLinkError e = new UnsatisfiedLinkError(text("zindle: cannot use the folder ", dir,
                " for native libraries: ", why, cause != null ? text(" (", cause, ")") : "", hint()));
        e.initCause(cause);
        return e;
    }

    /** A folder named in characters that this JVM's file names cannot hold (the C locale and non-ASCII). */
    private static UnsatisfiedLinkError badName(String dir, InvalidPathException e) {
        return unusable(dir, text("its name is no file name here, where the locale encodes file names as ",
                System.getProperty("sun.jnu.encoding", "it does"), " (a UTF-8 locale, such as C.UTF-8, takes",
                " any name)"), e);
    }

    private static Path extract(String classifier, ClassLoader loader) {
        Entries.Natives natives = Entries.natives(classifier, loader);
        String version = natives.version;
        String[] names = natives.names;
        byte[][] contents = natives.contents;
        String[] sums = natives.sums;
        StringBuilder listing = new StringBuilder();
        for (int i = 0; i < names.length; i++) {
            listing.append(sums[i]).append("  ").append(names[i]).append('\n');
        }
        String build = hex(sha256(listing.toString().getBytes(StandardCharsets.UTF_8))).substring(0, 32);

        String chosen = System.getProperty(EXTRACT_TO);
        String tmpdir = System.getProperty("java.io.tmpdir");
        String user = "zindle-natives-".concat(String.valueOf(System.getProperty("user.name")));
        String rootName = chosen != null ? chosen : text(tmpdir, File.separator, user);
        Path dir;
        try {
            Path root = (chosen != null ? Paths.get(chosen) : Paths.get(tmpdir, user)).toAbsolutePath();
            try {
                dir = extractInto(new Folders(root, false), new String[] {version, classifier, build}, names,
                        contents, sums);
            } catch (Unusable usual) {
                if (chosen != null) {
                    throw usual.error;
                }
                // Anyone may have made the usual folder first (another uid, or
                // any uid without a passwd entry, all of them "?"): this
                // process's own folder instead, made new under a name no one
                // can guess, and removed once the libraries are loaded.
                Path own;
                try {
                    own = newFolder(Paths.get(tmpdir).toAbsolutePath().toRealPath(), user.concat("-"));
                } catch (IOException e) {
                    UnsatisfiedLinkError error = unusable(tmpdir, "cannot create a private folder in it", e);
                    error.addSuppressed(usual.error);
                    throw error;
                }
                // What the usual folder's refusal says, without the advice that a folder of its own makes moot.
                ownFolderReason = String.valueOf(usual.error.getMessage()).replace(hint(), "").replace("zindle: ", "");
                try {
                    Folders folders = new Folders(own, true);
                    dir = extractInto(folders, null, names, contents, sums);
                    folders.removeStale(user.concat("-"));
                } catch (Unusable e) {
                    e.error.addSuppressed(usual.error);
                    throw e.error;
                } finally {
                    ownFolder = own;
                }
            }
        } catch (InvalidPathException e) {
            throw badName(rootName, e);
        }
        jarLibraries = names;
        return dir;
    }

    /**
     * A folder the loader cannot use, at ROOT or below it; where ROOT is the
     * usual one, the loader takes a folder of its own instead.
     */
    static final class Unusable extends Exception {
        private static final long serialVersionUID = 1L;
        final UnsatisfiedLinkError error;

        Unusable(UnsatisfiedLinkError error) {
            super(error.getMessage(), null, false, false);
            this.error = error;
        }
    }

    /**
     * Puts the libraries into ROOT/LEVELS... (LEVELS null: into ROOT itself),
     * after checking every folder above ROOT; returns their folder.
     */
    private static Path extractInto(Folders folders, String[] levels, String[] names, byte[][] contents,
            String[] sums) throws Unusable {
        Path at = folders.root;
        try {
            folders.claim();
            folders.checkAbove();
            Path dir = folders.root;
            folders.open(dir);
            for (int i = 0; levels != null && i < levels.length; i++) {
                at = dir = dir.resolve(levels[i]);
                folders.open(dir);
            }
            at = dir;
            for (int i = 0; i < names.length; i++) {
                place(folders, dir, names[i], contents[i], sums[i]);
            }
            folders.protect();
            return dir;
        } catch (IOException | RuntimeException e) {
            throw new Unusable(unusable(at, "cannot create or check it", e));
        }
    }

    /** The folder of this process's own that the libraries were extracted into: removed once they are loaded. */
    private static Path ownFolder;
    /** Why the usual folder was not used: logged once the libraries are loaded. */
    private static String ownFolderReason;

    /**
     * Says why this process took a folder of its own (java.util.logging,
     * FINE: after the load, as the logging's start-up costs milliseconds),
     * and removes it where the system lets a loaded library's file go (not
     * Windows: the next start that takes a folder of its own removes this
     * user's stale ones); the next load extracts again.
     */
    private static void removeOwnFolder(Loaded state) {
        Path own = ownFolder;
        if (own == null) {
            return;
        }
        boolean windows = System.getProperty("os.name", "").startsWith("Windows");
        if (ownFolderReason != null) {
            java.util.logging.Logger.getLogger(NativeLoader.class.getName()).fine(text("zindle: ", ownFolderReason,
                    "; extracted into a private folder of this process's own instead, ", own,
                    windows ? "" : ", removed once loaded"));
            ownFolderReason = null;
        }
        if (!windows) {
            ownFolder = null;
            if (own.equals(state.folder)) {
                state.folder = null;
            }
            removeFlat(own);
        }
    }

    /** Removes a folder that holds files only, when it can; what cannot be removed stays. */
    static boolean removeFlat(Path dir) {
        try (java.nio.file.DirectoryStream<Path> files = Files.newDirectoryStream(dir)) {
            for (Path file : files) {
                Files.deleteIfExists(file);
            }
            Files.deleteIfExists(dir);
            return true;
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    /**
     * A new folder in parent named PREFIX and 32 hex digits that no one can
     * guess, private (rwx------ where there are POSIX permissions). The
     * digits come from /dev/urandom where there is one: SecureRandom's
     * start-up, which Files.createTempDirectory's names would cost, takes
     * tens of ms; elsewhere (Windows) from Files.createTempDirectory.
     */
    static Path newFolder(Path parent, String prefix) throws IOException {
        Path urandom = Paths.get("/dev/urandom");
        if (!Files.exists(urandom)) {
            return Files.createTempDirectory(parent, prefix);
        }
        byte[] random = new byte[16];
        for (int tries = 0; ; tries++) {
            try (InputStream in = Files.newInputStream(urandom)) {
                for (int length = 0, n; length < random.length; length += n) {
                    if ((n = in.read(random, length, random.length - length)) < 0) {
                        throw new IOException(text(urandom, " ended"));
                    }
                }
            }
            try {
                return Files.createDirectory(parent.resolve(prefix.concat(hex(random))),
                        PosixFilePermissions.asFileAttribute(permissions(true, false)));
            } catch (FileAlreadyExistsException e) {
                if (tries == 9) {
                    throw e;
                }
            }
        }
    }

    /** The name of the automatic module of a natives JAR, as its manifest gives it. */
    static String moduleName(String classifier) {
        return "korvane.zindle.natives.".concat(classifier.replace('-', '.'));
    }


    /**
     * The folders from the root to the libraries, each made private when the
     * loader makes it, and each checked: a folder of this user's own, not a
     * link, that no other user may write to. Otherwise another user could swap
     * a library between its check and its load. "This user" is the owner of a
     * file that the loader has just created in the root: no user name, which
     * may be missing (a uid without a passwd entry is "?") or wrong, is asked;
     * on Windows also the user of this process's token, where the files it
     * makes belong to a group (an elevated administrator's, to
     * Administrators). Every folder above the root, on its real path, must
     * not let another user swap the root or a folder above it: see
     * {@link #checkAbove}.
     */
    static final class Folders {
        /** The root, below the real path of its parent once claimed. */
        Path root;
        private final boolean rootMade;
        /** The owner of a file this process makes, and on POSIX its uid. */
        private UserPrincipal me;
        private int myUid;
        /** Who counts as this user: me, and this process's user where me is a group. */
        private Set<UserPrincipal> mine;
        /** The principal the loader gives what it makes (this process's user, where me is a group), or null. */
        private UserPrincipal giveTo;
        private Set<UserPrincipal> system;
        private Path made;
        /** The first folder made by this process, whose ACL is then protected (Windows). */
        private Path firstMade;

        /** The folders from root, made already when rootMade (a folder of this process's own). */
        Folders(Path root, boolean rootMade) {
            this.root = root;
            this.rootMade = rootMade;
        }

        /**
         * Makes the root's missing parents and the root, and learns who this
         * user is from a file made in the root; refuses a root that is a link
         * or not a folder.
         */
        void claim() throws IOException, Unusable {
            Path parent = root.getParent();
            if (parent != null) {
                makeParents(parent);
                root = parent.toRealPath().resolve(root.getFileName().toString());
            }
            made = rootMade || make(root) ? root : null;
            BasicFileAttributes basic = Files.readAttributes(root, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (isLink(basic, root)) {
                throw new Unusable(unusable(root, LINK, null));
            }
            if (!basic.isDirectory()) {
                throw new Unusable(unusable(root, "it is not a folder", null));
            }
            Path probe;
            try {
                probe = newFile(root, ".zindle-owner-");
            } catch (IOException e) {
                throw new Unusable(unusable(root, text("cannot create a file in it, which belongs to ",
                        name(Files.getOwner(root, LinkOption.NOFOLLOW_LINKS))), e));
            }
            boolean acls = Files.getFileAttributeView(root, PosixFileAttributeView.class) == null;
            try {
                me = Files.getOwner(probe, LinkOption.NOFOLLOW_LINKS);
                myUid = acls ? -1 : (Integer) Files.getAttribute(probe, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            } finally {
                Files.deleteIfExists(probe);
            }
            UserPrincipal user = acls && me instanceof java.nio.file.attribute.GroupPrincipal ? processUser(root) : null;
            mine = thisUser(me, user);
            giveTo = mine.size() > 1 ? user : null;
            if (made != null) {
                firstMade = made;
            }
        }

        /**
         * Makes each missing folder down to dir (as the system makes them),
         * naming the one that cannot be made.
         */
        private static void makeParents(Path dir) throws Unusable {
            Path existing = dir;
            while (existing != null && !Files.isDirectory(existing)) {
                existing = existing.getParent();
            }
            int from = existing == null ? 0 : existing.getNameCount();
            for (int i = from; i < dir.getNameCount(); i++) {
                Path folder = dir.getRoot() != null ? dir.getRoot().resolve(dir.subpath(0, i + 1)) : dir.subpath(0, i + 1);
                try {
                    Files.createDirectory(folder);
                } catch (FileAlreadyExistsException e) {
                    // made by another JVM just now, or a file in the way
                    if (!Files.isDirectory(folder)) {
                        throw new Unusable(unusable(folder, "it is not a folder", null));
                    }
                } catch (IOException e) {
                    throw new Unusable(unusable(folder, "cannot create it", e));
                }
            }
        }

        /**
         * Refuses the root when a folder above it lets another user rename
         * what it holds, and so swap the root, between the checks and the load,
         * for a tree of their own. POSIX: each must be root's or this user's,
         * and sticky where others may write to it (as /tmp is). Windows: each
         * must belong to the system (SYSTEM, TrustedInstaller,
         * Administrators) or this user, and grant no one else
         * {@link #RENAMES}, which a drive's root and the temporary folders
         * grant no one.
         */
        void checkAbove() throws IOException {
            for (Path folder = root.getParent(); folder != null; folder = folder.getParent()) {
                String problem = aboveProblem(folder);
                if (problem != null) {
                    throw unusable(folder, text(problem, ": another user could swap ", root,
                            ", below it, for a folder of their own"), null);
                }
            }
        }

        private String aboveProblem(Path folder) throws IOException {
            if (Files.getFileAttributeView(folder, PosixFileAttributeView.class) != null) {
                // Numbers only: a name would be looked up (NSS) for each folder.
                Map<String, Object> unix = Files.readAttributes(folder, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
                int uid = (Integer) unix.get("uid");
                int mode = (Integer) unix.get("mode");
                String problem = posixAboveProblem((mode & 0170000) == 0120000, uid == 0, uid == myUid, mode);
                return problem == null ? null : problem.replace(OWNER, name(Files.getOwner(folder,
                        LinkOption.NOFOLLOW_LINKS))).replace(ME, name(me));
            }
            AclFileAttributeView acl = Files.getFileAttributeView(folder, AclFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (acl != null) {
                BasicFileAttributes basic = Files.readAttributes(folder, BasicFileAttributes.class,
                        LinkOption.NOFOLLOW_LINKS);
                return isLink(basic, folder) ? LINK : aclAboveProblem(acl.getOwner(), mine, system(), acl.getAcl());
            }
            return "its file system shows neither POSIX permissions nor ACLs: who may write to it cannot be told";
        }

        /** Makes dir when it is missing, then refuses it unless it is this user's alone. */
        void open(Path dir) throws IOException, Unusable {
            if (dir.equals(made) || make(dir)) {
                if (firstMade == null) {
                    firstMade = dir;
                }
                AclFileAttributeView acl = Files.getFileAttributeView(dir, AclFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS);
                if (acl != null && !Files.isSymbolicLink(dir)) {
                    // It inherited its parent's entries, which may let others in.
                    if (giveTo != null) {
                        acl.setOwner(giveTo);
                    }
                    acl.setAcl(privateAcl(giveTo != null ? giveTo : me, trusted(), acl.getAcl()));
                }
            }
            String problem = problem(dir, true);
            if (problem != null) {
                throw new Unusable(unusable(dir, problem, null));
            }
        }

        /** A file the loader has just made, given to this process's user where the files it makes go to a group. */
        void own(Path file) throws IOException {
            if (giveTo != null) {
                Files.setOwner(file, giveTo);
            }
        }

        /**
         * Windows: the ACL of the first folder this process made is set
         * apart from its parent's ("protected"), so that a change there (a
         * new entry that its children inherit) does not reach the libraries.
         * Java sets ACLs without that mark, so icacls sets it. Where it
         * cannot, every start's checks still refuse what a change lets in.
         */
        void protect() {
            // Nothing made, or POSIX: no environment read (its first read parses the whole environment).
            if (firstMade == null || Files.getFileAttributeView(firstMade, PosixFileAttributeView.class) != null
                    || Files.getFileAttributeView(firstMade, AclFileAttributeView.class) == null) {
                return;
            }
            String systemRoot = System.getenv("SystemRoot");
            if (systemRoot == null) {
                return;
            }
            try {
                Process icacls = new ProcessBuilder(protection(systemRoot, firstMade))
                        .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.appendTo(new File("NUL")))
                        .start();
                if (!icacls.waitFor(30, java.util.concurrent.TimeUnit.SECONDS)) {
                    icacls.destroy();
                }
            } catch (Exception e) {
                // not protected: the checks at each start remain (Exception: the
                // JVM's verifier would load InterruptedException at every start)
            }
        }

        /**
         * Removes this user's folders of their own (PREFIX and 32 hex digits)
         * that earlier starts left in the root's parent (Windows keeps a
         * loaded DLL; elsewhere a JVM that ended before it loaded): each that
         * is this user's, no link, and unchanged for an hour. A loaded DLL
         * cannot be removed, and its folder stays.
         */
        void removeStale(String prefix) {
            long before = System.currentTimeMillis() - 3600000L;
            try (java.nio.file.DirectoryStream<Path> entries = Files.newDirectoryStream(root.getParent())) {
                for (Path entry : entries) {
                    String name = entry.getFileName().toString();
                    if (!entry.equals(root) && name.startsWith(prefix) && name.length() == prefix.length() + 32) {
                        BasicFileAttributes basic = Files.readAttributes(entry, BasicFileAttributes.class,
                                LinkOption.NOFOLLOW_LINKS);
                        if (basic.isDirectory() && !isLink(basic, entry) && problem(entry, true) == null
                                && basic.lastModifiedTime().toMillis() < before) {
                            removeFlat(entry);
                        }
                    }
                }
            } catch (IOException | RuntimeException e) {
                // left for a later start
            }
        }

        /** Why a file or folder is not this user's alone; null when it is. */
        String problem(Path path, boolean folder) throws IOException {
            // One read of the attributes where there are POSIX ones (which are basic ones too).
            PosixFileAttributeView posix = Files.getFileAttributeView(path, PosixFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            PosixFileAttributes attributes = posix != null ? posix.readAttributes() : null;
            BasicFileAttributes basic = attributes != null ? attributes
                    : Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (isLink(basic, path)) {
                return LINK;
            }
            if (folder ? !basic.isDirectory() : !basic.isRegularFile()) {
                return folder ? "it is not a folder" : "it is not a file";
            }
            if (attributes != null) {
                if (!mine.contains(attributes.owner())) {
                    return belongs(attributes.owner(), me);
                }
                Set<PosixFilePermission> permissions = attributes.permissions();
                return permissions.contains(PosixFilePermission.GROUP_WRITE)
                        || permissions.contains(PosixFilePermission.OTHERS_WRITE)
                        ? "other users can write to it" : null;
            }
            AclFileAttributeView acl = Files.getFileAttributeView(path, AclFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (acl != null) {
                return aclProblem(acl.getOwner(), mine, system(), acl.getAcl());
            }
            return "its file system shows neither POSIX permissions nor ACLs: who may write to it cannot be told";
        }

        /** The system's principals and this user's. */
        private Set<UserPrincipal> trusted() {
            Set<UserPrincipal> trusted = new HashSet<UserPrincipal>(system());
            trusted.addAll(mine);
            return trusted;
        }

        /**
         * The system's own principals: those that may write to the Windows
         * folder. Read from its ACL, not by name, as Windows translates the
         * names of its principals. Empty elsewhere, or when it cannot be read.
         */
        private Set<UserPrincipal> system() {
            if (system == null) {
                system = Collections.emptySet();
                String windows = System.getenv("SystemRoot");
                try {
                    AclFileAttributeView view = windows == null ? null
                            : Files.getFileAttributeView(Paths.get(windows), AclFileAttributeView.class);
                    if (view != null) {
                        system = writers(view.getAcl());
                    }
                } catch (IOException | RuntimeException e) {
                    // none then: only this user's own entries pass
                }
            }
            return system;
        }

        /** Makes one private folder; false when it is there already. */
        private static boolean make(Path dir) throws IOException {
            try {
                if (dir.getFileSystem().supportedFileAttributeViews().contains("posix")) {
                    Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(permissions(true, false)));
                } else {
                    Files.createDirectory(dir);
                }
                return true;
            } catch (FileAlreadyExistsException e) {
                return false; // made by another JVM just now, or a file in the way: checked next
            }
        }
    }

    /** Stand-ins in {@link #posixAboveProblem}'s answer for the names of the folder's owner and of this user. */
    private static final String OWNER = "\u0000owner\u0000";
    private static final String ME = "\u0000me\u0000";

    private static final String LINK = "it is a link (symbolic link, junction or mount point): name the folder it leads to";

    /**
     * A symbolic link, or a folder that is a reparse point whose real path is
     * elsewhere (a junction, a mount point); not a folder that a cloud
     * client syncs (OneDrive), a reparse point that stays where it is. The
     * path is absolute, below the real path of the root's parent.
     */
    private static boolean isLink(BasicFileAttributes basic, Path path) {
        if (basic.isSymbolicLink() || !basic.isDirectory() || !basic.isOther()) {
            return basic.isSymbolicLink();
        }
        Path real;
        try {
            real = path.toRealPath();
        } catch (IOException e) {
            return true;
        }
        return isLink(false, true, path, real);
    }

    /** {@link #isLink(BasicFileAttributes, Path)} from what is read of the path: the decision alone. */
    static boolean isLink(boolean symbolicLink, boolean reparsePoint, Path path, Path realPath) {
        return symbolicLink || reparsePoint && !path.equals(realPath);
    }

    /**
     * Who counts as this user: the owner of the files this process makes,
     * and, where that is a group that this process's token holds as owner
     * (an elevated administrator's files belong to Administrators), the
     * process's own user as well, when it is known.
     */
    static Set<UserPrincipal> thisUser(UserPrincipal ownerOfNewFiles, UserPrincipal processUser) {
        Set<UserPrincipal> mine = new HashSet<UserPrincipal>();
        mine.add(ownerOfNewFiles);
        if (processUser != null && ownerOfNewFiles instanceof java.nio.file.attribute.GroupPrincipal) {
            mine.add(processUser);
        }
        return mine;
    }

    /**
     * This process's user on Windows, from its token
     * (com.sun.security.auth.module.NTSystem, by reflection: a JDK module
     * that a runtime image may leave out), looked up as a principal of the
     * file system of dir; null when it cannot be had.
     */
    private static UserPrincipal processUser(Path dir) {
        try {
            Class<?> nt = Class.forName("com.sun.security.auth.module.NTSystem");
            Object system = nt.getConstructor().newInstance();
            String domain = (String) nt.getMethod("getDomain").invoke(system);
            String name = (String) nt.getMethod("getName").invoke(system);
            return name == null ? null : dir.getFileSystem().getUserPrincipalLookupService()
                    .lookupPrincipalByName(domain != null ? text(domain, "\\", name) : name);
        } catch (Exception | LinkageError e) {
            return null;
        }
    }

    /** The command that protects dir's ACL from its parent's (keeping every entry it has): Windows's icacls. */
    static List<String> protection(String systemRoot, Path dir) {
        return Arrays.asList(text(systemRoot, "\\System32\\icacls.exe"), dir.toString(), "/inheritance:d", "/q");
    }

    /**
     * Why a folder above the root lets another user swap what it holds, on
     * POSIX; null when it does not: one that is a link, or belongs to
     * neither root nor this user, or that others may write to and that is
     * not sticky (where only a file's owner may rename it).
     */
    static String posixAboveProblem(boolean link, boolean rootsOwn, boolean mine, int mode) {
        if (link) {
            return LINK;
        }
        if (!rootsOwn && !mine) {
            return text("it belongs to ", OWNER, ", neither root nor this user (", ME, ")");
        }
        if ((mode & 022) != 0 && (mode & 01000) == 0) {
            return text("other users can write to it (mode ", Integer.toOctalString(mode & 07777),
                    "), and it is not sticky");
        }
        return null;
    }

    /**
     * What each of the loader's folders must grant no one but this user and
     * the system. A HashSet, not an EnumSet: an enum set reads its enum's
     * constants by reflection, on method handles from JDK 18 on, which would
     * be started at every load, in the class's initialiser.
     */
    static final Set<AclEntryPermission> WRITES = Collections.unmodifiableSet(new HashSet<AclEntryPermission>(
            Arrays.asList(AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA, AclEntryPermission.DELETE,
                    AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER)));

    /**
     * Why a file or folder with this owner and ACL is not this user's alone
     * (mine: see {@link #thisUser}); null when it is. Every entry that allows
     * one of {@link #WRITES} to a principal other than mine and the system's
     * own counts, whatever its flags: one that only its children inherit
     * reaches the libraries. Deny entries only take away.
     */
    static String aclProblem(UserPrincipal owner, Set<UserPrincipal> mine, Set<UserPrincipal> system,
            List<AclEntry> acl) {
        if (owner == null || !mine.contains(owner)) {
            return belongs(owner, mine.iterator().next());
        }
        for (AclEntry entry : acl) {
            if (entry.type() == AclEntryType.ALLOW && !mine.contains(entry.principal())
                    && !system.contains(entry.principal())) {
                Set<AclEntryPermission> granted = EnumSet.noneOf(AclEntryPermission.class);
                granted.addAll(entry.permissions());
                granted.retainAll(WRITES);
                if (!granted.isEmpty()) {
                    return text("other users can write to it: its ACL lets ", entry.principal().getName(), " ",
                            granted);
                }
            }
        }
        return null;
    }

    /**
     * What lets a principal swap a folder's entries or the folder itself,
     * on Windows: deleting or renaming what it holds (DELETE_CHILD), the
     * folder itself (DELETE, with a right to add entries to its parent), or
     * changing its ACL or owner to get those rights. Adding entries alone
     * (a drive's root, C:\Windows\Temp) lets no one move another's.
     */
    static final Set<AclEntryPermission> RENAMES = Collections.unmodifiableSet(new HashSet<AclEntryPermission>(
            Arrays.asList(AclEntryPermission.DELETE, AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL,
                    AclEntryPermission.WRITE_OWNER)));

    /**
     * Why a Windows folder above the root lets another user swap what it
     * holds; null when it does not: one that belongs to neither the system
     * nor this user, or whose ACL allows one of {@link #RENAMES} to anyone
     * else. Entries that only its children inherit do not count: each folder
     * on the way is checked itself.
     */
    static String aclAboveProblem(UserPrincipal owner, Set<UserPrincipal> mine, Set<UserPrincipal> system,
            List<AclEntry> acl) {
        if (owner == null || !mine.contains(owner) && !system.contains(owner)) {
            return text("it belongs to ", name(owner), ", neither the system nor this user (",
                    name(mine.iterator().next()), ")");
        }
        for (AclEntry entry : acl) {
            if (entry.type() == AclEntryType.ALLOW && !mine.contains(entry.principal())
                    && !system.contains(entry.principal()) && !entry.flags().contains(AclEntryFlag.INHERIT_ONLY)) {
                Set<AclEntryPermission> granted = EnumSet.noneOf(AclEntryPermission.class);
                granted.addAll(entry.permissions());
                granted.retainAll(RENAMES);
                if (!granted.isEmpty()) {
                    return text("other users can rename what it holds: its ACL lets ", entry.principal().getName(),
                            " ", granted);
                }
            }
        }
        return null;
    }

    /** The principals that an ACL allows one of {@link #WRITES}. */
    static Set<UserPrincipal> writers(List<AclEntry> acl) {
        Set<UserPrincipal> writers = new HashSet<UserPrincipal>();
        for (AclEntry entry : acl) {
            if (entry.type() == AclEntryType.ALLOW && !Collections.disjoint(entry.permissions(), WRITES)) {
                writers.add(entry.principal());
            }
        }
        return writers;
    }

    /**
     * The ACL of a folder the loader has just made, from the one it inherited:
     * me with every permission, for the folder and all it will hold, then the
     * entries there were, less every {@link #WRITES} of anyone but me and the
     * trusted (the system's own and this user's).
     */
    static List<AclEntry> privateAcl(UserPrincipal me, Set<UserPrincipal> system, List<AclEntry> inherited) {
        List<AclEntry> acl = new ArrayList<AclEntry>();
        acl.add(AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(me)
                .setPermissions(EnumSet.allOf(AclEntryPermission.class))
                .setFlags(AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT).build());
        for (AclEntry entry : inherited) {
            if (entry.type() != AclEntryType.ALLOW || entry.principal().equals(me)
                    || system.contains(entry.principal())) {
                acl.add(entry);
                continue;
            }
            Set<AclEntryPermission> left = EnumSet.noneOf(AclEntryPermission.class);
            left.addAll(entry.permissions());
            left.removeAll(WRITES);
            if (!left.isEmpty()) {
                acl.add(AclEntry.newBuilder(entry).setPermissions(left).build());
            }
        }
        return acl;
    }

    private static String belongs(UserPrincipal owner, UserPrincipal me) {
        return text("it belongs to ", name(owner), ", not to this user (", name(me), ")");
    }

    private static String name(UserPrincipal principal) {
        return principal != null ? principal.getName() : "no one";
    }

    /**
     * Puts one library into dir unless an intact copy is there already. What
     * is written is first checked against the SHA-256 that the JAR gives for
     * it, the one that names the folder: a folder only ever receives the
     * bytes its name stands for, so a JAR whose sums are not its own (a
     * mistaken build) cannot put other bytes under another build's name. A
     * later start compares a file byte for byte with its JAR's, so holds the
     * same guarantee without a digest.
     */
    private static void place(Folders folders, Path dir, String library, byte[] bytes, String expected) {
        Path target = dir.resolve(library);
        if (intact(folders, target, bytes)) {
            return;
        }
        if (!expected.equals(hex(sha256(bytes)))) {
            throw new UnsatisfiedLinkError(text("zindle: ", library, " in the natives JAR does not match its SHA-256 ",
                    expected, ": the JAR is not as it was built; download or build it again"));
        }
        Path temporary = null;
        try {
            temporary = newFile(dir, text(library, "."));
            folders.own(temporary);
            Files.write(temporary, bytes);
            if (Files.getFileAttributeView(temporary, PosixFileAttributeView.class) != null) {
                Files.setPosixFilePermissions(temporary, permissions(true, true));
            }
            try {
                Files.move(temporary, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (AtomicMoveNotSupportedException e) {
                throw unusable(dir, "it cannot rename files atomically", e);
            }
        } catch (IOException e) {
            // Windows refuses to replace a DLL that another process has loaded:
            // fine when that one is intact.
            if (!intact(folders, target, bytes)) {
                throw unusable(dir, text("cannot write ", library, " into it"), e);
            }
        } finally {
            if (temporary != null) {
                try {
                    Files.deleteIfExists(temporary);
                } catch (IOException e) {
                    // left behind; a later start ignores it
                }
            }
        }
    }

    /** The file holds these bytes, and is this user's alone. */
    private static boolean intact(Folders folders, Path file, byte[] bytes) {
        try {
            return Files.exists(file, LinkOption.NOFOLLOW_LINKS) && folders.problem(file, false) == null
                    && Files.size(file) == bytes.length && Arrays.equals(bytes, Files.readAllBytes(file));
        } catch (IOException e) {
            return false;
        }
    }

    /** Names the temporary files of this process: its id where it can be read, and the moment the class began. */
    private static String process;
    private static long made;

    /**
     * A new empty file in dir, private where there are POSIX permissions,
     * named PREFIX + this process, the clock and a counter + ".tmp"; created
     * (CREATE_NEW), never opened when it was there, and another name tried
     * while one is taken. The folders are proven this user's alone, so a
     * name must be unique, not unguessable: no SecureRandom, whose start-up
     * starts the security providers (tens of ms), as Files.createTempFile's
     * names would.
     */
    static synchronized Path newFile(Path dir, String prefix) throws IOException {
        if (process == null) {
            process = processId();
        }
        boolean posix = dir.getFileSystem().supportedFileAttributeViews().contains("posix");
        for (int tries = 0; ; tries++) {
            Path file = dir.resolve(new StringBuilder(prefix).append(process).append('-')
                    .append(Long.toString(System.nanoTime(), 36)).append('-').append(made++).append(".tmp")
                    .toString());
            try {
                return posix ? Files.createFile(file, PosixFilePermissions.asFileAttribute(permissions(false, false)))
                        : Files.createFile(file);
            } catch (FileAlreadyExistsException e) {
                if (tries == 99) {
                    throw e;
                }
            }
        }
    }

    /**
     * This process's id, from /proc/self on Linux (Java 8 has no
     * ProcessHandle, and java.lang.management costs more than the rest of the
     * loader); elsewhere a number of this JVM's.
     */
    private static String processId() {
        try {
            Path self = Paths.get("/proc/self");
            if (Files.isSymbolicLink(self)) {
                return Files.readSymbolicLink(self).toString();
            }
        } catch (IOException | RuntimeException e) {
            // no /proc here
        }
        return Integer.toHexString(System.identityHashCode(new Object()));
    }

    /**
     * rw------- (new files), rwx------ (folders, with execute) or rwxr-xr-x
     * (libraries, execute and others' read), without the EnumSet that
     * PosixFilePermissions.fromString makes.
     */
    private static Set<PosixFilePermission> permissions(boolean execute, boolean othersRead) {
        Set<PosixFilePermission> set = new HashSet<PosixFilePermission>();
        set.add(PosixFilePermission.OWNER_READ);
        set.add(PosixFilePermission.OWNER_WRITE);
        if (execute) {
            set.add(PosixFilePermission.OWNER_EXECUTE);
        }
        if (othersRead) {
            set.add(PosixFilePermission.GROUP_READ);
            set.add(PosixFilePermission.GROUP_EXECUTE);
            set.add(PosixFilePermission.OTHERS_READ);
            set.add(PosixFilePermission.OTHERS_EXECUTE);
        }
        return set;
    }

    /**
     * The parts, joined, as + joins them: the loader's JAR is compiled for
     * Java 8, where + is a StringBuilder too (compiled for Java 9 or later,
     * the first + that a JVM runs bootstraps invokedynamic string
     * concatenation, tens of ms).
     */
    private static String text(Object... parts) {
        StringBuilder text = new StringBuilder();
        for (Object part : parts) {
            text.append(part);
        }
        return text.toString();
    }

    private static final int[] K = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };

    /**
     * SHA-256 (FIPS 180-4) in plain Java: MessageDigest's first use starts the
     * security providers (tens of ms), for the few hundred bytes that name a
     * folder, and the libraries hashed once, when they are written.
     */
    static byte[] sha256(byte[] data) {
        int[] h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        // The message, a 1 bit, zeros, then its length in bits: whole 64-byte blocks.
        int whole = data.length / 64;
        int rest = data.length - whole * 64;
        byte[] tail = new byte[rest + 9 > 64 ? 128 : 64];
        System.arraycopy(data, whole * 64, tail, 0, rest);
        tail[rest] = (byte) 0x80;
        long bits = (long) data.length * 8;
        for (int i = 0; i < 8; i++) {
            tail[tail.length - 1 - i] = (byte) (bits >>> (8 * i));
        }
        int[] w = new int[64];
        for (int block = 0; block < whole; block++) {
            compress(h, w, data, block * 64);
        }
        for (int offset = 0; offset < tail.length; offset += 64) {
            compress(h, w, tail, offset);
        }
        byte[] out = new byte[32];
        for (int i = 0; i < 8; i++) {
            out[4 * i] = (byte) (h[i] >>> 24);
            out[4 * i + 1] = (byte) (h[i] >>> 16);
            out[4 * i + 2] = (byte) (h[i] >>> 8);
            out[4 * i + 3] = (byte) h[i];
        }
        return out;
    }

    private static void compress(int[] h, int[] w, byte[] b, int offset) {
        for (int i = 0; i < 16; i++) {
            int p = offset + 4 * i;
            w[i] = (b[p] & 0xff) << 24 | (b[p + 1] & 0xff) << 16 | (b[p + 2] & 0xff) << 8 | (b[p + 3] & 0xff);
        }
        for (int i = 16; i < 64; i++) {
            int s0 = Integer.rotateRight(w[i - 15], 7) ^ Integer.rotateRight(w[i - 15], 18) ^ (w[i - 15] >>> 3);
            int s1 = Integer.rotateRight(w[i - 2], 17) ^ Integer.rotateRight(w[i - 2], 19) ^ (w[i - 2] >>> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        int a = h[0], b1 = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], h1 = h[7];
        for (int i = 0; i < 64; i++) {
            int t1 = h1 + (Integer.rotateRight(e, 6) ^ Integer.rotateRight(e, 11) ^ Integer.rotateRight(e, 25))
                    + ((e & f) ^ (~e & g)) + K[i] + w[i];
            int t2 = (Integer.rotateRight(a, 2) ^ Integer.rotateRight(a, 13) ^ Integer.rotateRight(a, 22))
                    + ((a & b1) ^ (a & c) ^ (b1 & c));
            h1 = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b1;
            b1 = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b1;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += h1;
    }

    /** Lower-case hex digits. */
    static String hex(byte[] bytes) {
        StringBuilder hex = new StringBuilder(2 * bytes.length);
        for (byte b : bytes) {
            hex.append(Character.forDigit((b >> 4) & 0xF, 16)).append(Character.forDigit(b & 0xF, 16));
        }
        return hex.toString();
    }
}
