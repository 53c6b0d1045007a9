// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.test;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.util.stream.Stream;
import korvane.zindle.NotDefinedException;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Text in C strings reaches Java as the characters it holds: standard UTF-8, modified UTF-8, and bytes
 * that are neither, through every throw helper and in lookups of names outside the Basic Multilingual
 * Plane. The oracle for standard UTF-8 and malformed bytes is Java's own decoder; -Xcheck:jni must stay
 * silent throughout.
 */
class TextTest {
    @BeforeAll
    static void load() {
        CommonProbe.load("zindle");
        CommonProbe.load("zindle-jvmtest");
    }

    static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; i++) out[i] = (byte) values[i];
        return out;
    }

    static byte[] concat(byte[]... parts) {
        int length = 0;
        for (byte[] part : parts) length += part.length;
        byte[] out = new byte[length];
        int at = 0;
        for (byte[] part : parts) {
            System.arraycopy(part, 0, out, at, part.length);
            at += part.length;
        }
        return out;
    }

    static byte[] utf8(String text) {
        return text.getBytes(UTF_8);
    }

    /** Text as the caller's bytes and the Java string it must arrive as. */
    static Stream<Arguments> texts() {
        Stream<byte[]> decodedByJava = Stream.of(
                utf8("plain ASCII"),
                utf8("caf\u00e9 \u20ac \uffff"),
                utf8("caf\u00e9-\uD83D\uDE00 txt"),  // no point: FindClass warns of one
                utf8("\uD835\uDD18 \uDBFF\uDFFF \uD800\uDC00"),
                bytes('c', 'a', 'f', 0xE9),                      // Latin-1
                bytes('c', 'a', 'f', 0xE9, 's'),
                bytes('a', 0x80, 'b', 0xBF),                     // stray continuations
                bytes('a', 0xC3),                                // cut at the end
                bytes('a', 0xE2, 0x82),
                bytes('a', 0xF0, 0x9F, 0x98),
                bytes(0xF0, 0x9F, 'a', 0xE2, 'b', 0xE2, 0x82, 0xC3, 0xA9),  // cut by other characters
                bytes(0xC1, 0xBF, 0xC0, 0xAF, 0xE0, 0x80, 0xAF, 0xF0, 0x80, 0x80, 0xAF),  // overlong
                bytes(0xF4, 0x90, 0x80, 0x80, 'x'),              // past U+10FFFF
                bytes(0xF5, 0x80, 0xF8, 0x88, 0x80, 0x80, 0x80, 0xFF, 'z'),
                bytes(0xED, 0xB8, 0x80, 'a', 0xED, 0xA0, 0xBD, 'b', 0xED, 0xA0, 'c'),  // lone surrogates
                bytes(0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD)); // a pair in the wrong order
        Stream<Arguments> fromJava = decodedByJava.map(b -> Arguments.of(b, new String(b, UTF_8)));
        // Modified UTF-8 that callers convert for themselves keeps its meaning.
        Stream<Arguments> modified = Stream.of(
                Arguments.of(bytes('a', 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 'z'), "a\uD83D\uDE00z"),
                Arguments.of(bytes('a', 0xC0, 0x80, 'z'), "a\u0000z"),
                Arguments.of(bytes(0xED, 0xA0, 0xBD, 0xF0, 0x9F, 0x98, 0x80), "\uFFFD\uD83D\uDE00"));
        return Stream.concat(fromJava, modified);
    }

    @ParameterizedTest
    @MethodSource("texts")
    void messagesOfEveryThrowHelper(byte[] text, String expected) {
        byte[] none = new byte[0];
        assertEquals(expected, assertThrows(NotDefinedException.class,
                () -> TextProbe.raise('D', text, none, none)).getMessage());
        assertEquals(expected, assertThrows(ClassNotFoundException.class,
                () -> TextProbe.raise('C', text, none, none)).getMessage());
        assertEquals(expected, assertThrows(NullPointerException.class,
                () -> TextProbe.raise('P', text, none, none)).getMessage());
        assertEquals(expected, assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> TextProbe.raise('A', text, none, none)).getMessage());
        assertEquals("Get FieldID of (I) " + expected + "." + expected, assertThrows(NoSuchFieldException.class,
                () -> TextProbe.raise('F', text, text, utf8("I"))).getMessage());
        assertEquals("Get MethodID of (" + expected + ") a/B." + expected,
                assertThrows(NoSuchMethodException.class,
                        () -> TextProbe.raise('M', utf8("a/B"), text, text)).getMessage());
        assertEquals(expected, assertThrows(IllegalStateException.class,
                () -> TextProbe.raise('X', utf8("java/lang/IllegalStateException"), text, none)).getMessage());
    }

    @ParameterizedTest
    @MethodSource("texts")
    void missingClassesAndMembersAreNamedAsPassed(byte[] name, String expected) {
        ClassNotFoundException missing = assertThrows(ClassNotFoundException.class,
                () -> TextProbe.globalClassRef(concat(utf8("no/such/"), name)));
        assertEquals("no/such/" + expected, missing.getMessage());
        // The class named with U+1D518 where this JVM can load it, a plain one elsewhere.
        String owner = loadable("korvane.zindle.test.Name\uD835\uDD18") ? CLASS : "korvane/zindle/IntRef";
        NoSuchFieldException field = assertThrows(NoSuchFieldException.class,
                () -> TextProbe.fieldId(utf8(owner), name, utf8("I")));
        assertEquals("Get FieldID of (I) " + owner + "." + expected, field.getMessage());
        NoSuchMethodException method = assertThrows(NoSuchMethodException.class,
                () -> TextProbe.methodId(TextTest.class, name, utf8("()V")));
        assertEquals("Get MethodID of (()V) as/Named." + expected, method.getMessage());
    }

    static final String CLASS = "korvane/zindle/test/Name\uD835\uDD18";

    // A class whose name holds U+1D518 is a file of that name on the class
    // path: a JVM whose file names are not UTF-8 (a C locale, or a foreign
    // JVM without its locale files) cannot load it at all, from Java either.
    static boolean loadable(String binaryName) {
        try {
            Class.forName(binaryName, false, TextTest.class.getClassLoader());
            return true;
        } catch (ClassNotFoundException | NoClassDefFoundError e) {
            return false;
        }
    }

    static void assumeLoadable(String binaryName) {
        assumeTrue(loadable(binaryName), binaryName + " cannot be loaded here (file names in "
                + System.getProperty("sun.jnu.encoding") + ")");
    }

    @Test
    void aClassAndAFieldNamedWithASupplementaryLetterAreFound() {
        assumeLoadable("korvane.zindle.test.Name\uD835\uDD18");
        assertTrue(TextProbe.globalClassRef(utf8(CLASS)));
        assertTrue(TextProbe.fieldId(utf8(CLASS), utf8("\uD835\uDD18count"), utf8("I")));
        assertTrue(TextProbe.methodId(Name𝔘.class, utf8("\uD835\uDD18run"), utf8("()V")));
        // The same names in modified UTF-8, as GetStringUTFChars gives them.
        assertTrue(CommonProbe.globalClassRef(CLASS));
        assertTrue(CommonProbe.fieldId(CLASS, "\uD835\uDD18count", "I"));
        assertTrue(CommonProbe.methodId(Name𝔘.class, "\uD835\uDD18run", "()V"));
    }

    @Test
    void anExceptionClassNamedWithASupplementaryLetterIsThrownByName() {
        assumeLoadable("korvane.zindle.test.Fault\uD835\uDD18");
        RuntimeException thrown = assertThrows(RuntimeException.class, () -> TextProbe.raise('X',
                utf8("korvane/zindle/test/Fault\uD835\uDD18"), utf8("\uD83D\uDE00"), new byte[0]));
        assertEquals("korvane.zindle.test.Fault\uD835\uDD18", thrown.getClass().getName());
        assertEquals("\uD83D\uDE00", thrown.getMessage());
        assertEquals("file caf\u00e9-\uD83D\uDE00.txt", assertThrows(IllegalStateException.class,
                () -> TextProbe.raise('X', utf8("java/lang/IllegalStateException"),
                        utf8("file caf\u00e9-\uD83D\uDE00.txt"), new byte[0])).getMessage());
    }

    @Test
    void longMessagesAreCutOnAWholeCharacter() {
        // 340 emoji: 1360 bytes of UTF-8, 2040 of modified UTF-8. 170 pairs (1020 bytes) fit in 1022.
        String emoji = Texts.repeat("\uD83D\uDE00", 340);
        String message = assertThrows(NullPointerException.class,
                () -> TextProbe.raise('P', utf8(emoji), new byte[0], new byte[0])).getMessage();
        assertEquals(emoji.substring(0, 340), message);
        // Formatted: the formatter keeps 255 whole emoji (1020 bytes); their 1530 converted bytes are cut to 170.
        String formatted = assertThrows(IllegalStateException.class, () -> TextProbe.raise('X',
                utf8("java/lang/IllegalStateException"), utf8(emoji), new byte[0])).getMessage();
        assertEquals(emoji.substring(0, 340), formatted);
        // Standard UTF-8 that needs no change passes whole, as before.
        String ascii = Texts.repeat("a", 5000);
        assertEquals(ascii, assertThrows(NullPointerException.class,
                () -> TextProbe.raise('P', utf8(ascii), new byte[0], new byte[0])).getMessage());
        String cut = assertThrows(NullPointerException.class,
                () -> TextProbe.raise('P', concat(bytes(0x80), utf8(Texts.repeat("\u00e9", 600))), new byte[0],
                        new byte[0])).getMessage();
        assertEquals("\uFFFD" + Texts.repeat("\u00e9", 509), cut);  // 3 + 509 * 2 = 1021 bytes
    }
}

/** A class, a field and a method named with U+1D518 MATHEMATICAL FRAKTUR CAPITAL U. */
final class Name𝔘 {
    int 𝔘count;

    void 𝔘run() {}
}

/** An exception class named with U+1D518. */
final class Fault𝔘 extends RuntimeException {
    private static final long serialVersionUID = 1L;

    Fault𝔘(String message) {
        super(message);
    }
}
