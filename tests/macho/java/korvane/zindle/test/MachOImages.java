// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.List;

/**
 * The Java half of the Mach-O loader (macho_loader.c, whose Linux library
 * -Dzindle.test.macho.loader names): what System.load does for a dylib.
 * The dylib and what it needs are mapped, its _JNI_OnLoad runs (an exception
 * it leaves pending is thrown from here), and every _Java_* function it or
 * its dylibs export is registered as the native method its JNI name names,
 * in a class of this class's loader; a name that matches no native method
 * stays unused, as it would in the JVM. One class loader only: the Linux
 * library can be loaded into one.
 */
public final class MachOImages {
    private MachOImages() {}

    static {
        System.load(System.getProperty("zindle.test.macho.loader"));
    }

    /** Not serialised: the load hooks of two dylibs may run at once, as JDK 25 runs them. */
    public static void load(String path) {
        long image = map(path);
        onLoad(image);
        for (String symbol : javaExports(image)) {
            register(symbol, image);
        }
    }

    /**
     * Loads each dylib of ARGS' pairs after the first (a dylib, then a text
     * its refusal must hold), adding to FAILURES each that loaded or was
     * refused otherwise.
     */
    static void expectRefusals(String[] args, List<String> failures) {
        for (int i = 1; i + 1 < args.length; i += 2) {
            String message;
            try {
                load(args[i]);
                message = "loaded";
            } catch (UnsatisfiedLinkError e) {
                message = e.getMessage();
            }
            if (!message.contains(args[i + 1])) {
                failures.add(args[i] + ": expected a refusal with \"" + args[i + 1] + "\", got: " + message);
            }
        }
    }

    private static void register(String symbol, long image) {
        // Java_<class>_<method>[__<arguments>]: the class is what precedes the short name's last separator,
        // a '_' that starts no escape (_0xxxx, _1, _2, _3).
        int arguments = symbol.indexOf("__");
        String shortName = arguments < 0 ? symbol : symbol.substring(0, arguments);
        int last = -1;
        for (int i = "Java_".length(); i < shortName.length() - 1; i++) {
            if (shortName.charAt(i) == '_' && "0123".indexOf(shortName.charAt(i + 1)) < 0) last = i;
        }
        if (last < 0) return;
        String className = unmangle(shortName.substring("Java_".length(), last));
        Class<?> owner;
        try {
            owner = Class.forName(className, false, MachOImages.class.getClassLoader());
        } catch (ClassNotFoundException | NoClassDefFoundError e) {
            return; // a class this class path lacks: nothing calls its natives
        }
        for (Method method : owner.getDeclaredMethods()) {
            if (!Modifier.isNative(method.getModifiers())) continue;
            String descriptor = descriptor(method);
            String mangledShort = "Java_" + mangle(owner.getName()) + "_" + mangle(method.getName());
            String mangledLong = mangledShort + "__" + mangle(descriptor.substring(1, descriptor.indexOf(')')));
            if (symbol.equals(mangledShort) || symbol.equals(mangledLong)) {
                register(owner, method.getName(), descriptor, image, symbol);
            }
        }
    }

    /** A class name from its JNI spelling: '_' separates, _1 is '_', _0xxxx a UTF-16 unit. */
    static String unmangle(String mangled) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < mangled.length(); i++) {
            char c = mangled.charAt(i);
            if (c != '_' || i + 1 == mangled.length()) {
                out.append(c);
            } else if (mangled.charAt(i + 1) == '1') {
                out.append('_');
                i++;
            } else if (mangled.charAt(i + 1) == '0' && i + 6 <= mangled.length()) {
                out.append((char) Integer.parseInt(mangled.substring(i + 2, i + 6), 16));
                i += 5;
            } else {
                out.append('.');
            }
        }
        return out.toString();
    }

    /** A name as JNI spells it in a function name. */
    static String mangle(String name) {
        StringBuilder out = new StringBuilder();
        for (char c : name.toCharArray()) {
            if (c == '.' || c == '/') out.append('_');
            else if (c == '_') out.append("_1");
            else if (c == ';') out.append("_2");
            else if (c == '[') out.append("_3");
            else if (c < 128 && Character.isLetterOrDigit(c)) out.append(c);
            else out.append(String.format("_0%04x", (int) c));
        }
        return out.toString();
    }

    static String descriptor(Method method) {
        StringBuilder out = new StringBuilder("(");
        for (Class<?> type : method.getParameterTypes()) out.append(descriptor(type));
        return out.append(')').append(descriptor(method.getReturnType())).toString();
    }

    static String descriptor(Class<?> type) {
        if (type.isArray()) return type.getName().replace('.', '/');
        if (!type.isPrimitive()) return "L" + type.getName().replace('.', '/') + ";";
        if (type == void.class) return "V";
        if (type == boolean.class) return "Z";
        if (type == byte.class) return "B";
        if (type == char.class) return "C";
        if (type == short.class) return "S";
        if (type == int.class) return "I";
        if (type == long.class) return "J";
        if (type == float.class) return "F";
        return "D";
    }

    private static native long map(String path);

    private static native void onLoad(long image);

    private static native String[] javaExports(long image);

    private static native void register(Class<?> owner, String method, String signature, long image, String symbol);
}
