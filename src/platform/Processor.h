#pragma once

/// True when the processor runs AVX2 instructions: the vector kernels are chosen by it at run
/// time. Asked once.
inline bool processorHasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
}
