#include <stdlib.h>

#include "platform/afx.h"

void* AfxAlloc(size_t cbSize)
{
    void* pBlock = malloc(cbSize != 0 ? cbSize : 1);
    if (pBlock == nullptr)
        abort();  // nothing has been half-written: every file change is atomic
    return pBlock;
}

void AfxFree(void* pBlock)
{
    free(pBlock);
}
