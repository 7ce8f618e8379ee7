// The sign-in record, state tokens and the small rules of the sign-in,
// tested on the Auth and Account classes directly.
#include "accounts/auth.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/account.h"
#include "accounts/fetch.h"
#include "support/testutil.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Members still at their defaults are left out, so a fresh AuthFile encodes as a bare "{}". The
// avatar "a_1f2e" is set on the user but never reaches the text, so decoding gives an empty avatar
// while the other members come back unchanged.
TEST(AuthFileText, TwoSpaceIndentEmptyKeysLeftOutNoAvatarHash) {
  AuthFile f;
  EXPECT_EQ(encodeAuthFile(f), "{}");
  f.clientId = "123456789012345";
  f.user = AuthUser{"80351110224678912", "Nelly", "a_1f2e"};
  f.stamp = 1765800000;
  EXPECT_EQ(encodeAuthFile(f),
            "{\n  \"clientId\": \"123456789012345\",\n  \"user\": {\n    \"id\": \"80351110224678912\",\n"
            "    \"name\": \"Nelly\"\n  },\n  \"stamp\": 1765800000\n}");
  AuthFile back;
  ASSERT_TRUE(decodeAuthFile(encodeAuthFile(f), back));
  EXPECT_EQ(back.clientId, f.clientId);
  ASSERT_TRUE(back.user);
  EXPECT_EQ(back.user->name, "Nelly");
  EXPECT_EQ(back.user->avatar, "");
  EXPECT_EQ(back.stamp, f.stamp);
}

// A refusal has three causes here: text that does not parse, a top level that is not an object,
// and a member of the wrong type. A stamp of 1.5 is refused rather than cut down to 1.
TEST(AuthFileText, DamagedTextIsRefused) {
  // columns: text of auth.json
  const char* bad[] = {"", "{", "[]", "42", R"({"user": "Nelly"})", R"({"skipped": "ja"})", R"({"stamp": 1.5})",
                       R"({"clientId": 7})", R"({"user": {"id": 5}})"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    AuthFile f;
    EXPECT_FALSE(decodeAuthFile(text, f));
  }
  // An empty ID is not damage: decoding succeeds, the user is dropped and the rest of the file,
  // here skipped, is still read.
  AuthFile f;
  ASSERT_TRUE(decodeAuthFile(R"({"user": {"id": "", "name": "x"}, "skipped": true})", f));
  EXPECT_FALSE(f.user) << "a user without ID counts as signed out";
  EXPECT_TRUE(f.skipped);
}

// The rows with small IDs can be checked by hand: 20971520 is 5 * 4194304, so shifting by 22 bits
// gives 5; 25165824 gives 6, which wraps to 0. Text that is no number or does not fit 64 bits
// yields 0 instead of an error.
TEST(AuthRules, DefaultAvatarNumber) {
  // columns: user ID, (id >> 22) % 6
  const std::pair<const char*, int> cases[] = {
      {"80351110224678912", int((80351110224678912ull >> 22) % 6)},
      {"1198327412035911680", int((1198327412035911680ull >> 22) % 6)},
      {"4194304", 1},          // 1 << 22
      {"20971520", 5},         // 5 << 22
      {"25165824", 0},         // 6 << 22
      {"abc", 0},              // not a number
      {"", 0},
      {"18446744073709551616", 0},  // 2^64 does not fit
  };
  for (auto [id, want] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(defaultAvatarIndex(id), want);
  }
}

// The token ends up in an Authorization header, where a line break would start a new header, so
// control characters, spaces and non-ASCII bytes are refused. The limit is 512 bytes inclusive.
// The NUL row passes its length 5 explicitly; without it the string would end at "ab" and be a
// usable token.
TEST(AuthRules, AccessTokenShape) {
  // columns: token, usable
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"MTk4NjIyNDgzNDcxOTI1MjQ4.Cl2FMQ", true},
      {std::string(512, 'a'), true},
      {std::string(513, 'a'), false},
      {"ab\ncd", false},
      {"ab\rcd", false},
      {"ab cd", false},
      {std::string("ab\0cd", 5), false},
      {"\xc3\xa4", false},
  };
  for (const auto& [token, want] : cases) {
    // Traces the length, because some of the tokens hold control bytes that would garble the
    // output.
    SCOPED_TRACE(token.size());
    EXPECT_EQ(validAccessToken(token), want);
  }
}

TEST(AuthRules, DiscordTestBaseOnlyOnLoopback) {
  // columns: VESK_DISCORD_TEST, base used ("" = ignored)
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
      {"http://127.0.0.1:5000/", "http://127.0.0.1:5000"},
      {"http://localhost:81/fake", "http://localhost:81/fake"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"https://127.0.0.1:5000", ""},
      {"http://127.0.0.2:5000", ""},
      {"http://evil.example", ""},
      {"http://127.0.0.1.evil.example", ""},
      {"http://user@127.0.0.1:5000", ""},
      {"http://127.0.0.1:5000?x=1", ""},
      {"127.0.0.1:5000", ""},
  };
  for (auto [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(discordTestBase(in), want);
  }
}

// A space becomes "+" in a form-encoded query but "%20" in a path, where "+" would be a literal
// plus; hence two functions that must not be swapped.
TEST(AuthRules, FormEncodingOfTheAuthorizeQuery) {
  EXPECT_EQ(formEscape("http://127.0.0.1:48217/auth/callback"), "http%3A%2F%2F127.0.0.1%3A48217%2Fauth%2Fcallback");
  EXPECT_EQ(formEscape("a b~_.-"), "a+b~_.-");
  EXPECT_EQ(pathEscape("a b/?"), "a%20b%2F%3F");
}

