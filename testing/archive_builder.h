// Small archives in the packings libarchive writes (7z, tar, ZIP), built in memory for tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varo::testing {

enum class Packing { SevenZip, Tar, Zip };

// The archive's bytes, entries in the order given.
std::string make_archive(Packing packing, const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace varo::testing
