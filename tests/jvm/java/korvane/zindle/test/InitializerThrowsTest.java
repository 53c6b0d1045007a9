// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/**
 * IntRef exists but its static initialiser throws: the load reports the class
 * as ClassNotFoundException, as for a missing class, and carries the JVM's own
 * error (ExceptionInInitializerError, with the initialiser's exception in it)
 * as the cause.
 * Run with -Dzindle.test.IntRef.init=korvane.zindle.test.InitializerThrowsTest#refuse.
 */
public class InitializerThrowsTest {
    public static void refuse() {
        throw new IllegalStateException("IntRef refuses to initialise");
    }

    @Test
    void theInitialisersFailureIsTheCause() {
        ClassNotFoundException e = assertThrows(ClassNotFoundException.class, () -> CommonProbe.load("zindle"));
        assertEquals("korvane/zindle/IntRef", e.getMessage());
        ExceptionInInitializerError cause = assertInstanceOf(ExceptionInInitializerError.class, e.getCause());
        assertEquals("IntRef refuses to initialise", cause.getCause().getMessage());
        CommonProbe.load("zindle-jvmtest");
        assertEquals(CommonProbe.BYTE | CommonProbe.SHORT | CommonProbe.LONG, CommonProbe.resolvedFieldIds());
    }
}
