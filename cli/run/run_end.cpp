/*
 * Clears up in separately guarded steps, so a std::exception from the stages, the landings or the
 * caches is logged as a warning and the steps after it still run.
 */
#include "cli/run/run_end.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <iostream>

#include "core/fs/created_folders.h"
#include "core/run/beside.h"
#include "core/pdf/ocr_segment_cache.h"
#include "core/run/placement.h"
#include "core/work/stop.h"

namespace varo::cli {

void run_leftovers_clear() {
  // A stop under way ends the run itself, with its cancels and report.
  stop_yield();
  try {
    for (const auto& body : landing::beside_stages_open()) landing::beside_stage_abandon(body);
  } catch (const std::exception& e) {
    spdlog::warn("{}", e.what());
  }
  try {
    forgotten_landings_release(std::cerr);
  } catch (const std::exception& e) {
    spdlog::warn("{}", e.what());
  }
  // Takes only folders that are empty by now, so it follows the discarding of staged files.
  created_folders_remove_empty(created_folders_take());
  try {
    ocr_cache_remove_deferred();
  } catch (const std::exception& e) {
    spdlog::warn("{}", e.what());
  }
}

}  // namespace varo::cli
