// The monotonic clock, on which every wait and deadline of the POSIX code is
// measured: a change of the wall clock neither shortens nor stretches a wait.
// Points in time are timespecs for the waits that take one
// (pthread_cond_clockwait), counts of micro- or milliseconds for arithmetic.
#pragma once

#include <stdint.h>
#include <time.h>

// Now on the monotonic clock.
inline timespec MonotonicNow()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

inline uint64_t MonotonicMicroseconds()
{
    const timespec now = MonotonicNow();
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

inline uint64_t MonotonicMilliseconds()
{
    return MonotonicMicroseconds() / 1000u;
}

// The point nMilliseconds after a point on the monotonic clock.
inline timespec TimeAfter(timespec point, uint32_t nMilliseconds)
{
    point.tv_sec += nMilliseconds / 1000;
    point.tv_nsec += static_cast<long>(nMilliseconds % 1000) * 1000000L;
    if (point.tv_nsec >= 1000000000L) {
        point.tv_sec += 1;
        point.tv_nsec -= 1000000000L;
    }
    return point;
}

// The point on the monotonic clock nMilliseconds from now.
inline timespec DeadlineAfter(uint32_t nMilliseconds)
{
    return TimeAfter(MonotonicNow(), nMilliseconds);
}

inline bool IsBefore(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
