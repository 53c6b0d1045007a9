# SPDX-License-Identifier: Apache-2.0
# Linux on 64-bit RISC-V, the ABI of Debian's riscv64 port: RV64GC (the
# compressed instructions and double-precision floating point), lp64d
# (floating-point arguments in FP registers), with Debian's riscv64-linux-gnu
# cross compilers. Tests run under qemu-riscv64.
set(zindle_processor riscv64)
set(zindle_triple riscv64-linux-gnu)
set(zindle_qemu qemu-riscv64)
set(zindle_flags "-march=rv64gc -mabi=lp64d")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
