/*
 * The parts of the arm64 bridge (macho_bridge_arm64.c) that C cannot
 * write: code that must leave every argument register and the stack as the
 * caller left them.
 *
 * A proxy JNIEnv is {functions, real env}; its table's slot N is
 * bridge_forwarders + 16 * N unless the bridge converts that slot.
 */
#define SLOTS 240     /* at least the JNI table's length (234 in JDK 17) */
#define NATIVES 1024  /* trampolines for registered natives */

    .text

/* Slot N: the real env in x0, then on to the real table's slot N. */
    .p2align 4
    .globl bridge_forwarders
    .hidden bridge_forwarders
    .type bridge_forwarders, %function
bridge_forwarders:
    .set slot, 0
    .rept SLOTS
    ldr x0, [x0, #8]
    ldr x16, [x0]
    ldr x16, [x16, #(slot * 8)]
    br x16
    .set slot, slot + 1
    .endr
    .size bridge_forwarders, . - bridge_forwarders

/*
 * The variadic slots, 32 bytes each, in the order of bridge_variadic_targets
 * (NewObject, Call<Type>Method, CallNonvirtual<Type>Method,
 * CallStatic<Type>Method; the types in JNI's order). An Apple caller puts the
 * variadic arguments on the stack in 8-byte slots: the stack pointer at entry
 * is its va_list, handed in the register after the fixed arguments to the
 * slot's ...V converter.
 */
    .macro variadic index, register
    .p2align 5
    mov \register, sp
    adrp x16, bridge_variadic_targets
    add x16, x16, :lo12:bridge_variadic_targets
    ldr x16, [x16, #(\index * 8)]
    br x16
    .endm

    .p2align 5
    .globl bridge_variadic_stubs
    .hidden bridge_variadic_stubs
    .type bridge_variadic_stubs, %function
bridge_variadic_stubs:
    variadic 0, x3 /* NewObject(env, class, method, ...) */
    .set index, 1
    .rept 10
    variadic index, x3 /* Call<Type>Method(env, object, method, ...) */
    .set index, index + 1
    .endr
    .rept 10
    variadic index, x4 /* CallNonvirtual<Type>Method(env, object, class, method, ...) */
    .set index, index + 1
    .endr
    .rept 10
    variadic index, x3 /* CallStatic<Type>Method(env, class, method, ...) */
    .set index, index + 1
    .endr
    .size bridge_variadic_stubs, . - bridge_variadic_stubs

/*
 * A registered native's trampoline: its number in x17, then the common entry,
 * which swaps the JVM's env (x0) for this thread's proxy and branches to the
 * dylib's function with every other argument register, the stack pointer and
 * the link register as they came.
 */
    .p2align 3
    .globl bridge_native_trampolines
    .hidden bridge_native_trampolines
    .type bridge_native_trampolines, %function
bridge_native_trampolines:
    .set index, 0
    .rept NATIVES
    mov x17, #index
    b native_entry
    .set index, index + 1
    .endr
    .size bridge_native_trampolines, . - bridge_native_trampolines

    .p2align 4
    .type native_entry, %function
native_entry:
    stp x29, x30, [sp, #-224]!
    mov x29, sp
    stp x0, x1, [sp, #16]
    stp x2, x3, [sp, #32]
    stp x4, x5, [sp, #48]
    stp x6, x7, [sp, #64]
    stp x8, x17, [sp, #80]
    stp q0, q1, [sp, #96]
    stp q2, q3, [sp, #128]
    stp q4, q5, [sp, #160]
    stp q6, q7, [sp, #192]
    bl bridge_proxy_env
    mov x16, x0
    ldp x8, x17, [sp, #80]
    adrp x9, bridge_native_targets
    add x9, x9, :lo12:bridge_native_targets
    ldr x17, [x9, x17, lsl #3]
    ldp q6, q7, [sp, #192]
    ldp q4, q5, [sp, #160]
    ldp q2, q3, [sp, #128]
    ldp q0, q1, [sp, #96]
    ldp x6, x7, [sp, #64]
    ldp x4, x5, [sp, #48]
    ldp x2, x3, [sp, #32]
    ldr x1, [sp, #24]
    mov x0, x16
    ldp x29, x30, [sp], #224
    br x17
    .size native_entry, . - native_entry

    .section .note.GNU-stack, "", %progbits
