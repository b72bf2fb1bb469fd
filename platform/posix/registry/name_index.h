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

// Small tables (a key's few values) live inside the object and need no
// allocation; the object stays movable by copying its bytes.
class NameIndex {
public:
    static const size_t NOT_FOUND = static_cast<size_t>(-1);

    NameIndex()
    {
        for (Slot& slot : m_aInline)
            slot = Slot{0, 0};
    }
    ~NameIndex()
    {
        if (IsOnHeap())
            free(m_pHeap);
    }
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // The position of the item with that name, or NOT_FOUND; nameAt(i)
    // answers the name (a Bytes) of the item at position i.
    template <class NameAt>
    size_t Find(const char* pch, size_t cb, NameAt nameAt) const
    {
        const Slot* pSlots = Slots();
        const uint32_t nHash = Hash(pch, cb);
        for (size_t i = nHash & (m_nSlots - 1);; i = (i + 1) & (m_nSlots - 1)) {
            const Slot& slot = pSlots[i];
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
            Rehash(m_nSlots * 2);
        Place(Slots(), m_nSlots, Hash(pch, cb), static_cast<uint32_t>(iItem + 1));
        ++m_nUsed;
    }

private:
    struct Slot {
        uint32_t nHash;
        uint32_t nItem;  // position + 1; 0 marks an empty slot
    };
    static const size_t INLINE_SLOTS = 8;

    bool IsOnHeap() const { return m_nSlots > INLINE_SLOTS; }
    Slot* Slots() { return IsOnHeap() ? m_pHeap : m_aInline; }
    const Slot* Slots() const { return IsOnHeap() ? m_pHeap : m_aInline; }

    // FNV-1a over the case-folded name.
    static uint32_t Hash(const char* pch, size_t cb)
    {
        uint32_t nHash = 2166136261u;
        for (size_t i = 0; i < cb; ++i)
            nHash = (nHash ^ static_cast<uint8_t>(FoldCase(pch[i]))) * 16777619u;
        return nHash;
    }

    static void Place(Slot* pSlots, size_t nSlots, uint32_t nHash, uint32_t nItem)
    {
        size_t i = nHash & (nSlots - 1);
        while (pSlots[i].nItem != 0)
            i = (i + 1) & (nSlots - 1);
        pSlots[i] = Slot{nHash, nItem};
    }

    void Rehash(size_t nSlots)
    {
        Slot* pNew = static_cast<Slot*>(PosixRealloc(nullptr, nSlots * sizeof(Slot)));
        memset(static_cast<void*>(pNew), 0, nSlots * sizeof(Slot));
        const Slot* pOld = Slots();
        for (size_t i = 0; i < m_nSlots; ++i)
            if (pOld[i].nItem != 0)
                Place(pNew, nSlots, pOld[i].nHash, pOld[i].nItem);
        if (IsOnHeap())
            free(m_pHeap);
        m_pHeap = pNew;
        m_nSlots = nSlots;
    }

    union {
        Slot* m_pHeap;
        Slot m_aInline[INLINE_SLOTS];
    };
    size_t m_nSlots = INLINE_SLOTS;
    size_t m_nUsed = 0;
};
