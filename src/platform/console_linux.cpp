/*
 * Passes the arguments on unchanged and leaves the console alone on Linux.
 */
#include "platform/console.h"

namespace vesk::platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void useParentConsole() {}

}  // namespace vesk::platform
