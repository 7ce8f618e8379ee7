#pragma once
// Ed25519 signatures of release executables and the standard Base64 text form
// of keys and signatures. Plain Ed25519 (RFC 8032): no pre-hashing, no context.
#include <string>
#include <string_view>

namespace vesk {

// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);

// Decodes standard Base64 with padding. Returns false for any other text
// (wrong length, characters outside the alphabet, misplaced padding).
bool base64Decode(std::string_view text, std::string& out);

// A fresh key pair from the system's cryptographic random source: the 32-byte
// private seed and the 32-byte public key. Returns "" or the error text.
std::string generateKeyPair(std::string& seed, std::string& publicKey);

// The public key belonging to a 32-byte private seed; empty when the seed is unusable.
std::string publicKeyOf(const std::string& seed);

// Signs bytes with the key derived from a 32-byte seed; the 64-byte signature,
// or empty on failure.
std::string signBytes(const std::string& seed, std::string_view bytes);

// True when sig (64 bytes) is a valid signature of bytes by publicKey (32 bytes).
bool verifyBytes(const std::string& publicKey, std::string_view bytes, const std::string& sig);

}  // namespace vesk
