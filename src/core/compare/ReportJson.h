#pragma once

#include <string>

#include "core/compare/JsonWriter.h"
#include "core/compare/ReportDocument.h"
#include "core/compare/ReportText.h"

namespace twinscope::compare {

// The structured report as one JSON document, for programs. Offsets and addresses are hex
// text as the views show them ("00001000"; addresses 16 digits in a 64-bit image), counts are
// numbers, and the keys stay as they are from one version to the next. Each part goes to the
// sink as it is handed over.
class JsonReport : public ReportWriter {
  public:
    explicit JsonReport(ReportSink& sink) : sink_(sink), json_(text_) {}

    void head(const ReportHead& head) override;
    void block(const ReportBlock& block) override;
    void tail(const ReportTail& tail) override;

  private:
    void flush();
    void file(const ReportFile& file);
    void side(const ReportSide& side, pe::Arch arch);

    ReportSink& sink_;
    std::string text_; // made but not yet handed to the sink
    JsonWriter json_;
    pe::Arch arch_[2] = {pe::Arch::Pe32, pe::Arch::Pe32};
};

} // namespace twinscope::compare
