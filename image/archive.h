// Static-library archives ("!<arch>\n") as the Microsoft librarian and the
// GNU tools write them, and the function signatures of the COFF objects
// inside.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/byte_view.h"
#include "image/library_index.h"

// One ordinary member (linker members and the long-name table are not
// members in this sense). memberData is a window on the archive's bytes.
struct ArchiveMember {
    std::string memberName;
    uint32_t memberOffset = 0;  // of the member header, from the file start
    uint32_t memberSize = 0;
    ByteView memberData;
};

struct Archive {
    std::vector<uint8_t> bytes;  // the whole file; the members point into it
    std::vector<ArchiveMember> members;

    Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    Archive(Archive&&) = default;
    Archive& operator=(Archive&&) = default;
};

// Reads the archive at path whole. Nothing when the file cannot be read, is
// not an archive, or its member headers are damaged; *reason then says why.
std::optional<Archive> loadArchive(const std::string& path, std::string* reason = nullptr);
// The same from bytes in memory (copied).
std::optional<Archive> parseArchive(const uint8_t* data, uint32_t size, std::string* reason = nullptr);

// Appends one signature per function symbol of member, an i386 COFF object,
// in symbol-table order. Any other member (an import-library entry, a
// 64-bit object, a damaged object) adds nothing; a function whose section
// or relocations do not lie inside the member is left out.
void extractSignatures(const ArchiveMember& member, std::vector<LibrarySignature>& out);
