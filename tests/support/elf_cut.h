// Where to cut a shared object so that it is what an interrupted copy
// leaves: past its headers, short of the end of its last loadable segment.
// Half the file is not always that: a library built with debugging
// information keeps much unloaded data at its end.
#pragma once

#include <elf.h>
#include <link.h>
#include <string.h>

#include <string>

inline size_t ElfCutShort(const std::string& image)
{
    ElfW(Ehdr) header;
    memcpy(&header, image.data(), sizeof(header));
    const size_t cbHeaders = header.e_phoff + header.e_phnum * sizeof(ElfW(Phdr));
    size_t cbSegments = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        memcpy(&segment, image.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
        if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > cbSegments)
            cbSegments = segment.p_offset + segment.p_filesz;
    }
    return (cbHeaders + cbSegments) / 2;
}
