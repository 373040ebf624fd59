// Apple iWork packages (Pages, Numbers, Keynote): ZIP packages of IWA
// archives, Snappy-framed streams of protobuf objects. No schema is compiled
// in: text storages and presenter notes are found by their type and shape,
// everything else by harvesting readable strings. Every length, count and
// nesting level read from the file is bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/document_dispatch.h"

namespace varo {

// Throw a document error.
ReaderOutput pages_to_markdown(const std::filesystem::path& path);
ReaderOutput numbers_to_markdown(const std::filesystem::path& path);
ReaderOutput keynote_to_markdown(const std::filesystem::path& path);

inline constexpr std::uint64_t kIwaOutputLimit = 67108864;

// Decodes one Snappy raw block, appending to `out`, which may grow to
// `limit` bytes in all. False with the reason in `error`.
bool snappy_block_decode(std::string_view block, std::string& out, std::uint64_t limit, std::string& error);

// The concatenated chunk payloads of an IWA stream; false with the reason.
bool iwa_chunks_decode(std::string_view data, std::string& out, std::string& error);

struct IwaObject {
  std::string payload;
  std::uint64_t archive_id = 0;
  std::uint32_t type = 0;
};
struct IwaParse {
  std::vector<IwaObject> objects;
  std::size_t stop = 0;  // where parsing ended
};
IwaParse iwa_objects_parse(std::string_view stream);

struct ProtoField {
  std::uint32_t number = 0;
  bool varint = false;
  std::uint64_t value = 0;
  std::string_view bytes;  // length-delimited fields
};
std::vector<ProtoField> proto_fields_read(std::string_view message);
// (field number, identifier) of every reference message below `fields`.
std::vector<std::pair<std::uint32_t, std::uint64_t>> proto_refs_collect(
    const std::vector<ProtoField>& fields);
std::vector<std::string> proto_strings_harvest(std::string_view message);
std::vector<std::string> storage_text_strings(std::string_view payload);
std::string iwork_text_clean(std::string_view text);

// Title from an XML property list's "title" key.
std::optional<std::string> iwork_plist_title(std::string_view plist);

}  // namespace varo
