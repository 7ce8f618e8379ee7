#include "library/library.h"

#include <mutex>

#include "core/store.h"

namespace vesk {

OJson scanStatusJSON(const ScanStatus& s) {
  OJson j = OJson::object();
  j["running"] = s.running;
  j["done"] = s.done;
  j["total"] = s.total;
  j["root"] = s.root;
  j["found"] = s.found;
  if (!s.err.empty()) j["err"] = s.err;
  return j;
}

ScanStatus Library::Status() const {
  std::shared_lock lock(mu_);
  return status_;
}

}  // namespace vesk
