// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * Downstream modules load on threads of their own while the core module's
 * lookup of IntRef is held up by a slow static initialiser. JDK 25 runs their
 * load hooks at the same time as the core module's (JDK 17 runs them one
 * after another). Each hook checks the four field IDs the moment its own
 * zindle_common_init returns (System.load throws if one is null), and uses one.
 * Run with -Dzindle.test.IntRef.init=korvane.zindle.test.ConcurrentLoadTest#slowInitialiser.
 */
public class ConcurrentLoadTest {
    private static final CountDownLatch initialiserStarted = new CountDownLatch(1);

    public static void slowInitialiser() throws InterruptedException {
        initialiserStarted.countDown();
        Thread.sleep(1500);
    }

    @Test
    void everyModuleSeesEveryIdSetWhenItsInitialisationReturns() throws Exception {
        List<Throwable> failures = new ArrayList<>();
        List<Thread> threads = new ArrayList<>();
        for (int n = 1; n <= 4; n++) {
            String module = "zindle-downstream-" + n;
            Thread thread = new Thread(() -> {
                try {
                    assertTrue(initialiserStarted.await(60, TimeUnit.SECONDS), "IntRef's initialiser never ran");
                    CommonProbe.load(module);
                } catch (Throwable t) {
                    synchronized (failures) {
                        failures.add(new AssertionError(module, t));
                    }
                }
            }, module);
            thread.start();
            threads.add(thread);
        }
        CommonProbe.load("zindle");
        for (Thread thread : threads) thread.join();
        for (Throwable failure : failures) failure.printStackTrace(System.out);
        assertEquals(Collections.emptyList(), failures);

        CommonProbe.load("zindle-jvmtest");
        assertEquals(CommonProbe.ALL, CommonProbe.resolvedFieldIds());
    }
}
