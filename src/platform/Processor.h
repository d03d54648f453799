#pragma once

/// True when the processor runs AVX2 instructions: the vector kernels are chosen by it at run
/// time. Asked once.
inline bool processorHasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
}

/// True when the processor also runs the fused multiply-add instructions (FMA3). Asked once.
inline bool processorHasFma() {
    static const bool available = __builtin_cpu_supports("fma") != 0;
    return available;
}

/// True when the processor and the operating system run the AVX-512 foundation instructions
/// on registers of 16 floats. Asked once.
inline bool processorHasAvx512() {
    static const bool available = __builtin_cpu_supports("avx512f") != 0;
    return available;
}
