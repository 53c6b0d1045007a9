/**
 * SPDX-License-Identifier: Apache-2.0
 * zindle's natives loader, {@code korvane.zindle.natives.NativeLoader}: it
 * needs java.base alone. The natives JARs it reads are automatic modules
 * that nothing requires; the loader finds them on the class path, or on the
 * module path by their file.
 */
module korvane.zindle.natives.loader {
    exports korvane.zindle.natives;
}
