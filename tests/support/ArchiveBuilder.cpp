/*
 * Builds test archives through libarchive, and the folder trees and sample programs that other
 * tests compare. A builder's items go to writeArchive, which opens a libarchive writer, and
 * sinkWrite carries what it produces to a byte vector or an open file. Items that override a
 * header's name or size take a second path: a plain ustar tar is built in memory, its headers are
 * rewritten there, and the filter is then run over the finished bytes. Failures surface as
 * exceptions, runtime_error for I/O and libarchive, logic_error for a request that cannot be met.
 */
#include "support/ArchiveBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>

#include "support/NoisyPe.h"
#include "support/ProgramBuilder.h"

namespace twinscope::fixtures {

namespace {

// archive_write_free also closes a writer that is still open, which can push more bytes to its
// sink, so the sink must outlive the Writer even when an exception unwinds. The result is dropped
// here, which is why writeArchive closes explicitly and checks that.
struct WriterCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryCloser {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Writer = std::unique_ptr<archive, WriterCloser>;

// Where the archive's bytes go: a vector, or a file.
struct Sink {
    // Exactly one of the two is set; sinkWrite takes the vector if there is one and otherwise uses
    // the file without checking it. Neither is owned.
    Bytes* bytes = nullptr;
    std::FILE* file = nullptr;
};

// libarchive's write callback: the returned count tells it how much was taken, and -1 makes the
// write fail. No error text is set on the archive here, so must() may have only "failed" to
// report.
la_ssize_t sinkWrite(archive*, void* client, const void* data, size_t size)
{
    auto* sink = static_cast<Sink*>(client);
    if (sink->bytes != nullptr) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        sink->bytes->insert(sink->bytes->end(), p, p + size);
        return la_ssize_t(size);
    }
    return std::fwrite(data, 1, size, sink->file) == size ? la_ssize_t(size) : -1;
}

// Turns a libarchive status into an exception. A warning passes, since the operation was still
// carried out; anything worse throws with the library's own text, which may be null.
void must(archive* a, int status, const char* what)
{
    if (status == ARCHIVE_OK || status == ARCHIVE_WARN)
        return;
    const char* why = archive_error_string(a);
    throw std::runtime_error(std::string("archive builder: ") + what + ": " +
                             (why ? why : "failed"));
}

int addFilter(archive* a, ArchiveFilter filter)
{
    switch (filter) {
    case ArchiveFilter::None:
        return archive_write_add_filter_none(a);
    case ArchiveFilter::Gzip:
        return archive_write_add_filter_gzip(a);
    case ArchiveFilter::Xz:
        return archive_write_add_filter_xz(a);
    case ArchiveFilter::Bzip2:
        return archive_write_add_filter_bzip2(a);
    case ArchiveFilter::Zstd:
        return archive_write_add_filter_zstd(a);
    }
    // Reached only by a value outside the enum; openWriter then throws through must().
    return ARCHIVE_FATAL;
}

using FormatSetter = int (*)(archive*);

FormatSetter formatSetter(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::Zip:
        return archive_write_set_format_zip;
    case ArchiveFormat::Ustar:
        return archive_write_set_format_ustar;
    case ArchiveFormat::Pax:
        return archive_write_set_format_pax_restricted;
    }
    return archive_write_set_format_ustar;
}

// Format, filter and blocking have to be set before the open call. The writer keeps the address of
// `sink`, so the caller's object must stay in place for as long as the returned Writer lives.
Writer openWriter(Sink& sink, FormatSetter format, ArchiveFilter filter, bool unblocked)
{
    Writer a(archive_write_new());
    must(a.get(), format(a.get()), "format");
    must(a.get(), addFilter(a.get(), filter), "filter");
    // Unblocked, each header reaches the sink as soon as it is written, so that its offset
    // there is known; blocking would only pad the end.
    if (unblocked)
        must(a.get(), archive_write_set_bytes_per_block(a.get(), 0), "blocking");
    // The archive ends where its format ends it, as zip and the compressors' own programs
    // write them: zeros padding a zstd stream to a whole block would be a second, broken frame.
    must(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1), "blocking");
    must(a.get(), archive_write_open2(a.get(), &sink, nullptr, sinkWrite, nullptr, nullptr),
         "open");
    return a;
}

