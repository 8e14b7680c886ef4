// result_words.h - a sentence for every result that a workflow can end
// with: the bridge's 1 and the results that the sample worker documents
// (worker/README.md), so that the user reads the reason, not a number.
// veskin-host prints them as its Reason and the outcome events carry them
// (field reason), so that both say the same.
#pragma once

#include <cstdint>
#include <string>

namespace results {

// What the user is told about a result. stateFolder, when known, is named
// where the result is about the worker's records.
std::string resultWords(int32_t result, const std::string& stateFolder = std::string());

// "succeeded", "cancelled", or failed/refused by how the operation ended:
// refused when the action itself answered the result, failed when a
// completion did.
std::string verdictOf(int32_t result, bool answeredAtOnce);

}  // namespace results
