#pragma once
// The developer commands of the release scheme: making the signing key pair
// (--genkey) and signing a built executable into "latest.json" (--release).
#include <string>

#include "core/options.h"

namespace vesk {

// Makes a key pair, writes the 32-byte private seed as standard Base64 (no line
// end) to a new file with owner-only permission and returns the public key in
// standard Base64 through publicKeyB64. An existing file is never replaced: a
// lost release key could not sign updates for installed copies any more.
// Returns "" or the error text.
std::string genKey(const std::string& file, std::string& publicKeyB64);

// Signs the executable with the key file and writes the manifest (two-space
// indentation, mode 0644) to the cleaned manifestFile. Returns "" or the error text.
std::string makeRelease(const std::string& exe, const std::string& version, const std::string& url,
                        const std::string& keyFile, const std::string& notes, const std::string& manifestFile);

// Runs --genkey or --release when one is given, printing the outcome on
// standard output; returns the exit status, or -1 when neither was asked for.
int runDeveloperCommand(const Options& opts);

}  // namespace vesk