// Rewrites fields of the ustar header at `at` and its checksum.
void patchHeader(Bytes& tar, std::size_t at, const ArchiveItem& item)
{
    // Guards the offsets recorded by writeItems: the ustar magic lies 257 bytes into a header, so
    // a wrong offset stops here instead of corrupting file data.
    if (at + 512 > tar.size() || std::memcmp(&tar[at + 257], "ustar", 5) != 0)
        throw std::logic_error("archive builder: the entry's header is not where it was written");
    std::uint8_t* h = &tar[at];
    if (item.headerName) {
        if (item.headerName->size() > 100)
            throw std::logic_error("archive builder: a header name holds 100 bytes at most");
        // The whole field is cleared first so that no tail of a longer old name survives. A name
        // of exactly 100 bytes fills the field and has no terminating NUL, which ustar permits.
        std::fill(h, h + 100, 0);
        std::fill(h + 345, h + 500, 0); // the prefix, which would be put before it
        std::copy(item.headerName->begin(), item.headerName->end(), h);
    }
    if (item.headerSize) {
        std::uint64_t size = *item.headerSize;
        // Eleven octal digits hold 33 bits, so smaller sizes are written as text with a NUL: 1000
        // becomes "00000001750". Only the header changes; the data that follows keeps its real
        // length, so the two may disagree.
        if (size < (std::uint64_t{1} << 33)) {
            char octal[13];
            std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
            std::copy(octal, octal + 12, h + 124);
        } else {
            // Larger sizes use the base-256 form: the top bit of the first byte marks it, and the
            // value fills the other eleven bytes, lowest byte last. For 2^33, h[131] becomes 2 and
            // the four bytes after it 0.
            h[124] = 0x80;
            for (int k = 11; k >= 1; --k, size >>= 8)
                h[124 + k] = std::uint8_t(size);
        }
    }
    // The checksum is defined over the header with its own field read as spaces, so this must come
    // after the name and size are rewritten and before the sum. The largest possible sum, 512 *
    // 255, is 377000 in octal and fits the six digits.
    std::fill(h + 148, h + 156, ' ');
    unsigned sum = 0;
    for (int k = 0; k < 512; ++k)
        sum += h[k];
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    std::copy(field, field + 7, h + 148);
    h[155] = ' ';
}

