// SPDX-License-Identifier: Apache-2.0
/**
 * The managed library as a named module (jlink takes no automatic module):
 * its classes as they are, with this descriptor beside them.
 */
module korvane.zindle.managed {
    exports korvane.zindle;
    exports korvane.zindle.winapi;
}
