// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/**
 * IntRef's static initialiser loads a downstream module, as a class that
 * makes sure its native part is loaded does. The module's load hook runs on
 * the same thread, inside the core module's lookup of IntRef, and must find
 * every field ID set when its zindle_common_init returns.
 * Run with -Dzindle.test.IntRef.init=korvane.zindle.test.ReentrantLoadTest#loadDownstream.
 */
public class ReentrantLoadTest {
    private static volatile boolean downstreamLoaded;

    public static void loadDownstream() {
        CommonProbe.load("zindle-downstream-1");
        downstreamLoaded = true;
    }

    @Test
    void aModuleLoadedFromIntRefsInitialiserSeesEveryIdSet() {
        CommonProbe.load("zindle");
        assertTrue(downstreamLoaded);
        CommonProbe.load("zindle-jvmtest");
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
    }
}
