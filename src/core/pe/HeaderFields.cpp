/*
 * Turns the headers of a PE image into a flat list of rows, driven by tables of names, offsets and
 * widths. headerFieldRows walks them in listing order: DOS offsets count from the start of the
 * file, the others from image.ntHeaders, and the architecture picks the optional header table and
 * the start of the directories. The tree is carried by the row levels alone, so a row belongs
 * under the nearest earlier row of a lower level and the order of the pushes matters.
 */
#include "core/pe/HeaderFields.h"

#include "core/pe/HexText.h"

namespace twinscope::pe {

namespace {

// The offset counts from the base its table uses. The width is in bytes and also sets how many
// bytes are dumped and, doubled, how many digits the value gets.
struct Field {
    const char* name;
    unsigned offset;
    unsigned width;
};

// The arrays e_res and e_res2 take one row per 16-bit word, so names repeat and cannot serve as
// keys.
constexpr Field kDosFields[] = {
    {"e_magic", 0, 2},     {"e_cblp", 2, 2},      {"e_cp", 4, 2},        {"e_crlc", 6, 2},
    {"e_cparhdr", 8, 2},   {"e_minalloc", 10, 2}, {"e_maxalloc", 12, 2}, {"e_ss", 14, 2},
    {"e_sp", 16, 2},       {"e_csum", 18, 2},     {"e_ip", 20, 2},       {"e_cs", 22, 2},
    {"e_lfarlc", 24, 2},   {"e_ovno", 26, 2},     {"e_res", 28, 2},      {"e_res", 30, 2},
    {"e_res", 32, 2},      {"e_res", 34, 2},      {"e_oemid", 36, 2},    {"e_oeminfo", 38, 2},
    {"e_res2", 40, 2},     {"e_res2", 42, 2},     {"e_res2", 44, 2},     {"e_res2", 46, 2},
    {"e_res2", 48, 2},     {"e_res2", 50, 2},     {"e_res2", 52, 2},     {"e_res2", 54, 2},
    {"e_res2", 56, 2},     {"e_res2", 58, 2},     {"e_lfanew", 60, 4},
};

// Offsets from e_lfanew.
constexpr Field kFileHeaderFields[] = {
    {"Signature", 0, 4},          {"Machine", 4, 2},          {"NumberOfSections", 6, 2},
    {"TimeDateStamp", 8, 4},      {"PointerToSymbolTable", 12, 4},
    {"NumberOfSymbols", 16, 4},   {"SizeOfOptionalHeader", 20, 2},
    {"Characteristics", 22, 2},
};

// Starts at 24, behind the 4-byte signature and the 20-byte file header.
constexpr Field kOptionalFieldsPe32[] = {
    {"Magic", 24, 2},
    {"MajorLinkerVersion", 26, 1},
    {"MinorLinkerVersion", 27, 1},
    {"SizeOfCode", 28, 4},
    {"SizeOfInitializedData", 32, 4},
    {"SizeOfUninitializedData", 36, 4},
    {"AddressOfEntryPoint", 40, 4},
    {"BaseOfCode", 44, 4},
    {"BaseOfData", 48, 4},
    {"ImageBase", 52, 4},
    {"SectionAlignment", 56, 4},
    {"FileAlignment", 60, 4},
    {"Major OS Version", 64, 2},
    {"Minor OS Version", 66, 2},
    {"MajorImageVersion", 68, 2},
    {"MinorImageVersion", 70, 2},
    {"MajorSubsystemVersion", 72, 2},
    {"MinorSubsystemVersion", 74, 2},
    {"Win32VersionValue", 76, 4},
    {"SizeOfImage", 80, 4},
    {"SizeOfHeaders", 84, 4},
    {"CheckSum", 88, 4},
    {"Subsystem", 92, 2},
    {"DllCharacteristics", 94, 2},
    {"SizeOfStackReserve", 96, 4},
    {"SizeOfStackCommit", 100, 4},
    {"SizeOfHeapReserve", 104, 4},
    {"SizeOfHeapCommit", 108, 4},
    {"LoaderFlags", 112, 4},
    {"NumberOfRvaAndSizes", 116, 4},
};

// PE32+ has no BaseOfData and an 8-byte ImageBase from 48, so both tables agree again at 56. The
// four stack and heap sizes are 8 bytes wide too, which puts LoaderFlags at 128 instead of 112.
constexpr Field kOptionalFieldsPe32Plus[] = {
    {"Magic", 24, 2},
    {"MajorLinkerVersion", 26, 1},
    {"MinorLinkerVersion", 27, 1},
    {"SizeOfCode", 28, 4},
    {"SizeOfInitializedData", 32, 4},
    {"SizeOfUninitializedData", 36, 4},
    {"AddressOfEntryPoint", 40, 4},
    {"BaseOfCode", 44, 4},
    {"ImageBase", 48, 8},
    {"SectionAlignment", 56, 4},
    {"FileAlignment", 60, 4},
    {"Major OS Version", 64, 2},
    {"Minor OS Version", 66, 2},
    {"MajorImageVersion", 68, 2},
    {"MinorImageVersion", 70, 2},
    {"MajorSubsystemVersion", 72, 2},
    {"MinorSubsystemVersion", 74, 2},
    {"Win32VersionValue", 76, 4},
    {"SizeOfImage", 80, 4},
    {"SizeOfHeaders", 84, 4},
    {"CheckSum", 88, 4},
    {"Subsystem", 92, 2},
    {"DllCharacteristics", 94, 2},
    {"SizeOfStackReserve", 96, 8},
    {"SizeOfStackCommit", 104, 8},
    {"SizeOfHeapReserve", 112, 8},
    {"SizeOfHeapCommit", 120, 8},
    {"LoaderFlags", 128, 4},
    {"NumberOfRvaAndSizes", 132, 4},
};

// RVA and size alternate, and the position in this table gives the file offset: ImportSize, at
// index 3, lies 12 bytes in. Adding or removing a name in the middle would shift every later row.
constexpr const char* kDirectoryNames[] = {
    "ExportRVA",        "ExportSize",        "ImportRVA",
    "ImportSize",       "ResourseRVA",       "ResourseSize",
    "ExceptionRVA",     "ExceptionSize",     "SecurityRVA",
    "SecuritySize",     "RelocationRVA",     "RelocationSize",
    "DebugRVA",         "DebugSize",         "ArchitectureRVA",
    "ArchitectureSize", "Reserved",          "Reserved",
    "TSL RVA",          "TSL Size",          "ConfigurationRVA",
    "ConfigurationSize", "BoundImportRVA",   "BoundImportSize",
    "ImportAddressTableRVA", "ImportAddressTableSize", "DelayImportRVA",
    "DelayImportSize",  ".NET MetaDataRVA",  ".NET MetaDataSize",
};

// Where the directories begin, right behind NumberOfRvaAndSizes: 116 + 4 here and 132 + 4 for
// PE32+.
constexpr unsigned kDirectoriesPe32 = 120;
constexpr unsigned kDirectoriesPe32Plus = 136;

HeaderFieldRow group(const char* name, int level, bool expanded)
{
    HeaderFieldRow row;
    row.name = name;
    row.level = level;
    row.expanded = expanded;
    row.group = true;
    return row;
}

// The offset is shown even where the file ends before it; the dump then holds the bytes that
// exist.
HeaderFieldRow field(const ByteReader& in, const char* name, std::uint64_t offset,
                     unsigned width, int level)
{
    HeaderFieldRow row;
    row.name = name;
    row.level = level;
    row.offset = hexUpper(offset, 8);
    row.dump = hexBytes(in.clipped(offset, width));
    // A 2-byte value 0x14C is shown as 014C, while its dump reads 4C01. Without a value, data
    // stays empty.
    if (auto value = in.le(offset, width))
        row.data = hexUpper(*value, static_cast<int>(2 * width));
    return row;
}

} // namespace

std::vector<HeaderFieldRow> headerFieldRows(const PeImage& image)
{
    const ByteReader in = image.reader();
    const bool pe32 = image.arch == Arch::Pe32;
    const std::uint64_t nt = image.ntHeaders;

    std::vector<HeaderFieldRow> rows;
    // Exactly what PE32 needs: 5 groups, 31 DOS, 8 file header, 30 optional header and 30
    // directory rows. PE32+ fills one fewer.
    rows.reserve(104);
    rows.push_back(group("DOS Header", 0, false));
    for (const Field& f : kDosFields)
        rows.push_back(field(in, f.name, f.offset, f.width, 1));

    rows.push_back(group("Nt Header", 0, true));
    rows.push_back(group("File Header", 1, true));
    for (const Field& f : kFileHeaderFields)
        rows.push_back(field(in, f.name, nt + f.offset, f.width, 2));

    rows.push_back(group("Optional Header", 1, true));
    if (pe32)
        for (const Field& f : kOptionalFieldsPe32)
            rows.push_back(field(in, f.name, nt + f.offset, f.width, 2));
    else
        for (const Field& f : kOptionalFieldsPe32Plus)
            rows.push_back(field(in, f.name, nt + f.offset, f.width, 2));

    rows.push_back(group("Data Directories", 2, false));
    // The directory rows are listed whatever NumberOfRvaAndSizes says. For PE32+, ImportRVA at
    // index 2 is read from nt + 136 + 8.
    const std::uint64_t first = nt + (pe32 ? kDirectoriesPe32 : kDirectoriesPe32Plus);
    for (std::size_t i = 0; i < std::size(kDirectoryNames); ++i)
        rows.push_back(field(in, kDirectoryNames[i], first + 4 * i, 4, 3));
    return rows;
}

} // namespace twinscope::pe
