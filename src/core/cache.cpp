/*
 * Keeps a map of bodies, a list of keys in first-insertion order and a running byte total in step
 * under one mutex. Storing a body charges its size first and then evicts from the front until both
 * limits hold. eraseLocked needs the mutex held and changes only the map and the total, so its
 * callers remove the key from order_ themselves.
 */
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
  const size_t size = bytes ? bytes->size() : 0;
  std::lock_guard lock(mu_);
  if (size > maxBytes_) {
    // Too large to keep; an older body under the same key is stale now.
    if (cache_.count(key)) {
      eraseLocked(key);
      std::erase(order_, key);
    }
    return;
  }
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    order_.push_back(key);
  } else {
    // The replaced body is taken off the total here, before the new size is added.
    bytes_ -= it->second ? it->second->size() : 0;
  }
  cache_[key] = std::move(bytes);
  bytes_ += size;
  // Counts evicted keys so that order_ is shortened once at the end; with 49 small entries the
  // loop stops at 1.
  size_t drop = 0;
  while (order_.size() - drop > kCacheEntries || bytes_ > maxBytes_) eraseLocked(order_[drop++]);
  order_.erase(order_.begin(), order_.begin() + long(drop));
}

void ResponseCache::eraseLocked(const std::string& key) {
  auto it = cache_.find(key);
  if (it == cache_.end()) return;
  bytes_ -= it->second ? it->second->size() : 0;
  cache_.erase(it);
}

void ResponseCache::purgeCache(const std::string& prefix) {
  std::lock_guard lock(mu_);
  std::erase_if(order_, [&](const std::string& k) {
    if (k.rfind(prefix, 0) != 0) return false;
    eraseLocked(k);
    return true;
  });
}

void ResponseCache::clear() {
  std::lock_guard lock(mu_);
  cache_.clear();
  order_.clear();
  bytes_ = 0;
}

std::vector<std::string> ResponseCache::keys() const {
  std::lock_guard lock(mu_);
  return order_;
}

size_t ResponseCache::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace vesk
