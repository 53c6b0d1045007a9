// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;

import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A first class loader with a complete class path loads the core module and
 * owns the natives. Then child-first loaders, each taking some of the managed
 * classes from the owner's loader and defining the others itself, load their
 * own copies of the core module: each is refused with the clear exception,
 * naming the first managed class it defines itself, however the classes are
 * split (one that takes NativeErrorException, the class the owner is
 * recorded by, from the owner included). Its natives stay unlinked, and the
 * owner's natives go on throwing the owner's exceptions and reading and
 * writing the owner's objects.
 */
class SplitSecondLoaderTest {
    static URLClassLoader owner;

    @BeforeAll
    static void loadTheOwner() throws Exception {
        owner = ClassLoaders.firstLoaderServing();
    }

    private static Set<String> names(String... names) {
        return new HashSet<>(Arrays.asList(names));
    }

    /** The managed classes the second loader defines itself; the first of them is the one refused. */
    static Stream<Arguments> splits() {
        return Stream.of(
                Arguments.of("NotDefinedException", names("NotDefinedException", "IntRef")),
                Arguments.of("NotDefinedException", names("NotDefinedException")),
                Arguments.of("IntRef", names("IntRef")),
                Arguments.of("LongRef", names("LongRef")),
                Arguments.of("ByteRef", names("ByteRef", "ShortRef", "IntRef", "LongRef")),
                Arguments.of("NotDefinedException",
                        names("NotDefinedException", "ByteRef", "ShortRef", "IntRef", "LongRef")),
                Arguments.of("NativeErrorException", names("NativeErrorException")),
                Arguments.of("NativeErrorException", names("NativeErrorException", "LongRef")));
    }

    @ParameterizedTest
    @MethodSource("splits")
    void aLoaderThatDefinesAnyManagedClassItselfIsRefused(String refusedClass, Set<String> defines)
            throws Exception {
        Path copy = ClassLoaders.copyOfTheLibraries("split");
        try (SplitLoader split = new SplitLoader(owner, defines)) {
            for (String name : SplitLoader.MANAGED) {
                Class<?> own = split.loadClass("korvane.zindle." + name);
                Class<?> owners = owner.loadClass("korvane.zindle." + name);
                if (defines.contains(name)) {
                    assertNotSame(owners, own, name);
                } else {
                    assertSame(owners, own, name);
                }
            }
            ClassLoaders.assertRefused(ClassLoaders.load(split, copy.resolve(TestPlatform.fileName("zindle")).toString()),
                    "korvane/zindle/" + refusedClass + " is not theirs)");
            ClassLoaders.assertNativesUnlinked(split);
        }
        ClassLoaders.assertNativesServe(owner);
        Object intRef = owner.loadClass("korvane.zindle.IntRef").getConstructor().newInstance();
        intRef.getClass().getField("value").setInt(intRef, 111);
        assertEquals(111, ClassLoaders.call(owner, "korvane.zindle.test.CommonProbe", "readInt",
                new Class<?>[] {Object.class}, intRef));
    }
}
