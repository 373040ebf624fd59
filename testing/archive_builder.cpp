/*
 * Writes the entries through libarchive into a string sized beforehand, then cuts the string to
 * the bytes used.
 */
#include "testing/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace varo::testing {

std::string make_archive(Packing packing, const std::vector<std::pair<std::string, std::string>>& entries) {
  // The buffer cannot grow while libarchive writes to it, so `room` has to cover format overhead
  // too: one entry `a.txt` of 5 bytes gives 65536 + 5 + 5 + 1024 = 66570.
  std::size_t room = 65536;
  for (const auto& [name, data] : entries) room += name.size() + data.size() + 1024;
  std::string out(room, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  switch (packing) {
    case Packing::SevenZip:
      archive_write_set_format_7zip(a);
      break;
    case Packing::Tar:
      archive_write_set_format_pax_restricted(a);
      break;
    case Packing::Zip:
      archive_write_set_format_zip(a);
      break;
  }
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be set before the header is written, since tar stores it ahead of the data.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes what the format puts at the end, so `used` is final only after this.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace varo::testing
