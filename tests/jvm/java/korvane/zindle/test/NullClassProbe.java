// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

/** Natives of the test library that hand the member lookups a null class. */
final class NullClassProbe {
    private NullClassProbe() {}

    /** kind 'F': getFieldIdOfClassRef, 'M': getMethodIdOfClassRef; pending: an exception is pending first. */
    static native boolean lookUp(char kind, boolean pending);

    /** getGlobalClassRef of a class that is not there, then both member lookups on its null result. */
    static native void membersOfMissingClass();
}
