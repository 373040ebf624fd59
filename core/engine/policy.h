// A library folder marked local only (its `.varo/policy.json`): its content
// must not leave the computer. Reads the mark, finds a file's library, and
// refuses a step that would send content out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/choice.h"
#include "core/error/error.h"

namespace varo::engine {

struct LibraryPolicy {
  std::filesystem::path library;
  std::optional<std::string> note;  // why the file could not be understood
  bool local_only = false;
};

// Never fails: an unusable file counts as local only, with the note.
LibraryPolicy library_policy_read(const std::filesystem::path& library);
// The library folder holding the path (nearest folder whose `.varo` holds
// `library.json`); none for a path that does not exist or lies outside.
std::optional<std::filesystem::path> library_root_of(const std::filesystem::path& path);
// The active profile's library with its policy; none without a library.
std::optional<LibraryPolicy> active_library_policy();

// The step that was stopped; the first three are the target groups.
enum class Purpose : uint8_t {
  CloudRecognition = 0,
  CloudTranscription = 1,
  CloudGeneration = 2,
  HotwordExtraction = 3,
  LiteratureLookup = 4,
  CloudBackup = 5,
};
Purpose purpose_of(Target t);

// Where an untrusted local engine address came from.
enum class AddressSource : uint8_t { Environment = 0, ConfiguredUrl = 1, EngineCommand = 2 };

// The refusal; stable code `local_only` for a cloud step, `egress_unknown`
// for a local engine address that may forward content elsewhere.
struct LocalOnlyRefusal {
  std::optional<std::filesystem::path> library;
  std::optional<std::string> note;
  bool engine_address = false;  // kind 1
  AddressSource source = AddressSource::Environment;
  Purpose purpose = Purpose::CloudRecognition;
  std::optional<std::string> caller_message;
  std::string message() const;
  const char* code() const { return engine_address ? "egress_unknown" : "local_only"; }
};

// A refusal of a cloud step when the policy is local only.
std::optional<Error> local_only_refusal(Purpose purpose, const LibraryPolicy& policy,
                                        const std::optional<std::string>& caller_message = std::nullopt);
// A refusal when the active library or the library of any input is local
// only; configuration read errors are thrown.
std::optional<Error> cloud_allowed_check(Purpose purpose, const std::vector<std::filesystem::path>& inputs,
                                         const std::optional<std::string>& caller_message = std::nullopt);
// A refusal when a library concerned is local only and the address is not
// the engine this process found on this computer.
std::optional<Error> local_engine_egress_check(Target t, const std::string& address,
                                               const std::vector<std::filesystem::path>& inputs = {});

}  // namespace varo::engine
