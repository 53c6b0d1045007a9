// SPDX-License-Identifier: Apache-2.0
/**
 * The application of the image: it requires the loader's module and the
 * managed library's; the natives module is linked in beside them, required
 * by nothing.
 */
module korvane.zindle.deploy {
    requires korvane.zindle.natives.loader;
    requires korvane.zindle.managed;
}
