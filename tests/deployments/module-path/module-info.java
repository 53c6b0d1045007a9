// SPDX-License-Identifier: Apache-2.0
/**
 * The application as a named module: it requires the loader's module and
 * the managed library (an automatic module, named by its file); nothing
 * requires the natives module.
 */
module korvane.zindle.deploy {
    requires korvane.zindle.natives.loader;
    requires zindle.managed;
}
