// The item schema's TOML texts, compiled into the program.
#pragma once

namespace varo::schema {
extern const char* const kFieldsToml;
extern const char* const kTypesToml;
extern const char* const kSectionsToml;
extern const char* const kStructsToml;
}  // namespace varo::schema