// Writes every item in order. When `headers` is given it gains one offset per item, so headers[i]
// belongs to items[i]; `sinkBytes` must then be the vector an unblocked writer fills, or the
// offsets would be wrong.
void writeItems(archive* a, const std::vector<ArchiveItem>& items, const Bytes* sinkBytes,
                std::vector<std::size_t>* headers)
{
    // One shared block lets an item declare a long run of zeros without holding it in its content.
    // A run of 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
    static const Bytes zeroBlock(1 << 20, 0);
    for (const ArchiveItem& item : items) {
        std::unique_ptr<archive_entry, EntryCloser> e(archive_entry_new());
        archive_entry_set_pathname(e.get(), item.path.c_str());
        // A fixed time and owner keep the entry's metadata independent of the clock and of the
        // user running the tests.
        archive_entry_set_mtime(e.get(), 1700000000, 0);
        archive_entry_set_uid(e.get(), 1000);
        archive_entry_set_gid(e.get(), 1000);
        // Stays 0 for all kinds but File, whose declared size has to equal the content and zeros
        // written below.
        std::uint64_t size = 0;
        switch (item.kind) {
        case ArchiveItem::File:
            archive_entry_set_filetype(e.get(), AE_IFREG);
            archive_entry_set_perm(e.get(), 0644);
            size = item.content.size() + item.zeros;
            break;
        case ArchiveItem::Folder:
            archive_entry_set_filetype(e.get(), AE_IFDIR);
            archive_entry_set_perm(e.get(), 0755);
            break;
        case ArchiveItem::Symlink:
            archive_entry_set_filetype(e.get(), AE_IFLNK);
            archive_entry_set_perm(e.get(), 0777);
            archive_entry_set_symlink(e.get(), item.target.c_str());
            break;
        case ArchiveItem::Hardlink:
            archive_entry_set_filetype(e.get(), AE_IFREG);
            archive_entry_set_perm(e.get(), 0644);
            archive_entry_set_hardlink(e.get(), item.target.c_str());
            break;
        case ArchiveItem::CharDevice:
            archive_entry_set_filetype(e.get(), AE_IFCHR);
            archive_entry_set_perm(e.get(), 0666);
            archive_entry_set_rdevmajor(e.get(), 1);
            archive_entry_set_rdevminor(e.get(), 3);
            break;
        case ArchiveItem::Fifo:
            archive_entry_set_filetype(e.get(), AE_IFIFO);
            archive_entry_set_perm(e.get(), 0644);
            break;
        }
        archive_entry_set_size(e.get(), la_int64_t(size));
        must(a, archive_write_header(a, e.get()), ("header of \"" + item.path + "\"").c_str());
        if (headers)
            headers->push_back(sinkBytes->size() -
                               512); // the entry's own header, after any pax one
        // A negative count is the failure sign here, not a status, so ARCHIVE_FATAL is passed to
        // must() to make it throw with the library's message.
        if (!item.content.empty() &&
            archive_write_data(a, item.content.data(), item.content.size()) < 0)
            must(a, ARCHIVE_FATAL, "data");
        for (std::uint64_t left = item.zeros; left != 0;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left, zeroBlock.size()));
            if (archive_write_data(a, zeroBlock.data(), n) < 0)
                must(a, ARCHIVE_FATAL, "data");
            left -= n;
        }
        // Completes the entry, including tar's padding to a 512-byte boundary, so that the next
        // header starts where it should.
        must(a, archive_write_finish_entry(a), "entry");
    }
}

void writeArchive(Sink& sink, ArchiveFormat format, ArchiveFilter filter,
                  const std::vector<ArchiveItem>& items, bool patch)
{
    // With nothing to patch, the archive streams straight to the sink and any format will do.
    if (!patch) {
        Writer a = openWriter(sink, formatSetter(format), filter, false);
        writeItems(a.get(), items, nullptr, nullptr);
        must(a.get(), archive_write_close(a.get()), "close");
        return;
    }
    // The plain tar first, in memory, its headers patched; then the filter over it whole.
    if (format != ArchiveFormat::Ustar)
        throw std::logic_error(
            "archive builder: header fields are patched into ustar headers only");
    // `tar` and `plain` are declared outside the writer's block because the writer refers to both
    // until it is destroyed. Patching waits for that block to end, when the tar is complete and no
    // longer grows.
    Bytes tar;
    Sink plain{&tar, nullptr};
    std::vector<std::size_t> headers;
    {
        Writer a = openWriter(plain, archive_write_set_format_ustar, ArchiveFilter::None, true);
        writeItems(a.get(), items, &tar, &headers);
        must(a.get(), archive_write_close(a.get()), "close");
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].headerName || items[i].headerSize)
            patchHeader(tar, headers[i], items[i]);
    if (filter == ArchiveFilter::None) {
        if (sink.bytes)
            sink.bytes->insert(sink.bytes->end(), tar.begin(), tar.end());
        else if (std::fwrite(tar.data(), 1, tar.size(), sink.file) != tar.size())
            throw std::runtime_error("archive builder: cannot write");
        return;
    }
    // The raw format adds no headers of its own, so the output is just the compressed tar. Its
    // single entry must be a regular file, and its path does not reach the output.
    Writer a = openWriter(sink, archive_write_set_format_raw, filter, false);
    std::unique_ptr<archive_entry, EntryCloser> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), "data");
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_size(e.get(), la_int64_t(tar.size()));
    must(a.get(), archive_write_header(a.get(), e.get()), "raw header");
    if (archive_write_data(a.get(), tar.data(), tar.size()) < 0)
        must(a.get(), ARCHIVE_FATAL, "raw data");
    must(a.get(), archive_write_close(a.get()), "close");
}

} // namespace

