#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/compare/FileVerdicts.h"
#include "core/compare/JsonWriter.h"
#include "core/compare/ReportDocument.h"
#include "core/compare/ReportText.h"

namespace twinscope::compare {

// The version every JSON document of the program starts with. Bumped only when a key changes
// its meaning or type or goes away; new keys leave it as it is.
inline constexpr std::uint64_t kJsonVersion = 2;

// A number, or null where there is none.
void writeNumberOrNull(JsonWriter& json, std::string_view key, std::optional<std::uint64_t> value);
// "lengthDifference": which bytes only the longer file has, or null.
void writeLengthDifference(JsonWriter& json, const std::optional<LengthDifference>& difference,
                           const std::string& meaning);

// The structured report as one JSON document, for programs. Offsets, addresses and sizes are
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
    void side(const ReportSide& side);

    ReportSink& sink_;
    std::string text_; // made but not yet handed to the sink
    JsonWriter json_;
};

} // namespace twinscope::compare
