// Owned memory for the POSIX backend: a growable byte buffer and a growable
// array. Both live on malloc so the program needs no C++ run time; growth
// that fails leaves the contents as they were and answers false.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    Bytes(Bytes&& other) noexcept : m_pb(other.m_pb), m_cb(other.m_cb), m_cbCapacity(other.m_cbCapacity)
    {
        other.m_pb = nullptr;
        other.m_cb = other.m_cbCapacity = 0;
    }
    ~Bytes() { free(m_pb); }

    const uint8_t* Data() const { return m_pb; }
    uint8_t* Data() { return m_pb; }
    const char* Chars() const { return reinterpret_cast<const char*>(m_pb); }
    size_t Size() const { return m_cb; }

    bool Append(const void* pv, size_t cb)
    {
        if (cb == 0)
            return true;
        if (!Reserve(m_cb + cb))
            return false;
        memcpy(m_pb + m_cb, pv, cb);
        m_cb += cb;
        return true;
    }
    bool Append(const char* psz) { return Append(psz, strlen(psz)); }
    bool Append(char ch) { return Append(&ch, 1); }
    bool Append(const Bytes& other) { return Append(other.m_pb, other.m_cb); }

    // Copies the contents into a fresh zero-terminated text.
    bool CopyTo(Bytes& dest) const
    {
        dest.Clear();
        return dest.Append(*this) && dest.Terminate();
    }
    // Keeps a zero byte after the contents without counting it, so Chars()
    // is a C text.
    bool Terminate()
    {
        if (!Reserve(m_cb + 1))
            return false;
        m_pb[m_cb] = 0;
        return true;
    }
    // Adds cb bytes at the end, left for the caller to fill.
    bool Grow(size_t cb)
    {
        if (!Reserve(m_cb + cb))
            return false;
        m_cb += cb;
        return true;
    }
    void Clear() { m_cb = 0; }
    void Truncate(size_t cb)
    {
        if (cb < m_cb)
            m_cb = cb;
    }

private:
    bool Reserve(size_t cb)
    {
        if (cb <= m_cbCapacity)
            return true;
        size_t cbNew = m_cbCapacity != 0 ? m_cbCapacity * 2 : 64;
        while (cbNew < cb)
            cbNew *= 2;
        void* pNew = realloc(m_pb, cbNew);
        if (pNew == nullptr)
            return false;
        m_pb = static_cast<uint8_t*>(pNew);
        m_cbCapacity = cbNew;
        return true;
    }

    uint8_t* m_pb = nullptr;
    size_t m_cb = 0;
    size_t m_cbCapacity = 0;
};

// A growable array of objects that may be moved by copying their bytes
// (objects that own only heap memory, such as Bytes).
template <class T>
class Array {
public:
    Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array()
    {
        for (size_t i = 0; i < m_n; ++i)
            m_p[i].~T();
        free(m_p);
    }

    size_t Count() const { return m_n; }
    T& operator[](size_t i) { return m_p[i]; }
    const T& operator[](size_t i) const { return m_p[i]; }

    // A new default-constructed element at the end, or null.
    T* Add()
    {
        if (m_n == m_nCapacity) {
            const size_t nNew = m_nCapacity != 0 ? m_nCapacity * 2 : 8;
            void* pNew = realloc(static_cast<void*>(m_p), nNew * sizeof(T));
            if (pNew == nullptr)
                return nullptr;
            m_p = static_cast<T*>(pNew);
            m_nCapacity = nNew;
        }
        return new (&m_p[m_n++]) T();
    }
    // Removes the last element.
    void RemoveLast()
    {
        if (m_n != 0)
            m_p[--m_n].~T();
    }

private:
    T* m_p = nullptr;
    size_t m_n = 0;
    size_t m_nCapacity = 0;
};
