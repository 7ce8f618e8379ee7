#pragma once
// The account layer beside the sign-in: the online database's base address,
// the account credential and the role that the online database client uses.
//
// account.json in the data folder (mode 0600, replaced atomically) holds
//   base        the base address set by the user ("" = not set up),
//   credential  the token the online database issued at the last sign-in,
//   role        the role it named with it ("owner" and "admin" may upload),
//   issuer      the base address that issued the credential.
// VESK_ONLINE_URL, when set and not empty, overrides base for the process.
// The credential is only ever sent to the base address that issued it: when
// the base changes, credential() is empty until the next sign-in.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"

namespace vesk {

struct AccountFile {
  std::string base;
  std::string credential;
  std::string role;
  std::string issuer;
};

class Account {
 public:
  // Loads account.json from dir (a missing or damaged file gives an empty
  // record) and reads VESK_ONLINE_URL.
  static std::shared_ptr<Account> openAccount(const std::string& dir);

  std::string base() const;        // VESK_ONLINE_URL, else the stored setting
  bool baseFromEnv() const { return !envBase_.empty(); }
  std::string credential() const;  // "" when none is held for base()
  std::string role() const;        // "" when no credential is held

  // Stores the base address setting: "" or an http(s) address without user
  // info, query or fragment; a trailing "/" is dropped. Returns "" when
  // stored, else the German message with its status in status: 400 for a
  // refused address, 500 when account.json could not be written (the
  // setting then stays as it was).
  std::string setBase(const std::string& base, int& status);

  // Sign-in hook: sends the Discord access token once to
  // POST <base>/api/v1/auth/discord and keeps token and role of a 200 JSON
  // reply. Any other outcome leaves credential and role empty (logged). Runs
  // the network request without the lock; a discard() while it runs wins.
  void exchange(const std::string& discordToken);

  // Sign-out hook: forgets credential and role together and rewrites the
  // file (in place when no new file can be written, so the credential does
  // not stay on disk).
  void discard();

  // True when the file holds a credential or role, for whichever base.
  bool holdsCredential() const;

  // GET /api/account: base, fromEnv, hasCredential, role. Never the credential.
  Json info() const;

 private:
  explicit Account(std::string dir) : dir_(std::move(dir)) {}
  std::string save();  // with mu_ held; "" or the system's message

  mutable std::mutex mu_;  // guards f_ and gen_
  std::string dir_;
  std::string envBase_;
  AccountFile f_;
  uint64_t gen_ = 0;  // bumped by discard() and setBase(); a running exchange checks it
};

// The timeout of the credential exchange.
constexpr int kExchangeSeconds = 15;

// Cleans a base address: trims blanks and trailing "/". Returns false when
// the result is neither empty nor an http(s) address without user info,
// query or fragment.
bool cleanBase(const std::string& in, std::string& out);

std::string encodeAccountFile(const AccountFile& f);
bool decodeAccountFile(const std::string& text, AccountFile& f);

}  // namespace vesk
