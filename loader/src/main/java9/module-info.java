/**
 * SPDX-License-Identifier: Apache-2.0
 * zindle's natives loader, {@code korvane.zindle.natives.NativeLoader}: it
 * needs java.base alone. The natives JARs it reads are modules of no
 * package that nothing requires; the loader finds them on the class path,
 * through its class loader when resolved, on the module path by their file,
 * or in the run-time image (jlink) by their module's name.
 */
module korvane.zindle.natives.loader {
    exports korvane.zindle.natives;
}
