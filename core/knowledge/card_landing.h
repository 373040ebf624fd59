// Bringing a job's cards into the library: the card lists of every material
// merged by card id, cards the library already holds left alone, the new
// ones written as notes in the folder of their kind under cards/, with the
// documents they came from and, when known, those documents' digests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/knowledge/job_client.h"

namespace varo::knowledge {

struct WrittenCard {
  fs::path path;
  std::string title, kind;
};

struct CardLanding {
  std::vector<WrittenCard> written;
  uint64_t kept = 0;
  uint64_t unattributed = 0;
};

// `job_items`: material id -> the run's documents that produced it (empty
// for a material of the job no document of this run produced).
CardLanding cards_fetch_land(const CloudContext& c, const fs::path& root,
                             const std::map<std::string, std::vector<std::string>>& job_items,
                             const std::map<std::string, std::string>& digests);

}  // namespace varo::knowledge
