#pragma once
// Which body of a vector kernel runs: the AVX2/FMA one where the processor has
// both, the plain one elsewhere. Called once, from a static initialiser.
namespace velka::core {

template <class Fn>
Fn pick_kernel(Fn wide, Fn plain) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();  // static initialisers may run before the one that sets up the processor data
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? wide : plain;
#else
    (void)wide;
    return plain;
#endif
}

}  // namespace velka::core
