// Owned memory for the POSIX backend: a growable byte buffer on malloc, so
// the program needs no C++ run time. Running out of memory ends the process
// (CoreOutOfMemory), as AfxAlloc does.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "platform/core.h"

// realloc that never answers null.
inline void* PosixRealloc(void* pv, size_t cb)
{
    void* pNew = realloc(pv, cb != 0 ? cb : 1);
    if (pNew == nullptr)
        CoreOutOfMemory();
    return pNew;
}

// A growable byte buffer.
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    Bytes(Bytes&& other) noexcept { Swap(other); }
    Bytes& operator=(Bytes&& other) noexcept
    {
        Swap(other);
        return *this;
    }
    ~Bytes() { free(m_pb); }

    // Never null, even for an empty buffer that never allocated.
    const uint8_t* Data() const { return m_pb != nullptr ? m_pb : &s_bEmpty; }
    uint8_t* Data() { return m_pb != nullptr ? m_pb : &s_bEmpty; }
    const char* Chars() const { return reinterpret_cast<const char*>(Data()); }
    size_t Size() const { return m_cb; }

    void Append(const void* pv, size_t cb)
    {
        if (cb == 0)
            return;
        Reserve(m_cb + cb);
        memcpy(m_pb + m_cb, pv, cb);
        m_cb += cb;
    }
    void Append(const char* psz) { Append(psz, strlen(psz)); }
    void Append(char ch) { Append(&ch, 1); }
    void Append(const Bytes& other) { Append(other.m_pb, other.m_cb); }

    // Keeps a zero byte after the contents without counting it, so Chars()
    // is a C text.
    const char* Terminate()
    {
        Reserve(m_cb + 1);
        m_pb[m_cb] = 0;
        return Chars();
    }
    // Adds cb bytes at the end, left for the caller to fill; answers them.
    uint8_t* Grow(size_t cb)
    {
        Reserve(m_cb + cb);
        m_cb += cb;
        return m_pb + m_cb - cb;
    }
    void Clear() { m_cb = 0; }
    void Truncate(size_t cb)
    {
        if (cb < m_cb)
            m_cb = cb;
    }
    // Room for cb bytes in all, so that appending up to there does not move
    // the contents.
    void Reserve(size_t cb)
    {
        if (cb <= m_cbCapacity)
            return;
        size_t cbNew = m_cbCapacity != 0 ? m_cbCapacity * 2 : 32;
        if (cbNew < cb)
            cbNew = cb;
        m_pb = static_cast<uint8_t*>(PosixRealloc(m_pb, cbNew));
        m_cbCapacity = cbNew;
    }
    void Swap(Bytes& other)
    {
        uint8_t* const pb = m_pb;
        const size_t cb = m_cb, cbCapacity = m_cbCapacity;
        m_pb = other.m_pb;
        m_cb = other.m_cb;
        m_cbCapacity = other.m_cbCapacity;
        other.m_pb = pb;
        other.m_cb = cb;
        other.m_cbCapacity = cbCapacity;
    }

private:
    static inline uint8_t s_bEmpty = 0;
    uint8_t* m_pb = nullptr;
    size_t m_cb = 0;
    size_t m_cbCapacity = 0;
};

// A growable array. Growing moves the elements into new storage with their
// own move constructors, then destroys the old ones.
template <class T>
class Array {
public:
    Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() { Clear(); }

    size_t Count() const { return m_n; }
    T& operator[](size_t i) { return m_p[i]; }
    const T& operator[](size_t i) const { return m_p[i]; }

    // A new default-constructed element at the end.
    T& Add()
    {
        if (m_n == m_nCapacity) {
            const size_t nCapacity = m_nCapacity != 0 ? m_nCapacity * 2 : 8;
            T* p = static_cast<T*>(PosixRealloc(nullptr, nCapacity * sizeof(T)));
            for (size_t i = 0; i < m_n; ++i) {
                new (&p[i]) T(static_cast<T&&>(m_p[i]));
                m_p[i].~T();
            }
            free(m_p);
            m_p = p;
            m_nCapacity = nCapacity;
        }
        return *new (&m_p[m_n++]) T();
    }
    void Clear()
    {
        for (size_t i = 0; i < m_n; ++i)
            m_p[i].~T();
        free(m_p);
        m_p = nullptr;
        m_n = m_nCapacity = 0;
    }

private:
    T* m_p = nullptr;
    size_t m_n = 0;
    size_t m_nCapacity = 0;
};
