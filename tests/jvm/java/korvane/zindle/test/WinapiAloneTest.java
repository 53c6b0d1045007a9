// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import korvane.zindle.winapi.Winerror;
import korvane.zindle.winapi.Winnt;
import org.junit.jupiter.api.Test;

/** The Windows API module loaded without the core module. */
class WinapiAloneTest {
    @Test
    void loadsWithoutInitialisingTheCommonLibrary() {
        CommonProbe.load("zindle-winapi");
        CommonProbe.load("zindle-jvmtest");
        assertEquals(0, CommonProbe.resolvedFieldIds());
        assertFalse(Winnt.HAVE_WINNT_H());
        assertFalse(Winerror.HAVE_WINERR_H());
    }
}
