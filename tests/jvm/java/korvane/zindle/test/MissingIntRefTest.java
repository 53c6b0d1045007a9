// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/** The class path lacks korvane.zindle.IntRef. */
class MissingIntRefTest {
    @Test
    void loadReportsTheMissingClassAndResolvesTheRest() {
        // Keeps the common library loaded when the JVM drops the failed core module.
        CommonProbe.load("zindle-jvmtest");
        ClassNotFoundException e = assertThrows(ClassNotFoundException.class, () -> CommonProbe.load("zindle"));
        assertEquals("korvane/zindle/IntRef", e.getMessage());
        assertEquals(CommonProbe.BYTE | CommonProbe.SHORT | CommonProbe.LONG, CommonProbe.resolvedFieldIds());
    }
}