// The clock is moved instead of waiting. With an empty access token the
// attempt stops right after the state check, so no request leaves.
TEST(AuthStates, UsedOnceAndExpireAfterFifteenMinutes) {
  TempDir dir;
  auto a = Auth::openAuth(dir.str());
  auto now = Auth::Clock::now();
  // The lambda captures now by reference, so each later "now +=" moves the clock Auth sees without
  // setting it again.
  a->setClock([&] { return now; });
  // Takes everything after the six characters of "state=", which works only while state is the
  // last parameter of the address.
  auto stateOf = [](const Json& start) {
    std::string url = start["url"];
    return url.substr(url.find("state=") + 6);
  };
  const std::string expired = "Die Anmeldung ist abgelaufen. Bitte noch einmal versuchen.";

  std::string s1 = stateOf(a->start());
  EXPECT_EQ(s1.size(), 32u);
  now += std::chrono::minutes(14);
  // The missing-token error proves that the state was accepted. It also used the state up, so the
  // same call right after it reports an expired sign-in, even though no sign-in ever succeeded.
  EXPECT_EQ(a->token("", s1).error, "Kein Zugriffstoken erhalten.") << "a 14-minute-old state passes";
  EXPECT_EQ(a->token("", s1).error, expired) << "the state was used";

  std::string s2 = stateOf(a->start());
  // 901 seconds is one second past the limit of 15 * 60 = 900.
  now += std::chrono::seconds(901);
  AuthResult r = a->token("", s2);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error, expired) << "15 minutes and one second";
  EXPECT_EQ(a->token("", "00000000000000000000000000000000").error, expired) << "never issued";
  EXPECT_NE(stateOf(a->start()), stateOf(a->start()));
}

// The order of the rows matters: the 22-digit ID is the last one accepted, so finding it at the
// end shows that the refused inputs after it changed nothing. Blanks around the ID are trimmed, a
// blank inside it is refused.
TEST(AuthConfig, ClientIDMustBeFifteenToTwentyTwoDigits) {
  TempDir dir;
  auto a = Auth::openAuth(dir.str());
  // columns: input, accepted
  const std::pair<const char*, bool> cases[] = {
      {"  123456789012345 \t", true}, {"1234567890123456789012", true}, {"12345678901234", false},
      {"12345678901234567890123", false}, {"12345678901234a", false}, {"", false}, {"123 456789012345", false},
  };
  for (auto [in, ok] : cases) {
    SCOPED_TRACE(in);
    AuthResult r = a->setConfig(in);
    EXPECT_EQ(r.status, ok ? 200 : 400);
    if (!ok) { EXPECT_EQ(r.error, "Die Client-ID besteht nur aus Ziffern (15 bis 22 Stellen)."); }
  }
  EXPECT_EQ(a->clientID(), "1234567890123456789012");
  // A second Auth on the same folder has to read the ID from disk, so this does not depend on the
  // memory of the first.
  EXPECT_EQ(Auth::openAuth(dir.str())->clientID(), "1234567890123456789012") << "stored in auth.json";
}

// Empty or blank input is accepted and cleans to "", which means no address. The "-" marks a
// refusal, so the two cases stay apart. All trailing slashes go, as "/vesk//" shows.
TEST(AccountBase, CleaningAndRefusal) {
  // columns: input, cleaned ("-" = refused)
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"  ", ""},
      {"https://db.example.org", "https://db.example.org"},
      {"https://db.example.org/", "https://db.example.org"},
      {" http://127.0.0.1:8080/vesk// ", "http://127.0.0.1:8080/vesk"},
      {"ftp://db.example.org", "-"},
      {"db.example.org", "-"},
      {"https://user:pw@db.example.org", "-"},
      {"https://db.example.org/?x=1", "-"},
      {"https://db.example.org/#x", "-"},
      {"https://db.exa mple.org", "-"},
  };
  for (auto [in, want] : cases) {
    SCOPED_TRACE(in);
    std::string out;
    bool ok = cleanBase(in, out);
    EXPECT_EQ(ok, std::string(want) != "-");
    if (ok) { EXPECT_EQ(out, want); }
  }
}

TEST(AccountBase, ChangingTheAddressWithholdsTheCredentialFromTheNewServer) {
  TempDir dir;
  testing::writeAll(dir.path / "account.json",
                    R"({"base": "https://a.example", "credential": "c1", "role": "owner", "issuer": "https://a.example"})");
  auto acc = Account::openAccount(dir.str());
  ASSERT_EQ(acc->credential(), "c1");
  EXPECT_EQ(acc->role(), "owner");
  int status = -1;
  EXPECT_EQ(acc->setBase("https://b.example", status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(acc->credential(), "") << "issued by another server";
  EXPECT_EQ(acc->role(), "");
  EXPECT_FALSE(acc->info()["hasCredential"]);
  EXPECT_EQ(acc->setBase("https://a.example/", status), "");
  EXPECT_EQ(acc->credential(), "c1") << "the issuer is the configured server again";
  acc->discard();
  EXPECT_EQ(acc->credential(), "");
  EXPECT_FALSE(acc->holdsCredential());
  EXPECT_EQ(testing::readAll(dir.path / "account.json"), "{\n  \"base\": \"https://a.example\"\n}");
}

}  // namespace
}  // namespace vesk
