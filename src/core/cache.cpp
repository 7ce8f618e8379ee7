#include "core/cache.h"

#include <algorithm>

namespace vesk {

bool ResponseCache::cacheGet(const std::string& key, Bytes& out) const {
  std::lock_guard lock(mu_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return false;
  out = it->second;
  return true;
}

void ResponseCache::cachePut(const std::string& key, Bytes bytes) {
  std::lock_guard lock(mu_);
  if (!cache_.count(key)) order_.push_back(key);
  cache_[key] = std::move(bytes);
  while (order_.size() > kCacheEntries) {
    cache_.erase(order_.front());
    order_.erase(order_.begin());
  }
}

void ResponseCache::purgeCache(const std::string& prefix) {
  std::lock_guard lock(mu_);
  std::erase_if(order_, [&](const std::string& k) {
    if (k.rfind(prefix, 0) != 0) return false;
    cache_.erase(k);
    return true;
  });
}

void ResponseCache::clear() {
  std::lock_guard lock(mu_);
  cache_.clear();
  order_.clear();
}

std::vector<std::string> ResponseCache::keys() const {
  std::lock_guard lock(mu_);
  return order_;
}

}  // namespace vesk
