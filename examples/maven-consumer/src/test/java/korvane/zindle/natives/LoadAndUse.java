// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.natives;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;

/**
 * A program that starts the natives as an application would: loads them with
 * NativeLoader, allocates, fills and frees memory, and sees a failed calloc
 * raise NativeErrorException. Exit 0 when all went well, 3 with the loader's
 * message on stderr when it refused, 1 otherwise.
 *
 * <p>With -Dzindle.test.ready=FILE and -Dzindle.test.go=FILE it creates the
 * first and waits for the second before loading, so that several JVMs extract
 * at the same moment. With -Dzindle.test.maps=true it ends with a "mapped:
 * FILE" line for each mapping of a zindle library (Linux).
 */
public final class LoadAndUse {
    private LoadAndUse() {}

    public static void main(String[] args) throws Exception {
        String ready = System.getProperty("zindle.test.ready");
        String go = System.getProperty("zindle.test.go");
        if (ready != null && go != null) {
            Files.createFile(Paths.get(ready));
            while (!Files.exists(Paths.get(go))) {
                Thread.sleep(1);
            }
        }
        Path folder;
        try {
            folder = NativeLoader.load();
        } catch (UnsatisfiedLinkError e) {
            System.err.println(e.getMessage());
            if (e.getCause() != null) {
                System.err.println("cause: " + e.getCause());
            }
            System.exit(3);
            return;
        }
        long block = OpaqueMemory.malloc(64);
        if (block == 0 || OpaqueMemory.memset(block, 0x5A, 64) != block) {
            System.err.println("malloc or memset failed");
            System.exit(1);
        }
        OpaqueMemory.free(block);
        try {
            OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE);
            System.err.println("an impossible calloc raised nothing");
            System.exit(1);
        } catch (NativeErrorException e) {
            if (e.getErrorNumber() != OpaqueMemory.ENOMEM()) {
                System.err.println("calloc raised error number " + e.getErrorNumber());
                System.exit(1);
            }
        }
        System.out.println("loaded from " + folder);
        if (Boolean.getBoolean("zindle.test.maps")) {
            // What the process has mapped: a file replaced after its load shows as "(deleted)".
            for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
                if (line.contains("/libzindle")) {
                    System.out.println("mapped: " + line.substring(line.indexOf('/')));
                }
            }
        }
    }
}
