// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;

import korvane.zindle.IntRef;
import korvane.zindle.LongRef;
import org.junit.jupiter.api.Test;

/**
 * The first module to load the common library (its dependency) defines
 * globals of the same names as the library's four field IDs. The core
 * module's initialisation must still set the library's own IDs, which every
 * module loaded later reads, and leave the namesake's alone.
 */
class NamesakeDataTest {
    /** Which of the namesake module's four hold a value, as CommonProbe.resolvedFieldIds. */
    static native int namesakeIds();

    @Test
    void theLibrarysOwnIdsAreSetAndTheNamesakesLeftAlone() {
        CommonProbe.load("zindle-namesake");
        CommonProbe.load("zindle");
        CommonProbe.load("zindle-jvmtest");
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
        assertEquals(0, namesakeIds());
        IntRef intRef = new IntRef();
        intRef.value = 7;
        assertEquals(7, CommonProbe.readInt(intRef));
        LongRef longRef = new LongRef();
        CommonProbe.writeLong(longRef, -1L << 40);
        assertEquals(-1L << 40, longRef.value);
    }
}