const char* archiveFilterName(ArchiveFilter filter)
{
    switch (filter) {
    case ArchiveFilter::None:
        return "none";
    case ArchiveFilter::Gzip:
        return "gzip";
    case ArchiveFilter::Xz:
        return "xz";
    case ArchiveFilter::Bzip2:
        return "bzip2";
    case ArchiveFilter::Zstd:
        return "zstd";
    }
    return "";
}

// Probes a throwaway writer that is never opened, so nothing is written.
bool archiveFilterAvailable(ArchiveFilter filter)
{
    // ARCHIVE_WARN means an outside program would do the work: not what the tests mean to use.
    Writer a(archive_write_new());
    return addFilter(a.get(), filter) == ARCHIVE_OK;
}

// One overridden header field in any item sends the whole archive down the in-memory path, which
// accepts ustar only.
bool ArchiveBuilder::patched() const
{
    return std::any_of(items_.begin(), items_.end(), [](const ArchiveItem& i) {
        return i.headerName.has_value() || i.headerSize.has_value();
    });
}

Bytes ArchiveBuilder::build() const
{
    Bytes out;
    Sink sink{&out, nullptr};
    writeArchive(sink, format_, filter_, items_, patched());
    return out;
}

// Replaces an existing file and returns `path`, so the call can be used in place of the name. If
// writing fails, the partial file stays on disk.
std::string ArchiveBuilder::writeTo(const std::string& path) const
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         std::fclose);
    if (!file)
        throw std::runtime_error("archive builder: cannot write " + path);
    Sink sink{nullptr, file.get()};
    writeArchive(sink, format_, filter_, items_, patched());
    // Flushed by hand because the deleter discards fclose's result, and a full disk may show only
    // when the buffer is written out.
    if (std::fflush(file.get()) != 0)
        throw std::runtime_error("archive builder: cannot write " + path);
    return path;
}

} // namespace twinscope::fixtures

namespace twinscope::fixtures {

// Creates missing parent folders and overwrites files already there. Paths are meant to be
// relative: an absolute one would replace `root` when joined.
void writeTree(const std::string& root, const std::vector<std::pair<std::string, Bytes>>& files)
{
    for (const auto& [path, bytes] : files) {
        const std::filesystem::path file = std::filesystem::path(root) / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
}

// Built on the first call and shared from then on, so tests get the same bytes by reference and
// cannot alter them.
const ReleasePes& releasePes()
{
    static const ReleasePes pes = [] {
        Program p;
        p.relocateCode = true; // so that a rebased copy is the same program
        p.strings = {"first string", "second string"};
        p.functions = {{"main", {call(1), call(2), nameString(1), loadVariable(0)}},
                       {"alpha", {movEax(5), call(2)}},
                       {"beta", {movEcx(7), loadVariable(1), nameString(0)}}};
        Program changed = p;
        // The one difference from `p`: the first instruction of "alpha" loads 6 instead of 5.
        changed.functions[1].ops[0] = movEax(6);
        Program rebased = p;
        rebased.imageBase = 0x10000000;
        const NoisyPe noisy = noisyPe();
        // Same generator as `noisy`, with two header fields overwritten, so the pair differs only
        // there.
        const NoisyPe relinked = noisyPe([](Bytes& b, const Layout& l) {
            put32(b, l.ntHeaders + 8, 0x5EEDF00D);       // TimeDateStamp
            put32(b, l.optionalHeader + 64, 0x0001F00D); // CheckSum
        });
        // The order here must follow the order of ReleasePes's fields, since the values are
        // matched by position.
        return ReleasePes{buildProgram(p).bytes, buildProgram(changed).bytes,
                          buildProgram(rebased).bytes, noisy.bytes, relinked.bytes};
    }();
    return pes;
}

} // namespace twinscope::fixtures
