// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import korvane.zindle.IntRef;
import korvane.zindle.NotDefinedException;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/**
 * Text that is a null pointer, in every helper that takes text: a null message gives the exception a
 * null message, as JNI's ThrowNew does; a null class, field or method name fails the lookup with the
 * helper's own exception. The JVM must not crash, and -Xcheck:jni must stay silent.
 */
class NullTextTest {
    @BeforeAll
    static void load() {
        CommonProbe.load("zindle");
        CommonProbe.load("zindle-jvmtest");
    }

    static byte[] utf8(String text) {
        return text.getBytes(UTF_8);
    }

    static <T extends Throwable> T thrown(Class<T> type, Executable call) {
        T e = assertThrows(type, call);
        assertEquals(type, e.getClass());
        assertNull(e.getCause());
        return e;
    }

    @Test
    void aNullMessageGivesTheExceptionANullMessage() {
        assertNull(thrown(NotDefinedException.class, () -> TextProbe.raise('D', null, null, null)).getMessage());
        assertNull(thrown(NullPointerException.class, () -> TextProbe.raise('P', null, null, null)).getMessage());
        assertNull(thrown(ArrayIndexOutOfBoundsException.class,
                () -> TextProbe.raise('A', null, null, null)).getMessage());
        assertNull(thrown(ClassNotFoundException.class, () -> TextProbe.raise('C', null, null, null)).getMessage());
        assertNull(thrown(IllegalStateException.class,
                () -> TextProbe.raise('N', utf8("java/lang/IllegalStateException"), null, null)).getMessage());
    }

    @Test
    void nullNamesInAMessageShowAsNull() {
        assertEquals("Get FieldID of ((null)) (null).(null)",
                thrown(NoSuchFieldException.class, () -> TextProbe.raise('F', null, null, null)).getMessage());
        assertEquals("Get MethodID of ((null)) (null).(null)",
                thrown(NoSuchMethodException.class, () -> TextProbe.raise('M', null, null, null)).getMessage());
        assertEquals("throwException: the class name is null", thrown(IllegalArgumentException.class,
                () -> TextProbe.raise('X', null, utf8("lost"), null)).getMessage());
    }

    @Test
    void aNullNameFailsTheLookup() {
        assertNull(thrown(ClassNotFoundException.class, () -> TextProbe.globalClassRef(null)).getMessage());
        assertNull(thrown(ClassNotFoundException.class,
                () -> TextProbe.fieldId(null, utf8("value"), utf8("I"))).getMessage());
        assertEquals("Get FieldID of (I) korvane/zindle/IntRef.(null)", thrown(NoSuchFieldException.class,
                () -> TextProbe.fieldId(utf8("korvane/zindle/IntRef"), null, utf8("I"))).getMessage());
        assertEquals("Get FieldID of ((null)) korvane/zindle/IntRef.value", thrown(NoSuchFieldException.class,
                () -> TextProbe.fieldId(utf8("korvane/zindle/IntRef"), utf8("value"), null)).getMessage());
        assertEquals("Get MethodID of (()V) as/Named.(null)", thrown(NoSuchMethodException.class,
                () -> TextProbe.methodId(IntRef.class, null, utf8("()V"))).getMessage());
        assertEquals("Get MethodID of ((null)) as/Named.<init>", thrown(NoSuchMethodException.class,
                () -> TextProbe.methodId(IntRef.class, utf8("<init>"), null)).getMessage());
        // The helpers go on working after each of them.
        assertTrue(TextProbe.fieldId(utf8("korvane/zindle/IntRef"), utf8("value"), utf8("I")));
        assertTrue(TextProbe.methodId(IntRef.class, utf8("<init>"), utf8("()V")));
    }
}
