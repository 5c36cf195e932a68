#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/compare/ReportDocument.h"
#include "core/compare/ReportText.h"

namespace twinscope::compare {

// The window's highlight colour until the user picks another (0x00BBGGRR).
constexpr std::uint32_t kReportHighlightColour = 0x90EE90;

// The structured report as one self-contained HTML page, to read in a browser, pass on or
// print: both summaries and section tables with what differs marked, then each difference as
// the two listings side by side, the differing rows on the highlight colour (0x00BBGGRR).
// The page has its style inline and nothing else: no script, nothing fetched. Each part goes
// to the sink as it is handed over.
class HtmlReport : public ReportWriter {
  public:
    explicit HtmlReport(ReportSink& sink, std::uint32_t highlightColour = kReportHighlightColour)
        : sink_(sink), highlight_(highlightColour)
    {
    }

    void head(const ReportHead& head) override;
    void block(const ReportBlock& block) override;
    void tail(const ReportTail& tail) override;

  private:
    void flush();

    ReportSink& sink_;
    std::uint32_t highlight_;
    std::string text_; // made but not yet handed to the sink
    pe::Arch arch_[2] = {pe::Arch::Pe32, pe::Arch::Pe32};
    std::string names_[2]; // the files' names, escaped
    std::string columns_;  // a listing's column widths
};

// Text as HTML character data or attribute value: & < > " ' as references, control characters
// as visible \xNN, bytes that are not UTF-8 as U+FFFD.
void appendHtmlEscaped(std::string& out, std::string_view text);

} // namespace twinscope::compare
