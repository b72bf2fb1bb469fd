// Owned memory for the POSIX backend: a growable byte buffer and a growable
// array. Both live on malloc so the program needs no C++ run time. Running out
// of memory ends the process at once (as AfxAlloc does): every file change is
// atomic, so nothing is left half-written, and no caller has to pass the
// failure up.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

// Says so on standard error and ends the process.
[[noreturn]] void PosixOutOfMemory();

// realloc that never answers null.
inline void* PosixRealloc(void* pv, size_t cb)
{
    void* pNew = realloc(pv, cb != 0 ? cb : 1);
    if (pNew == nullptr)
        PosixOutOfMemory();
    return pNew;
}

// A growable byte buffer. Short contents (names, paths, numbers) live inside
// the object, so most buffers never allocate; the object stays movable by
// copying its bytes, since the inline storage is found afresh on each access.
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    Bytes(Bytes&& other) noexcept
    {
        memcpy(static_cast<void*>(this), &other, sizeof(Bytes));
        other.m_cb = 0;
        other.m_cbCapacity = INLINE_BYTES;
    }
    ~Bytes()
    {
        if (IsOnHeap())
            free(m_pbHeap);
    }

    const uint8_t* Data() const { return IsOnHeap() ? m_pbHeap : m_abInline; }
    uint8_t* Data() { return IsOnHeap() ? m_pbHeap : m_abInline; }
    const char* Chars() const { return reinterpret_cast<const char*>(Data()); }
    size_t Size() const { return m_cb; }

    void Append(const void* pv, size_t cb)
    {
        if (cb == 0)
            return;
        Reserve(m_cb + cb);
        memcpy(Data() + m_cb, pv, cb);
        m_cb += cb;
    }
    void Append(const char* psz) { Append(psz, strlen(psz)); }
    void Append(char ch)
    {
        Reserve(m_cb + 1);
        Data()[m_cb++] = static_cast<uint8_t>(ch);
    }
    void Append(const Bytes& other) { Append(other.Data(), other.m_cb); }

    // Keeps a zero byte after the contents without counting it, so Chars()
    // is a C text.
    const char* Terminate()
    {
        Reserve(m_cb + 1);
        Data()[m_cb] = 0;
        return Chars();
    }
    // Adds cb bytes at the end, left for the caller to fill; answers them.
    uint8_t* Grow(size_t cb)
    {
        Reserve(m_cb + cb);
        m_cb += cb;
        return Data() + m_cb - cb;
    }
    void Clear() { m_cb = 0; }
    void Truncate(size_t cb)
    {
        if (cb < m_cb)
            m_cb = cb;
    }

private:
    static const size_t INLINE_BYTES = 24;

    bool IsOnHeap() const { return m_cbCapacity > INLINE_BYTES; }
    void Reserve(size_t cb)
    {
        if (cb <= m_cbCapacity)
            return;
        size_t cbNew = m_cbCapacity * 2;
        while (cbNew < cb)
            cbNew *= 2;
        if (IsOnHeap()) {
            m_pbHeap = static_cast<uint8_t*>(PosixRealloc(m_pbHeap, cbNew));
        } else {
            uint8_t* pbNew = static_cast<uint8_t*>(PosixRealloc(nullptr, cbNew));
            memcpy(pbNew, m_abInline, m_cb);
            m_pbHeap = pbNew;
        }
        m_cbCapacity = cbNew;
    }

    union {
        uint8_t* m_pbHeap;
        uint8_t m_abInline[INLINE_BYTES];
    };
    size_t m_cb = 0;
    size_t m_cbCapacity = INLINE_BYTES;
};

// A growable array of objects that may be moved by copying their bytes
// (objects that own only heap memory, such as Bytes).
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
            m_nCapacity = m_nCapacity != 0 ? m_nCapacity * 2 : 8;
            m_p = static_cast<T*>(PosixRealloc(static_cast<void*>(m_p), m_nCapacity * sizeof(T)));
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
