// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;

/**
 * The first module to load the common library defines global functions named
 * like its helpers (getFieldId, throw_ClassNotFoundException, ...). The
 * library's own calls must still reach its own helpers: the module's load
 * hook sees every field ID set, and failed lookups still raise.
 */
class StrangerFunctionsTest {
    @Test
    void theLibrarysOwnCallsAreNotCaptured() {
        CommonProbe.load("zindle-stranger");
        CommonProbe.load("zindle-jvmtest");
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
        ClassNotFoundException missing = assertThrows(ClassNotFoundException.class,
                () -> CommonProbe.globalClassRef("no/such/Thing"));
        assertEquals("no/such/Thing", missing.getMessage());
        assertThrows(NoSuchFieldException.class, () -> CommonProbe.fieldId("korvane/zindle/IntRef", "value", "J"));
        assertThrows(NullPointerException.class, () -> CommonProbe.raise("P", "still ours", "", ""));
    }
}
