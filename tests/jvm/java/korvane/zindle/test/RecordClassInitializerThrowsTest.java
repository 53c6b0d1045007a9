// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/**
 * NativeErrorException, the first class an owner is recorded by, exists but
 * its static initialiser throws while the core module's load records the
 * owner. That is the load's first failure: ClassNotFoundException naming the
 * class, as for a missing class, with the JVM's ExceptionInInitializerError
 * as the cause, and in it the very exception the initialiser threw. The
 * other entries are resolved all the same.
 * Run with -Dzindle.test.NativeErrorException.init=korvane.zindle.test.RecordClassInitializerThrowsTest#refuse.
 */
public class RecordClassInitializerThrowsTest {
    static IllegalStateException thrown;

    public static void refuse() {
        thrown = new IllegalStateException("NativeErrorException refuses to initialise");
        throw thrown;
    }

    @Test
    void theInitialisersFailureIsTheCause() {
        ClassNotFoundException e = assertThrows(ClassNotFoundException.class, () -> CommonProbe.load("zindle"));
        assertEquals("korvane/zindle/NativeErrorException", e.getMessage());
        ExceptionInInitializerError cause = assertInstanceOf(ExceptionInInitializerError.class, e.getCause());
        assertSame(thrown, cause.getCause());
        CommonProbe.load("zindle-jvmtest");
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
    }
}
