package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * The core module's load fails three times, each time through a class loader
 * of its own whose class path lacks IntRef; the JVM unloads the module after
 * each failure. The common library stays loaded and keeps what it resolved:
 * the next load reuses it instead of making every global reference again, so
 * the failed loaders' classes are held at most once (by the first loader),
 * and a final load on the complete class path sets every field ID.
 */
class FailedLoadsTest {
    @Test
    void failedLoadsAreHeldOnceAndALaterLoadCompletes() throws Exception {
        Path tests = Path.of(ModuleLoader.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        URL[] classPath = {tests.resolveSibling("without-IntRef").toUri().toURL(), tests.toUri().toURL()};
        List<WeakReference<ClassLoader>> loaders = new ArrayList<>();
        for (int attempt = 0; attempt < 3; attempt++) {
            loaders.add(new WeakReference<>(failToLoadThrough(classPath)));
        }

        CommonProbe.load("zindle");
        CommonProbe.load("zindle-jvmtest");
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());

        int held = loaders.size();
        for (int round = 0; round < 20 && held > 1; round++) {
            System.gc();
            Thread.sleep(50);
            held = (int) loaders.stream().filter(loader -> loader.get() != null).count();
        }
        assertTrue(held <= 1, held + " of the failed loaders are still held");
    }

    private static ClassLoader failToLoadThrough(URL[] classPath) throws Exception {
        URLClassLoader loader = new URLClassLoader(classPath, ClassLoader.getPlatformClassLoader());
        Class<?> moduleLoader = loader.loadClass(ModuleLoader.class.getName());
        InvocationTargetException failed = assertThrows(InvocationTargetException.class,
                () -> moduleLoader.getMethod("load", String.class).invoke(null, CommonProbe.path("zindle")));
        ClassNotFoundException missing = assertInstanceOf(ClassNotFoundException.class, failed.getCause());
        assertEquals("korvane/zindle/IntRef", missing.getMessage());
        loader.close();
        return loader;
    }
}
