/*
 * Wraps OpenSSL's raw-key Ed25519 calls and a strict Base64 codec, with keys, seeds and signatures
 * passed as std::string byte buffers. Signing rebuilds the key object from the 32-byte seed on
 * each call, and verifying does the same from the public key, so no state is kept between calls.
 * OpenSSL objects sit in unique_ptrs whose deleters free them on each return path. Failures come
 * back as an empty string, false or an error text, not as exceptions of this code.
 */
#include "update/sign.h"

#include <openssl/evp.h>

#include <memory>

namespace vesk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kKeyLen = 32;
constexpr size_t kSigLen = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PctxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdFree>;

int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Pkey privateKey(const std::string& seed) {
  if (seed.size() != kKeyLen) return nullptr;
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
}

}  // namespace

std::string base64Encode(std::string_view in) {
  std::string out;
  // Rounds up to whole groups of four characters: 4 input bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte from 0x80 up would otherwise
    // sign-extend and overwrite the bits of its neighbours.
    unsigned v = unsigned(uint8_t(in[i])) << 16 | unsigned(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. The single byte 0x41 gives v = 0x410000, whose top two 6-bit
  // values are both 16, hence "QQ==".
  if (size_t rest = in.size() - i) {
    unsigned v = unsigned(uint8_t(in[i])) << 16 | (rest == 2 ? unsigned(uint8_t(in[i + 1])) << 8 : 0u);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool base64Decode(std::string_view in, std::string& out) {
  // Empty text decodes to empty bytes and counts as success, so callers check the length
  // themselves. After a false return, out may hold the groups decoded so far and must not be used.
  out.clear();
  if (in.size() % 4 != 0) return false;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    // Padding is recognised only in the final group; an earlier '=' reaches decodeChar, gives -1
    // and is refused.
    const bool last = i + 4 == in.size();
    int a = decodeChar(in[i]), b = decodeChar(in[i + 1]);
    if (a < 0 || b < 0) return false;
    int c = -1, d = -1;
    if (last && in[i + 2] == '=') {
      if (in[i + 3] != '=' || (b & 15) != 0) return false;  // unused bits must be zero
      out += char(a << 2 | b >> 4);
      break;
    }
    c = decodeChar(in[i + 2]);
    if (c < 0) return false;
    if (last && in[i + 3] == '=') {
      // Three characters carry 18 bits for 16 bits of data. Demanding that the two spare bits are
      // zero leaves just one accepted text for each byte sequence.
      if ((c & 3) != 0) return false;
      out += char(a << 2 | b >> 4);
      out += char((b & 15) << 4 | c >> 2);
      break;
    }
    d = decodeChar(in[i + 3]);
    if (d < 0) return false;
    out += char(a << 2 | b >> 4);
    out += char((b & 15) << 4 | c >> 2);
    out += char((c & 3) << 6 | d);
  }
  return true;
}

std::string generateKeyPair(std::string& seed, std::string& publicKey) {
  std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    return "Schlüsselerzeugung fehlgeschlagen";
  // From here the smart pointer owns the key, so the early return below frees it too.
  Pkey key(raw);
  seed.assign(kKeyLen, '\0');
  publicKey.assign(kKeyLen, '\0');
  size_t n = kKeyLen, m = kKeyLen;
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &n) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &m) != 1 ||
      n != kKeyLen || m != kKeyLen)
    return "Schlüsselerzeugung fehlgeschlagen";
  return {};
}

std::string publicKeyOf(const std::string& seed) {
  Pkey key = privateKey(seed);
  if (!key) return {};
  std::string pub(kKeyLen, '\0');
  size_t n = kKeyLen;
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &n) != 1 || n != kKeyLen)
    return {};
  return pub;
}

std::string signBytes(const std::string& seed, std::string_view bytes) {
  Pkey key = privateKey(seed);
  MdCtx md(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
  // separate digest for this key type. It also has no streaming form, which is why the whole
  // message must be in memory for the single call below.
  if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return {};
  std::string sig(kSigLen, '\0');
  // Goes in as the buffer size and comes back as the length written, so it is compared again
  // afterwards.
  size_t n = kSigLen;
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      n != kSigLen)
    return {};
  return sig;
}

bool verifyBytes(const std::string& publicKey, std::string_view bytes, const std::string& sig) {
  if (publicKey.size() != kKeyLen || sig.size() != kSigLen) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
  MdCtx md(EVP_MD_CTX_new());
  if (!key || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // A mismatch yields 0 and other errors may yield negative values, so only a comparison with 1
  // may count as valid.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

}  // namespace vesk
