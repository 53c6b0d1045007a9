package korvane.zindle.demo;

import java.lang.reflect.Field;
import java.nio.file.Path;
import java.util.function.BooleanSupplier;
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;
import korvane.zindle.winapi.Fileapi;
import korvane.zindle.winapi.Ioapiset;
import korvane.zindle.winapi.ProcessEnv;
import korvane.zindle.winapi.Synchapi;
import korvane.zindle.winapi.Winbase;
import korvane.zindle.winapi.Winerror;
import korvane.zindle.winapi.Winnt;
import korvane.zindle.winapi.Winreg;
import sun.misc.Unsafe;

/** Loads the libraries and walks through what they offer, printing each step. */
public final class Demo {
    public static void main(String[] args) throws Exception {
        Path dir = Path.of(args[0]).toAbsolutePath();
        System.load(dir.resolve("libzindle.so").toString());
        System.out.println("loaded " + dir.resolve("libzindle.so") + " (its load hook initialised libzindle-common)");

        Field theUnsafe = Unsafe.class.getDeclaredField("theUnsafe");
        theUnsafe.setAccessible(true);
        Unsafe unsafe = (Unsafe) theUnsafe.get(null);

        long block = OpaqueMemory.malloc(64);
        System.out.printf("malloc(64)            -> 0x%x%n", block);
        OpaqueMemory.memset(block, 0x1AB, 64);
        System.out.printf("memset(.., 0x1AB, 64) -> first byte 0x%02x, last byte 0x%02x%n",
                unsafe.getByte(block) & 0xFF, unsafe.getByte(block + 63) & 0xFF);
        OpaqueMemory.free(block);
        System.out.println("free                  -> done");

        long zeroed = OpaqueMemory.calloc(16, 4);
        System.out.printf("calloc(16, 4)         -> 0x%x, holds zero: %b%n", zeroed,
                unsafe.getLong(zeroed) == 0 && unsafe.getLong(zeroed + 56) == 0);
        OpaqueMemory.free(zeroed);

        try {
            OpaqueMemory.calloc(Integer.MAX_VALUE, Integer.MAX_VALUE);
            System.out.println("calloc(MAX, MAX)      -> unexpectedly succeeded");
        } catch (NativeErrorException e) {
            System.out.printf("calloc(MAX, MAX)      -> NativeErrorException, error number %d (ENOMEM is %d)%n",
                    e.getErrorNumber(), OpaqueMemory.ENOMEM());
        }

        System.load(dir.resolve("libzindle-winapi.so").toString());
        String[] names = {"Winnt", "Winbase", "Winreg", "Winerror", "Synchapi", "Fileapi", "Ioapiset", "ProcessEnv"};
        BooleanSupplier[] probes = {Winnt::HAVE_WINNT_H, Winbase::HAVE_WINBASE_H, Winreg::HAVE_WINREG_H,
            Winerror::HAVE_WINERR_H, Synchapi::HAVE_SYNCHAPI_H, Fileapi::HAVE_FILEAPI_H,
            Ioapiset::HAVE_IOAPISET_H, ProcessEnv::HAVE_PROCESSENV_H};
        StringBuilder answers = new StringBuilder();
        for (int i = 0; i < probes.length; i++) {
            answers.append(i == 0 ? "" : ", ").append(names[i]).append('=').append(probes[i].getAsBoolean());
        }
        System.out.println("Windows header probes -> " + answers);
    }
}
