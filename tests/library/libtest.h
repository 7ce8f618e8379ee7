#pragma once
// Helpers for the black-box tests of the library routes: fixture files, item
// lookup and a prepared library.json (the running program is support/program.h).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "fixtures/fixture.h"
#include "support/process.h"
#include "support/program.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk::testing {
using vesk::platform::pathText;
using vesk::platform::toPath;

// Writes fixture bytes to a file, creating its folders.
inline void putFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(fixture::writeFile(pathText(p), bytes), "");
}

// The item of a list with the given name (null when absent).
inline Json byName(const Json& items, const std::string& name) {
  for (const auto& it : items)
    if (it["name"] == name) return it;
  return nullptr;
}

// The peak resident memory of a process so far (VmHWM on Linux, the peak
// working set on Windows), in MiB; -1 when it cannot be read.
inline double peakRSSMiB(testing::ProcessId pid) {
  const size_t bytes = testing::peakMemory(pid);
  return bytes ? double(bytes) / (1024.0 * 1024.0) : -1;
}

// Writes library.json naming the roots.
inline void writeRoots(const std::filesystem::path& data, const std::vector<std::string>& roots) {
  Json j = Json::object();
  j["roots"] = roots;
  j["meta"] = Json::object();
  writeAll(data / "library.json", j.dump());
}

}  // namespace vesk::testing
