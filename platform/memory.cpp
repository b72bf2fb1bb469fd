/*
 * Wraps malloc and free; asking for one byte instead of zero makes null mean failure alone.
 */
#include <stdlib.h>

#include "platform/afx.h"
#include "platform/core.h"

void* AfxAlloc(size_t cbSize)
{
    void* pBlock = malloc(cbSize != 0 ? cbSize : 1);
    if (pBlock == nullptr)
        CoreOutOfMemory();
    return pBlock;
}

void AfxFree(void* pBlock)
{
    free(pBlock);
}
