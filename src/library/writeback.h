#pragma once
// The file side of texture write-back: the one-time backup beside a texture
// dictionary, replacing the file through a temporary name, and putting the
// backup's bytes back the same way. Nothing here knows the file's format.
#include <mutex>
#include <string>

namespace vesk {

// Held from reading a dictionary to swapping the new one in (and while
// restoring). Every write-back of a file goes through the same temporary
// name, so two at once would write into one temporary file and rename a
// mixture of both; one after the other, the second also starts from the
// first one's result instead of undoing it. Write-backs take about a second,
// so one lock for all files costs nothing noticeable.
std::mutex& writeBackMutex();

// "<path>.vesk-backup": the file as it was before its first write-back.
std::string backupPath(const std::string& path);
// "<path>.vesk-tmp": exists only between writing and the rename.
std::string tempPath(const std::string& path);

// The outcome of a file step: status 0 on success, else the HTTP status and
// the German message to reply with.
struct FileStep {
  int status = 0;
  std::string error;
  bool ok() const { return status == 0; }
};

// Reads a whole file; "" or the system's message.
std::string readWholeFile(const std::string& path, std::string& out);

// Writes bytes to tempPath(path) (0644) and renames it over path, so a reader
// or a crash sees the old or the new complete file. A failed write or rename
// removes the temporary file and leaves path as it was. "" or the system's message.
std::string replaceFile(const std::string& path, const std::string& bytes);

// Replaces the dictionary at path by newBytes. When no backup exists yet it is
// created first from oldBytes (the file's bytes the new ones were made from)
// and newBackup is set; an existing backup is never touched. A backup that
// cannot be written stops everything before the file is touched (500
// "Sicherung konnte nicht angelegt werden: ..."); a failed write or rename is
// a 500 with the system's message and leaves the file as it was.
FileStep swapInFile(const std::string& path, const std::string& oldBytes, const std::string& newBytes,
                    bool& newBackup);

// Puts the backup's bytes back over path through the temporary name; the
// backup stays. 404 "Es gibt keine Sicherung für diese Datei." when it cannot
// be read, 500 with the system's message when writing fails (path untouched).
FileStep restoreFile(const std::string& path);

}  // namespace vesk
