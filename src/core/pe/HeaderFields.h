#pragma once

#include <string>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::pe {

// One row of the header field listing. Group rows carry only their name; field rows carry
// the field's file offset, its bytes in file order and its value.
struct HeaderFieldRow {
    std::string name;
    int level = 0;
    bool expanded = false;
    bool group = false;
    std::string offset; // 8 hex digits
    std::string dump;   // the bytes as stored, two hex digits each
    std::string data;   // the value, two hex digits per byte

    friend bool operator==(const HeaderFieldRow&, const HeaderFieldRow&) = default;
};

// Every DOS, file header, optional header and data directory field, read from the file
// through e_lfanew, in listing order, with the groups' initial expanded flags. A field that
// the end of the file cuts short shows the bytes that exist and no value.
std::vector<HeaderFieldRow> headerFieldRows(const PeImage& image);

} // namespace twinscope::pe
