// SPDX-License-Identifier: Apache-2.0
import java.nio.file.Path;
import korvane.zindle.natives.NativeLoader;

/**
 * What the reference loader makes of the JVM that runs this, one line each:
 * "jvm: ..." (os.arch, sun.arch.abi, the VM), "classifier: NAME" or
 * "classifier refused: MESSAGE", "load: ..." for NativeLoader.load(), and
 * "load from DIR: ..." for load() with the folder of the first argument as
 * korvane.zindle.natives.loadFrom.
 */
public final class LoaderProbe {
    private LoaderProbe() {}

    public static void main(String[] args) {
        System.out.println("jvm: os.arch=" + System.getProperty("os.arch") + " sun.arch.abi="
                + System.getProperty("sun.arch.abi", "") + " " + System.getProperty("java.vm.name") + " "
                + System.getProperty("java.vm.version"));
        try {
            System.out.println("classifier: " + NativeLoader.classifier());
        } catch (UnsatisfiedLinkError e) {
            System.out.println("classifier refused: " + e.getMessage());
        }
        System.out.println("load: " + load());
        System.setProperty(NativeLoader.LOAD_FROM, args[0]);
        System.out.println("load from " + args[0] + ": " + load());
    }

    private static String load() {
        try {
            Path folder = NativeLoader.load();
            return "loaded from " + folder;
        } catch (UnsatisfiedLinkError e) {
            return "refused: " + e.getMessage();
        }
    }
}
