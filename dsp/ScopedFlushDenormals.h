#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace qen
{

/** Flushes denormal inputs and results to zero for its lifetime and then
    puts the previous floating-point mode back: the engine's results must not
    depend on who drives it, and denormals would make its cost jump on quiet
    passages.
*/
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(_M_X64)
        previous = _mm_getcsr();
        _mm_setcsr (previous | flushToZero | denormalsAreZero);
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr"
                     : "=r"(previous));
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(previous | flushToZero));
#endif
    }

    ~ScopedFlushDenormals()
    {
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (previous);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(previous));
#endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if defined(__SSE__) || defined(_M_X64)
    static constexpr unsigned int flushToZero = 0x8000;
    static constexpr unsigned int denormalsAreZero = 0x0040;
    unsigned int previous = 0;
#elif defined(__aarch64__)
    static constexpr uint64_t flushToZero = uint64_t (1) << 24;
    uint64_t previous = 0;
#endif
};

} // namespace qen
