// installer: the setup program. The build links the freshly built main program
// into it byte for byte (payload.S) together with the version text.
#include <string>
#include <string_view>
#include <vector>

#include "installer/install.h"
#include "platform/console.h"
#include "update/version.h"

extern "C" const unsigned char vesk_payload_start[];
extern "C" const unsigned char vesk_payload_end[];

namespace {
// The version the installer registers; trimmed before use.
constexpr char kVersionText[] = VESK_VERSION "\n";
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = vesk::platform::programArguments(argc, argv);
  std::string_view payload(reinterpret_cast<const char*>(vesk_payload_start),
                           size_t(vesk_payload_end - vesk_payload_start));
  return vesk::runInstaller(args, payload, kVersionText);
}
