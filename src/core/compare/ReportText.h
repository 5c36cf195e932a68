#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace twinscope::compare {

// Where a report's text goes as it is made.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual void write(std::string_view text) = 0;
    // Copies `length` bytes written earlier at `offset` into `out`; false when that cannot be
    // done (a report that could not be stored, whose text no longer matters).
    virtual bool readBack(std::uint64_t offset, std::size_t length, char* out) = 0;
};

// A report kept in memory.
class StringSink : public ReportSink {
public:
    void write(std::string_view text) override { text_.append(text); }
    bool readBack(std::uint64_t offset, std::size_t length, char* out) override;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A report's text on its way to a sink, line by line, with each line kept only when no equal
// line came before it (separators and the header are written as they are). Only the latest
// part of the text stays in memory; an earlier line is read back from the sink when a new one
// may equal it, which with a good hash is when it does.
class ReportText {
public:
    explicit ReportText(ReportSink& sink);
    ~ReportText();
    ReportText(const ReportText&) = delete;
    ReportText& operator=(const ReportText&) = delete;

    // A line written as it is (CR LF added).
    void writeLine(std::string_view line);

    // A line made in place: beginLine() gives room for kMaxLine characters; endLineOnce()
    // keeps the `length` characters written there unless an equal line was kept before (CR LF
    // added), and tells whether it did.
    static constexpr std::size_t kMaxLine = 1024;
    char* beginLine();
    bool endLineOnce(std::size_t length);

    // The same for a line made elsewhere, whose hashLine() is known.
    bool addLineOnce(std::string_view line, std::uint64_t hash);
    static std::uint64_t hashLine(std::string_view line);

    // Writes out what is held; the text is complete afterwards.
    void finish();

    std::uint64_t lineCount() const { return lines_; }

private:
    bool keepOnce(std::size_t length, std::uint64_t hash); // the line at the end of the text
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint64_t lines_ = 0;
};

} // namespace twinscope::compare
