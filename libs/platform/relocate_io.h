// Plain file reading and create-new writing in chunks, with a flush to disk
// and the setting of a file's last-write time: what a faithful copy of a
// folder needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// A file opened for reading (never through a final link).
class ChunkReader {
 public:
  // Throws std::system_error.
  explicit ChunkReader(const std::filesystem::path& path);
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader();
  // Up to `n` bytes; 0 at the end. Throws std::system_error.
  size_t read(char* buf, size_t n);

 private:
  int fd_ = -1;
};

// A file that did not exist before (never replacing anything, a dangling
// link included).
class NewFileWriter {
 public:
  // Throws std::system_error (EEXIST when anything is there).
  explicit NewFileWriter(const std::filesystem::path& path, int mode = 0644);
  NewFileWriter(const NewFileWriter&) = delete;
  NewFileWriter& operator=(const NewFileWriter&) = delete;
  ~NewFileWriter();
  void write(std::string_view bytes);
  // Flushes the file's data to the device.
  void sync();
  // Sets the last-write time (and the access time) in ns since 1970.
  void set_mtime_ns(int64_t ns);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace platform
