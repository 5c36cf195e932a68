#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

namespace twinscope::compare {
class CompareSession;
}

namespace twinscope::cli {

// Every JSON document the commands print starts alike: the format version, then the files
// ("path" of one file, as info writes it, or "first" and "second" objects that start with
// their paths). Offsets, addresses and sizes are numbers in every document; null stands where
// a value is missing.
using Json = nlohmann::ordered_json;

Json jsonDocument(const std::string& firstPath, const std::string& secondPath);

// "lengthDifference": which bytes only the longer of two whole files has, or null (files of
// one length, or stretches compared through --range).
Json lengthDifferenceJson(const compare::CompareSession& session, bool wholeFiles);

// The document as one line of text, names that are not UTF-8 replaced rather than refused.
std::string jsonText(const Json& document);

} // namespace twinscope::cli
