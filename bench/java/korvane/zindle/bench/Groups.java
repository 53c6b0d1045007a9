// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

import java.util.ArrayList;
import java.util.List;
import korvane.zindle.NativeErrorException;
import korvane.zindle.OpaqueMemory;

/** The contenders of each group. The first one is the group's reference. */
final class Groups {
    private Groups() {}

    /** Size of the block every memset contender writes into. */
    static final int BLOCK = 4096;

    static List<Contender> forGroup(String group) throws Throwable {
        List<Contender> list = new ArrayList<>();
        switch (group) {
            case "malloc-64":
            case "malloc-4096": {
                int size = sizeOf(group);
                list.add(bareMalloc(size));
                list.add(opaqueMalloc(size));
                list.add(checkedMalloc(size));
                list.add(Peers.jnaMalloc(size));
                list.add(Peers.jnrMalloc(size));
                list.add(Peers.unsafeMalloc(size));
                list.add(Peers.allocateDirect(size));
                list.add(cMallocLoop(size));
                list.add(emptyCall());
                break;
            }
            case "calloc-64": {
                list.add(bareCalloc(1, 64));
                list.add(opaqueCalloc(1, 64));
                list.add(Peers.jnaCalloc(1, 64));
                list.add(Peers.jnrCalloc(1, 64));
                list.add(Peers.unsafeCalloc(1, 64));
                list.add(Peers.allocateDirect(64));
                list.add(cCallocLoop(1, 64));
                list.add(emptyCall());
                break;
            }
            case "memset-64":
            case "memset-4096": {
                int length = sizeOf(group);
                long block = BareJni.malloc(BLOCK);
                list.add(bareMemset(block, length));
                list.add(opaqueMemset(block, length));
                list.add(Peers.jnaMemset(block, length));
                list.add(Peers.jnrMemset(block, length));
                list.add(Peers.unsafeMemset(block, length));
                list.add(cMemsetLoop(block, length));
                list.add(emptyCall());
                break;
            }
            case "throw":
                list.add(throwFindClass());
                list.add(throwCachedNullPointer());
                list.add(throwCachedNativeError());
                list.add(throwByName());
                list.add(javaThrow());
                break;
            case "lookup":
                list.add(lookup("FindClass + GetFieldID (bare JNI)", BareJni::lookupBare));
                list.add(lookup("getFieldId", BareJni::lookupFieldId));
                list.add(lookup("getGlobalClassRef + DeleteGlobalRef", BareJni::lookupGlobalClassRef));
                list.add(lookup("getMethodIdOfClassRef", BareJni::lookupMethodId));
                break;
            case "lookup-c":
                list.add(new Contender("GetMethodID, C loop (bare JNI)", BareJni::methodIdLoopBare));
                list.add(new Contender("getMethodIdOfClassRef, C loop", BareJni::methodIdLoop));
                break;
            default:
                if (group.startsWith("foreign-")) {
                    // Compiled only when a JDK with java.lang.foreign is present.
                    Class<?> foreign = Class.forName("korvane.zindle.bench.Foreign");
                    @SuppressWarnings("unchecked")
                    List<Contender> contenders = (List<Contender>) foreign
                            .getDeclaredMethod("forGroup", String.class).invoke(null, group);
                    return contenders;
                }
                throw new IllegalArgumentException("unknown group " + group);
        }
        return list;
    }

    static int sizeOf(String group) {
        return Integer.parseInt(group.substring(group.lastIndexOf('-') + 1));
    }

    static Contender bareMalloc(int size) {
        return new Contender("bare JNI malloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = BareJni.malloc(size);
                sum += a;
                BareJni.free(a);
            }
            return sum;
        });
    }

    static Contender opaqueMalloc(int size) {
        return new Contender("OpaqueMemory.malloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = OpaqueMemory.malloc(size);
                sum += a;
                OpaqueMemory.free(a);
            }
            return sum;
        });
    }

    static Contender checkedMalloc(int size) {
        return new Contender("bare JNI malloc + failure check/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = BareJni.mallocChecked(size);
                sum += a;
                BareJni.free(a);
            }
            return sum;
        });
    }

    static Contender bareCalloc(int count, int size) {
        return new Contender("bare JNI calloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = BareJni.calloc(count, size);
                sum += a;
                BareJni.free(a);
            }
            return sum;
        });
    }

    static Contender opaqueCalloc(int count, int size) {
        return new Contender("OpaqueMemory.calloc/free", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                long a = OpaqueMemory.calloc(count, size);
                sum += a;
                OpaqueMemory.free(a);
            }
            return sum;
        });
    }

    static Contender bareMemset(long block, int length) {
        return new Contender("bare JNI memset", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) sum += BareJni.memset(block, i, length);
            return sum;
        });
    }

    static Contender opaqueMemset(long block, int length) {
        return new Contender("OpaqueMemory.memset", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) sum += OpaqueMemory.memset(block, i, length);
            return sum;
        });
    }

    static Contender cMallocLoop(int size) {
        return new Contender("C loop malloc/free (one JNI call)", n -> BareJni.mallocFreeLoop(size, n));
    }

    static Contender cCallocLoop(int count, int size) {
        return new Contender("C loop calloc/free (one JNI call)",
                n -> BareJni.callocFreeLoop(count, size, n));
    }

    static Contender cMemsetLoop(long block, int length) {
        return new Contender("C loop memset (one JNI call)", n -> BareJni.memsetLoop(block, length, n));
    }

    static Contender emptyCall() {
        return new Contender("empty static JNI call", n -> {
            for (int i = 0; i < n; i++) BareJni.empty();
            return n;
        });
    }

    static Contender throwFindClass() {
        return new Contender("FindClass + ThrowNew (every throw)", n -> {
            long caught = 0;
            for (int i = 0; i < n; i++) {
                try {
                    BareJni.throwFindClass();
                } catch (NullPointerException e) {
                    caught++;
                }
            }
            return caught;
        });
    }

    static Contender throwCachedNullPointer() {
        return new Contender("throw_NullPointerException (cached)", n -> {
            long caught = 0;
            for (int i = 0; i < n; i++) {
                try {
                    BareJni.throwCachedNullPointer();
                } catch (NullPointerException e) {
                    caught++;
                }
            }
            return caught;
        });
    }

    static Contender throwCachedNativeError() {
        return new Contender("throw_NativeErrorException (cached)", n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) {
                try {
                    BareJni.throwCachedNativeError(12);
                } catch (NativeErrorException e) {
                    sum += e.getErrorNumber();
                }
            }
            return sum;
        });
    }

    static Contender throwByName() {
        return new Contender("throwException (frame + FindClass + ThrowNew)", n -> {
            long caught = 0;
            for (int i = 0; i < n; i++) {
                try {
                    BareJni.throwByName();
                } catch (NullPointerException e) {
                    caught++;
                }
            }
            return caught;
        });
    }

    static Contender lookup(String name, java.util.function.LongSupplier lookup) {
        return new Contender(name, n -> {
            long sum = 0;
            for (int i = 0; i < n; i++) sum += lookup.getAsLong();
            return sum;
        });
    }

    /** Not inlined (see run.sh), so that the JIT cannot turn the throw into a jump. */
    static void throwInJava() {
        throw new NullPointerException("bench");
    }

    static Contender javaThrow() {
        return new Contender("Java throw + catch (no JNI)", n -> {
            long caught = 0;
            for (int i = 0; i < n; i++) {
                try {
                    throwInJava();
                } catch (NullPointerException e) {
                    caught++;
                }
            }
            return caught;
        });
    }
}
