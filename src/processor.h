// The one place that knows about processors: which vector builds this
// compiler can make on this platform, the attributes that make them, and
// whether the processor running the code has what a build needs. The
// kernels name these macros; nothing else in the package spells a target
// (the registry in walk-builds.h names the processor features each build
// needs, which the tests look up in the processor's own list, to check
// these answers).
#ifndef KORVANTHELMIC_PROCESSOR_H
#define KORVANTHELMIC_PROCESSOR_H

// The x86 builds, where the compiler targets SSE2 (as on every x86-64):
// SSE2 two lanes wide, the same with AVX's encoding, AVX2 four lanes wide
// and AVX-512 eight lanes wide (its foundation with the doubleword and
// quadword, byte and word, and vector-length extensions, which every
// processor with AVX-512 since the first server ones has). A function
// marked with a target is compiled for it whatever the compiler flags say,
// and must run only where the processor has it.
// "flatten" inlines all that the function calls into it, so that the
// kernels it calls are compiled for its target too.
//
// Defining KORVANTHELMIC_PORTABLE (-DKORVANTHELMIC_PORTABLE) builds the
// portable core alone, as for a processor other than x86: no vector build,
// no AVX2 clone, the scalar loops everywhere (`make test` runs the C++
// tests on such a build too). The scores are the same, bit for bit.
#if !defined(KORVANTHELMIC_PORTABLE) && (defined(__x86_64__) || defined(__i386__)) && \
    defined(__SSE2__)
#define KORVANTHELMIC_X86 1
#define KORVANTHELMIC_AVX_FUNCTION __attribute__((target("avx")))
#define KORVANTHELMIC_AVX2_FUNCTION __attribute__((target("avx2")))
#define KORVANTHELMIC_AVX_BUILD __attribute__((target("avx"), flatten))
#define KORVANTHELMIC_AVX2_BUILD __attribute__((target("avx2"), flatten))
#define KORVANTHELMIC_AVX512_TARGET "avx2,avx512f,avx512dq,avx512bw,avx512vl"
// AVX-512 brings fused multiply-adds, which GCC would otherwise make of a
// product and a sum (its default outside strict ISO mode), rounding once
// where the plain build rounds twice.
#if defined(__GNUC__) && !defined(__clang__)
#define KORVANTHELMIC_NO_CONTRACTION , optimize("fp-contract=off")
#else
#define KORVANTHELMIC_NO_CONTRACTION
#endif
#define KORVANTHELMIC_AVX512_FUNCTION \
  __attribute__((target(KORVANTHELMIC_AVX512_TARGET) KORVANTHELMIC_NO_CONTRACTION))
#define KORVANTHELMIC_AVX512_BUILD \
  __attribute__((target(KORVANTHELMIC_AVX512_TARGET), flatten KORVANTHELMIC_NO_CONTRACTION))
#endif

// Where the loader can pick a function's build by processor (GNU indirect
// functions), a function so marked has an AVX2 build beside the default one.
#if !defined(KORVANTHELMIC_PORTABLE) && defined(__x86_64__) && defined(__linux__) && \
    defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#define KORVANTHELMIC_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KORVANTHELMIC_AVX2_CLONES
#endif

namespace korvanthelmic {

inline bool processorHasAvx() {
#if defined(KORVANTHELMIC_X86)
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

inline bool processorHasAvx2() {
#if defined(KORVANTHELMIC_X86)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// GCC's and clang's checks of AVX and AVX-512 also ask whether the system
// saves the wider registers.
inline bool processorHasAvx512() {
#if defined(KORVANTHELMIC_X86)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

}  // namespace korvanthelmic

#endif
