// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import java.net.URLClassLoader;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;

/**
 * A child-first class loader over the tests and the complete fixtures whose
 * parent is the natives' owner: of the six managed classes the owner's
 * natives are filled from, it takes those not named from the owner's loader
 * and defines the named ones itself; every other class of korvane.zindle
 * (OpaqueMemory, the tests, ModuleLoader) it defines itself, so that a
 * module it loads is its own and its OpaqueMemory is bound to none of the
 * owner's libraries.
 */
final class SplitLoader extends URLClassLoader {
    static final Set<String> MANAGED = new HashSet<>(Arrays.asList("NativeErrorException", "NotDefinedException",
            "ByteRef", "ShortRef", "IntRef", "LongRef"));

    private final Set<String> defines;

    /** defines: simple names of the managed classes that this loader defines itself. */
    SplitLoader(URLClassLoader owner, Set<String> defines) {
        super(owner.getURLs(), owner);
        this.defines = defines;
    }

    private boolean ownClass(String name) {
        if (!name.startsWith("korvane.zindle.")) return false;
        String simple = name.substring("korvane.zindle.".length());
        return !MANAGED.contains(simple) || defines.contains(simple);
    }

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
        if (!ownClass(name)) return super.loadClass(name, resolve);
        synchronized (getClassLoadingLock(name)) {
            Class<?> loaded = findLoadedClass(name);
            if (loaded == null) loaded = findClass(name);
            if (resolve) resolveClass(loaded);
            return loaded;
        }
    }
}
