// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

/**
 * Loads a module on behalf of the class loader that defined this class: the
 * module's load hook then finds classes through that loader. The tests
 * define it in class loaders of their own.
 */
public final class ModuleLoader {
    private ModuleLoader() {}

    public static void load(String path) {
        TestPlatform.load(path);
    }
}
