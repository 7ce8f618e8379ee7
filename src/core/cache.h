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

// At most kCacheEntries entries, evicted first-in first-out by first insertion;
// reading an entry does not renew it, replacing one keeps its place.
class ResponseCache {
 public:
  // The bytes stored under key; false when absent.
  bool cacheGet(const std::string& key, Bytes& out) const;
  void cachePut(const std::string& key, Bytes bytes);
  // Removes every entry whose key starts with prefix, keeping the others' order.
  void purgeCache(const std::string& prefix);
  void clear();
  // The keys in eviction order.
  std::vector<std::string> keys() const;

 private:
  mutable std::mutex mu_;  // guards cache_ and order_
  std::map<std::string, Bytes> cache_;
  std::vector<std::string> order_;
};

}  // namespace vesk
