// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.testrunner;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * One test of each outcome, for the check that ScenarioRunner counts them as the platform does:
 * 5 tests, 3 passed, 1 skipped, 1 failed, and a failed run.
 */
class OutcomesFixture {
    private static int classSetUps;
    private int testSetUps;

    @BeforeAll
    static void once() {
        classSetUps++;
    }

    @BeforeEach
    void each() {
        testSetUps++;
    }

    @Test
    void passes() {
        assertEquals(1, classSetUps);
        assertEquals(1, testSetUps); // a new instance for each test
    }

    @Test
    void fails() {
        assertEquals("expected", "actual");
    }

    @Test
    void isSkipped() {
        assumeTrue(false, "not here");
    }

    static Stream<Arguments> sums() {
        return Stream.of(Arguments.of(1, 2, 3), Arguments.of(2, 2, 4));
    }

    @ParameterizedTest
    @MethodSource("sums")
    void adds(int a, int b, int sum) {
        assertEquals(sum, a + b);
    }
}
