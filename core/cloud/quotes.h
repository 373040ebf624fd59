// The quotes the user confirmed before billed cloud work, and the check that
// the input did not change since: a changed file is not uploaded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varo {

// "{size}-{sha256 hex}" of a file (read in 64 KiB pieces); none when it
// cannot be read.
std::optional<std::string> input_fingerprint(const std::filesystem::path& path);

// Records the quote shown for an input (key: its source location, else the
// input path): "v1:" + fields separated by ":" whose last is the fingerprint.
void quote_record_set(const std::string& key, const std::string& record);
std::optional<std::string> quote_record_lookup(const std::string& key);
// Set by the convert command once it recorded the confirmed quotes: inputs
// without a record are then refused too.
void quote_records_required(bool on);
void quote_records_reset_for_tests();

// Throws QuoteChanged when the input differs from what was quoted (or has no
// quote while quotes are required).
void cloud_quote_check(const std::string& key, const std::filesystem::path& input);

}  // namespace varo
