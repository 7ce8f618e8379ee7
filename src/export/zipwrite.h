#pragma once
// A zip file written entry by entry straight to disk: deflated entries in the
// order they are added, file contents copied through one fixed read buffer,
// so memory does not grow with the number or size of the entries.
//
// Error convention: functions return "" on success or the message to show.
// A writer belongs to one thread.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace vesk {

// Deflate level of export zips (zlib scale 1-9).
inline constexpr int kZipLevel = 6;

// Called after each piece of a file copy with the piece's size; returning
// false stops the copy, which then fails with kCopyStopped.
using ChunkFn = std::function<bool(int64_t)>;
inline constexpr const char* kCopyStopped = "Kopieren angehalten";

class ZipWriter {
 public:
  ZipWriter() = default;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // An unfinished zip is abandoned: its file is closed and deleted.
  ~ZipWriter();

  // Creates the zip file at `path`; never replaces an existing file (then
  // existed() is true). Returns "" or the system message.
  std::string open(const std::string& path, int level = kZipLevel);
  bool existed() const { return existed_; }

  // Adds one deflated entry holding `data`. `name` uses '/' between folders.
  std::string addData(const std::string& name, std::string_view data, std::time_t mtime);

  // Adds one deflated entry copied from the file `src`, read in pieces.
  // A source that cannot be opened or read gives "Datei nicht lesbar: <path>: <message>"
  // (also when the file changes its size while being read); `size` receives
  // the bytes copied. `onChunk` (optional) sees every piece and may stop the
  // copy. After any failure the zip is unusable; abandon it.
  std::string addFile(const std::string& name, const std::string& src, std::time_t mtime, int64_t& size,
                      const ChunkFn& onChunk = nullptr);

  // Writes the central directory and closes the file. Returns "" or the message.
  std::string finish();

  // Closes and deletes an unfinished zip; nothing happens after finish().
  void abandon();

 private:
  std::string archiveError(const char* what) const;

  ::archive* a_ = nullptr;
  std::string path_;
  int fd_ = -1;
  bool existed_ = false;
  std::vector<char> buf_;  // copy buffer of addFile
};

}  // namespace vesk
