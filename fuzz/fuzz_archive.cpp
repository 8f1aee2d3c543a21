// Arbitrary bytes as a static-library archive: the reader, the signature
// extraction of every member, and matching against the resulting index.
#include <cstdint>
#include <vector>

#include "image/archive.h"
#include "image/library_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    auto archive = parseArchive(data, static_cast<uint32_t>(size));
    if (!archive) return 0;
    std::vector<LibrarySignature> signatures;
    for (const ArchiveMember& m : archive->members) extractSignatures(m, signatures);
    // Index them and probe with the archive's own bytes at every member.
    LibraryIndex index;
    index.build(std::move(signatures));
    for (const ArchiveMember& m : archive->members)
        if (m.memberData.size) index.match(m.memberData.data, m.memberData.size);
    index.match(data, static_cast<uint32_t>(size));
    return 0;
}
