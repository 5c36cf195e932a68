#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/compare/ReportDocument.h"
#include "core/compare/SpoolFile.h"
#include "core/compare/ReportText.h"

namespace twinscope::compare {

// The window's highlight colour until the user picks another (0x00BBGGRR).
constexpr std::uint32_t kReportHighlightColour = 0x90EE90;

// The structured report as one self-contained HTML page, to read in a browser, pass on or
// print: both summaries and section tables with what differs marked, an index of the
// differences (how many in each section and of each kind, with links to them), then each
// difference as the two listings side by side, the differing rows on the highlight colour
// (0x00BBGGRR). The page has its style inline and nothing else: no script, nothing fetched;
// a browser lays out only the blocks on screen, so that a page of many thousands shows at once.
//
// The index goes before the blocks but is known only after them: the blocks wait in an
// unnamed temporary file (in $TMPDIR, or /tmp) until the tail, and what is held in memory is
// the index's counts and links. Without a temporary file the blocks go straight to the sink
// and the index follows them.
class HtmlReport : public ReportWriter {
  public:
    explicit HtmlReport(ReportSink& sink, std::uint32_t highlightColour = kReportHighlightColour);
    ~HtmlReport() override;
    HtmlReport(const HtmlReport&) = delete;
    HtmlReport& operator=(const HtmlReport&) = delete;

    void head(const ReportHead& head) override;
    void block(const ReportBlock& block) override;
    void tail(const ReportTail& tail) override;

  private:
    struct Tally;
    struct Listed;

    void flush();       // what was made, to the spool (or to the sink without one)
    void flushToSink(); // what was made, to the sink
    void appendRowless(std::string& out, const ReportBlock& block);

    ReportSink& sink_;
    std::uint32_t highlight_;
    std::string text_; // made but not yet handed on
    pe::Arch arch_[2] = {pe::Arch::Pe32, pe::Arch::Pe32};
    std::string names_[2]; // the files' names, escaped
    std::unique_ptr<SpoolFile> spool_; // blocks wait here while the index is gathered
    std::unique_ptr<Tally> bySection_, byMeaning_;
    std::vector<Listed> listed_; // the latest blocks with rows, for a block without any
    std::uint64_t rowless_ = 0;  // blocks without rows of their own
};

// Text as HTML character data or attribute value: & < > " ' as references, control characters
// as visible \xNN, bytes that are not UTF-8 as U+FFFD.
void appendHtmlEscaped(std::string& out, std::string_view text);

} // namespace twinscope::compare
