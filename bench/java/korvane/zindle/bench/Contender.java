// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

/** A named way of doing a group's operation. */
final class Contender {
    final String name;
    final Body body;

    Contender(String name, Body body) {
        this.name = name;
        this.body = body;
    }
}
