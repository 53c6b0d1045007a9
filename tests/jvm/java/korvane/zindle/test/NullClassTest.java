// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * A null class handed to getFieldIdOfClassRef or getMethodIdOfClassRef never
 * reaches the JVM: without an exception pending the lookup raises a
 * NullPointerException naming the argument, with one pending (a failed
 * getGlobalClassRef's) that one stays. The JVM must not crash, and
 * -Xcheck:jni must stay silent.
 */
class NullClassTest {
    @BeforeAll
    static void load() {
        CommonProbe.load("zindle");
        CommonProbe.load("zindle-jvmtest");
    }

    @Test
    void aNullClassRaisesNullPointerExceptionNamingTheArgument() {
        assertEquals("getFieldIdOfClassRef: clazz is null",
                assertThrows(NullPointerException.class, () -> NullClassProbe.lookUp('F', false)).getMessage());
        assertEquals("getMethodIdOfClassRef: clazz is null",
                assertThrows(NullPointerException.class, () -> NullClassProbe.lookUp('M', false)).getMessage());
    }

    @Test
    void anExceptionAlreadyPendingStays() {
        for (char kind : new char[] {'F', 'M'}) {
            IllegalStateException e =
                    assertThrows(IllegalStateException.class, () -> NullClassProbe.lookUp(kind, true));
            assertEquals("raised before the lookup", e.getMessage());
        }
    }

    @Test
    void theMembersOfAClassNotFoundFailWithItsLookup() {
        ClassNotFoundException e = assertThrows(ClassNotFoundException.class, NullClassProbe::membersOfMissingClass);
        assertEquals("korvane/zindle/test/NoSuchHolder", e.getMessage());
        assertInstanceOf(NoClassDefFoundError.class, e.getCause());
    }
}
