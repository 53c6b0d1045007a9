// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.testrunner;

import java.io.File;
import java.lang.annotation.Annotation;
import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashSet;
import java.util.Iterator;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.opentest4j.TestAbortedException;

/**
 * Runs one JUnit 5 test class without the JUnit platform, for JVMs that interpret every bytecode
 * under emulation: there the platform's own start-up and discovery take most of a scenario's time.
 *
 * <p>It runs what the scenarios use, as the platform runs it: {@code @BeforeAll} and {@code @AfterAll}
 * once, a new instance for each {@code @Test} and each case of a {@code @ParameterizedTest} with a
 * {@code @MethodSource} of the same class, {@code @BeforeEach} and {@code @AfterEach} around each, a
 * failed assumption as a skipped test. Any other JUnit annotation on the class or a method stops the
 * run, so that nothing is silently left out. The class path is loaded by a loader of its own, whose
 * parent is the system loader and which becomes the thread's context loader, as the console launcher
 * does it: the classes under test are not the system loader's.
 *
 * <p>Usage: {@code ScenarioRunner CLASS_PATH TEST_CLASS}. Exits 0 when at least one test ran and none
 * failed, 1 otherwise.
 */
public final class ScenarioRunner {
    private static final Set<Class<? extends Annotation>> KNOWN = new HashSet<>(Arrays.asList(Test.class,
            ParameterizedTest.class, MethodSource.class, BeforeAll.class, AfterAll.class, BeforeEach.class,
            AfterEach.class));

    private final Class<?> type;
    private final List<Method> beforeEach;
    private final List<Method> afterEach;
    private int passed;
    private int skipped;
    private int failed;

    private ScenarioRunner(Class<?> type) {
        this.type = type;
        this.beforeEach = annotated(type, BeforeEach.class);
        this.afterEach = annotated(type, AfterEach.class);
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.err.println("usage: ScenarioRunner CLASS_PATH TEST_CLASS");
            System.exit(2);
        }
        List<URL> urls = new ArrayList<>();
        for (String entry : args[0].split(File.pathSeparator)) urls.add(new File(entry).toURI().toURL());
        ClassLoader loader = new URLClassLoader(urls.toArray(new URL[0]), ClassLoader.getSystemClassLoader());
        Thread.currentThread().setContextClassLoader(loader);
        ScenarioRunner runner = new ScenarioRunner(Class.forName(args[1], false, loader));
        runner.refuseUnknownAnnotations();
        runner.runClass();
        System.out.printf("%s: %d tests, %d passed, %d skipped, %d failed%n", args[1],
                runner.passed + runner.skipped + runner.failed, runner.passed, runner.skipped, runner.failed);
        System.exit(runner.failed == 0 && runner.passed + runner.skipped > 0 ? 0 : 1);
    }

    private void refuseUnknownAnnotations() {
        List<Annotation> found = new ArrayList<>(Arrays.asList(type.getDeclaredAnnotations()));
        for (Method m : type.getDeclaredMethods()) found.addAll(Arrays.asList(m.getDeclaredAnnotations()));
        for (Annotation a : found) {
            if (a.annotationType().getName().startsWith("org.junit.") && !KNOWN.contains(a.annotationType())) {
                throw new IllegalStateException("ScenarioRunner does not run " + a + " of " + type.getName()
                        + ": run this class with the JUnit console launcher");
            }
        }
    }

    private void runClass() {
        Throwable setUp = invokeAll(annotated(type, BeforeAll.class), null);
        if (setUp != null) {
            report("@BeforeAll", setUp);
        } else {
            for (Method test : tests()) {
                if (test.isAnnotationPresent(Test.class)) {
                    runTest(test.getName() + "()", test, new Object[0]);
                } else {
                    runParameterized(test);
                }
            }
        }
        Throwable tearDown = invokeAll(annotated(type, AfterAll.class), null);
        if (tearDown != null) report("@AfterAll", tearDown);
    }

    /** The class's tests, by name: the platform's order is its own, and the scenarios don't rely on one. */
    private List<Method> tests() {
        List<Method> tests = new ArrayList<>();
        for (Method m : type.getDeclaredMethods()) {
            if (m.isAnnotationPresent(Test.class) || m.isAnnotationPresent(ParameterizedTest.class)) tests.add(m);
        }
        tests.sort(Comparator.comparing(Method::getName));
        return tests;
    }

    private void runParameterized(Method test) {
        MethodSource source = test.getAnnotation(MethodSource.class);
        if (source == null || source.value().length == 0) {
            report(test.getName(), new IllegalStateException("a @ParameterizedTest needs a named @MethodSource"));
            return;
        }
        for (String factoryName : source.value()) {
            Iterator<?> cases;
            try {
                Method factory = type.getDeclaredMethod(factoryName);
                factory.setAccessible(true);
                cases = iterate(factory.invoke(null));
            } catch (ReflectiveOperationException | RuntimeException e) {
                report(test.getName() + " from " + factoryName, cause(e));
                continue;
            }
            for (int i = 1; cases.hasNext(); i++) {
                Object next = cases.next();
                Object[] args = next instanceof Arguments ? ((Arguments) next).get() : new Object[] {next};
                runTest(test.getName() + "[" + i + "]", test, args);
            }
        }
    }

    private static Iterator<?> iterate(Object cases) {
        if (cases instanceof Stream) return ((Stream<?>) cases).iterator();
        if (cases instanceof Iterable) return ((Iterable<?>) cases).iterator();
        if (cases instanceof Object[]) return Arrays.asList((Object[]) cases).iterator();
        throw new IllegalStateException("a @MethodSource gives a Stream, an Iterable or an array, not " + cases);
    }

    private void runTest(String name, Method test, Object[] args) {
        Object instance;
        try {
            Constructor<?> constructor = type.getDeclaredConstructor();
            constructor.setAccessible(true);
            instance = constructor.newInstance();
        } catch (ReflectiveOperationException | RuntimeException e) {
            report(name, cause(e));
            return;
        }
        Throwable outcome = invokeAll(beforeEach, instance);
        if (outcome == null) outcome = invoke(test, instance, args);
        Throwable after = invokeAll(afterEach, instance);
        if (outcome == null) outcome = after;
        report(name, outcome);
    }

    private void report(String name, Throwable outcome) {
        if (outcome == null) {
            passed++;
            System.out.println("  passed  " + name);
        } else if (outcome instanceof TestAbortedException) {
            skipped++;
            System.out.println("  skipped " + name + ": " + outcome.getMessage());
        } else {
            failed++;
            System.out.println("  FAILED  " + name);
            outcome.printStackTrace(System.out);
        }
    }

    private static List<Method> annotated(Class<?> type, Class<? extends Annotation> annotation) {
        List<Method> found = new ArrayList<>();
        for (Method m : type.getDeclaredMethods()) {
            if (m.isAnnotationPresent(annotation)) found.add(m);
        }
        return found;
    }

    /** Runs each method in turn, stopping at the first that throws; returns what it threw. */
    private static Throwable invokeAll(List<Method> methods, Object instance) {
        for (Method m : methods) {
            Throwable thrown = invoke(m, Modifier.isStatic(m.getModifiers()) ? null : instance, new Object[0]);
            if (thrown != null) return thrown;
        }
        return null;
    }

    private static Throwable invoke(Method m, Object instance, Object[] args) {
        try {
            m.setAccessible(true);
            m.invoke(instance, args);
            return null;
        } catch (ReflectiveOperationException | RuntimeException e) {
            return cause(e);
        }
    }

    private static Throwable cause(Throwable e) {
        return e instanceof InvocationTargetException ? e.getCause() : e;
    }
}
