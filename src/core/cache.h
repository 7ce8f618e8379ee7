#pragma once
// The response cache of the preview routes: finished reply bodies by key
// ("mesh:<id>", "tex:<id>:<f>:<t>:<max>"). Safe to use from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk {

// Shared, never-changed reply bodies held by the response cache.
using Bytes = std::shared_ptr<const std::string>;

constexpr size_t kCacheEntries = 48;
// The bytes all entries may hold together: a 4096 x 4096 texture preview of
// noise is about 64 MiB of PNG, so a few of the largest fit beside many
// thumbnails while the process stays far from running out of memory.
constexpr size_t kCacheBytes = size_t(256) << 20;

// At most kCacheEntries entries holding at most kCacheBytes together, evicted
// first-in first-out by first insertion; reading an entry does not renew it,
// replacing one keeps its place. A body larger than the byte bound is not kept
// (the caller serves it anyway) and drops an older entry under its key.
class ResponseCache {
 public:
  // maxBytes other than kCacheBytes is for tests.
  explicit ResponseCache(size_t maxBytes = kCacheBytes) : maxBytes_(maxBytes) {}

  // The bytes stored under key; false when absent.
  bool cacheGet(const std::string& key, Bytes& out) const;
  void cachePut(const std::string& key, Bytes bytes);
  // Removes every entry whose key starts with prefix, keeping the others' order.
  void purgeCache(const std::string& prefix);
  void clear();
  // The keys in eviction order.
  std::vector<std::string> keys() const;
  // The bytes of all entries together.
  size_t bytes() const;

 private:
  void eraseLocked(const std::string& key);

  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, Bytes> cache_;
  std::vector<std::string> order_;
  size_t bytes_ = 0;  // sizes of the bodies in cache_
  const size_t maxBytes_;
};

}  // namespace vesk
