// An index from names to positions in an array, so that looking a key or a
// value up does not scan. Names match ignoring ASCII case. Items are only
// ever added, never removed.
#pragma once

#include "platform/posix/buffer.h"

inline char FoldCase(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// True when the two names are equal ignoring ASCII case.
inline bool NamesEqual(const char* pchLeft, size_t cbLeft, const char* pchRight, size_t cbRight)
{
    if (cbLeft != cbRight)
        return false;
    for (size_t i = 0; i < cbLeft; ++i)
        if (pchLeft[i] != pchRight[i] && FoldCase(pchLeft[i]) != FoldCase(pchRight[i]))
            return false;
    return true;
}

class NameIndex {
public:
    static const size_t NOT_FOUND = static_cast<size_t>(-1);

    NameIndex() = default;
    ~NameIndex() { free(m_pSlots); }
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // The position of the item with that name, or NOT_FOUND; nameAt(i)
    // answers the name (a Bytes) of the item at position i.
    template <class NameAt>
    size_t Find(const char* pch, size_t cb, NameAt nameAt) const
    {
        if (m_nSlots == 0)
            return NOT_FOUND;
        const uint32_t nHash = Hash(pch, cb);
        for (size_t i = nHash & (m_nSlots - 1);; i = (i + 1) & (m_nSlots - 1)) {
            const Slot& slot = m_pSlots[i];
            if (slot.nItem == 0)
                return NOT_FOUND;
            if (slot.nHash == nHash) {
                const Bytes& name = nameAt(slot.nItem - 1);
                if (NamesEqual(name.Chars(), name.Size(), pch, cb))
                    return slot.nItem - 1;
            }
        }
    }

    // Records the name of a new item at position iItem.
    void Insert(size_t iItem, const char* pch, size_t cb)
    {
        if ((m_nUsed + 1) * 4 > m_nSlots * 3)
            Rehash(m_nSlots != 0 ? m_nSlots * 2 : 16);
        Place(Hash(pch, cb), static_cast<uint32_t>(iItem + 1));
        ++m_nUsed;
    }

private:
    struct Slot {
        uint32_t nHash;
        uint32_t nItem;  // position + 1; 0 marks an empty slot
    };

    // FNV-1a over the case-folded name.
    static uint32_t Hash(const char* pch, size_t cb)
    {
        uint32_t nHash = 2166136261u;
        for (size_t i = 0; i < cb; ++i)
            nHash = (nHash ^ static_cast<uint8_t>(FoldCase(pch[i]))) * 16777619u;
        return nHash;
    }

    void Place(uint32_t nHash, uint32_t nItem)
    {
        size_t i = nHash & (m_nSlots - 1);
        while (m_pSlots[i].nItem != 0)
            i = (i + 1) & (m_nSlots - 1);
        m_pSlots[i] = Slot{nHash, nItem};
    }

    void Rehash(size_t nSlots)
    {
        Slot* pOld = m_pSlots;
        const size_t nOld = m_nSlots;
        m_pSlots = static_cast<Slot*>(PosixRealloc(nullptr, nSlots * sizeof(Slot)));
        memset(static_cast<void*>(m_pSlots), 0, nSlots * sizeof(Slot));
        m_nSlots = nSlots;
        for (size_t i = 0; i < nOld; ++i)
            if (pOld[i].nItem != 0)
                Place(pOld[i].nHash, pOld[i].nItem);
        free(pOld);
    }

    Slot* m_pSlots = nullptr;
    size_t m_nSlots = 0;
    size_t m_nUsed = 0;
};
