// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import korvane.zindle.OpaqueMemory;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The class path lacks korvane.zindle.NativeErrorException. */
class MissingNativeErrorExceptionTest {
    private static ClassNotFoundException loadFailure;

    @BeforeAll
    static void load() {
        CommonProbe.load("zindle-jvmtest");
        loadFailure = assertThrows(ClassNotFoundException.class, () -> CommonProbe.load("zindle"));
    }

    @Test
    void loadReportsTheMissingClassAndResolvesTheRest() {
        assertEquals("korvane/zindle/NativeErrorException", loadFailure.getMessage());
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
        assertThrows(NullPointerException.class, () -> CommonProbe.raise("P", "still cached", "", ""));
    }

    @Test
    void failedAllocationLeavesTheLookupErrorInstead() {
        assertThrows(NoClassDefFoundError.class, () -> OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE));
    }
}
