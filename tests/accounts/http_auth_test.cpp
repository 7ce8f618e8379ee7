// Black-box tests of the sign-in and the account layer: the real program on
// port 0 against a loopback server that plays Discord and the online
// database (VESK_DISCORD_TEST, VESK_ONLINE_URL).
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <memory>
#include <tuple>

#include "core/json.h"
#include "support/drip_server.h"
#include "support/pictures.h"
#include "support/program.h"
#include "support/services.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace std::chrono_literals;
using testing::Canned;
using testing::FakeServices;
using testing::Program;
using testing::TempDir;

// Unknown, used and forgotten states and an unreadable request body all get this same text.
const std::string kExpired = "Die Anmeldung ist abgelaufen. Bitte noch einmal versuchen.";
// Any PNG-signed bytes of at least 16 bytes count as an avatar.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "avatar-bytes-0123456789";

// Keeps its defaults when no HTTP answer arrives, so a status of 0 means the request itself
// failed.
struct Reply {
  int status = 0;
  std::string body;
  Json json;
  std::string type;
};

// One program on its own data folder, started against the fake services.
class Studio {
 public:
  Studio(const fs::path& data, std::vector<std::string> env) : data_(data) {
    prog_ = std::make_unique<Program>(std::vector<std::string>{"--port=0", "--no-browser", "--data", pathText(data)},
                                      data.parent_path() / toPath(pathText(data.filename()) + ".out"), env);
    port = testing::waitForPort(data);
  }
  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30s);
    httplib::Result r = method == "GET"    ? c.Get(path)
                        : method == "PUT"  ? c.Put(path, body, "application/json")
                        : method == "DELETE" ? c.Delete(path)
                                             : c.Post(path, body, "application/json");
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.type = r->get_header_value("Content-Type");
    out.json = Json::parse(r->body, nullptr, false);
    return out;
  }
  Reply get(const std::string& p) { return call("GET", p); }
  Reply post(const std::string& p, const Json& body = Json::object()) { return call("POST", p, body.dump()); }
  // A fresh state token from GET /api/auth/start.
  std::string state() {
    std::string url = get("/api/auth/start").json["url"];
    return url.substr(url.find("state=") + 6);
  }
  Reply signIn(const std::string& token) {
    return post("/api/auth/token", {{"access_token", token}, {"state", state()}});
  }
  void stop() { prog_.reset(); }
  int port = -1;

 private:
  fs::path data_;
  std::unique_ptr<Program> prog_;
};

// An empty global name or avatar becomes JSON null, which is how Discord reports a value that is
// not set.
std::string discordUser(const std::string& id, const std::string& username, const std::string& global,
                        const std::string& avatar) {
  Json j{{"id", id}, {"username", username}};
  j["global_name"] = global.empty() ? Json() : Json(global);
  j["avatar"] = avatar.empty() ? Json() : Json(avatar);
  return j.dump();
}

// Every test gets its own folder and fake services. The Studio is a local variable of the test
// body, so the program ends before the services and the folder it uses are destroyed.
class AuthHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path / "data";
    // Created here rather than left to the program, so that a test can place damaged or old files
    // in it before the start.
    fs::create_directories(data);
  }
  // With online false the variable is still passed but empty, which counts as no address: the
  // account then reports an empty base and fromEnv false.
  std::vector<std::string> env(bool online = true) {
    std::vector<std::string> e{"VESK_DISCORD_TEST=" + fake.base()};
    e.push_back("VESK_ONLINE_URL=" + (online ? fake.base() : std::string()));
    return e;
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // order of the requests is kept.
  std::vector<testing::SeenRequest> seenPaths(const std::string& prefix) {
    std::vector<testing::SeenRequest> out;
    for (auto& s : fake.seen())
      if (s.path.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
  }
  TempDir tmp;
  fs::path data;
  FakeServices fake;
};

TEST_F(AuthHttp, SignInEndToEnd) {
  fake.user("tok-nelly", {200, discordUser("80351110224678912", "nelly", "Nelly Näherin", "a1b2c3")});
  fake.avatar("/avatars/80351110224678912/a1b2c3.png?size=256", {200, kPNG, "image/png"});
  fake.exchange("tok-nelly", {200, R"({"token": "cred-owner-77", "role": "admin"})"});
  Studio s(data, env());
  ASSERT_GT(s.port, 0);

  Reply me = s.get("/api/auth/me");
  EXPECT_EQ(me.json, Json::parse(R"({"loggedIn": false, "skipped": false, "configured": true, "fixedId": true,
      "clientId": ")" + me.json["clientId"].get<std::string>() + R"(", "redirect": "http://127.0.0.1:)" +
                                 std::to_string(s.port) + R"(/auth/callback"})"));
  EXPECT_EQ(me.json["clientId"].get<std::string>().size(), 19u);

  Reply start = s.get("/api/auth/start");
  std::string url = start.json["url"];
  const std::string want = "https://discord.com/oauth2/authorize?client_id=" + me.json["clientId"].get<std::string>() +
                           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(s.port) +
                           "%2Fauth%2Fcallback&response_type=token&scope=identify&state=";
  ASSERT_EQ(url.substr(0, want.size()), want);
  std::string state = url.substr(want.size());
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);

  Reply done = s.post("/api/auth/token", {{"access_token", "tok-nelly"}, {"state", state}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.json, Json::parse(R"({"ok": true, "name": "Nelly Näherin"})"));

  // What went out: the user request with the bearer token, the avatar without it,
  // and the token once to the online database.
  auto users = seenPaths("/users/@me");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].authorization, "Bearer tok-nelly");
  EXPECT_EQ(users[0].userAgent, "VESK-Studio/1.0");
  auto avatars = seenPaths("/avatars/");
  ASSERT_EQ(avatars.size(), 1u);
  EXPECT_EQ(avatars[0].authorization, "");
  auto ex = seenPaths("/api/v1/auth/discord");
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(Json::parse(ex[0].body), Json::parse(R"({"accessToken": "tok-nelly"})"));

  me = s.get("/api/auth/me");
  EXPECT_TRUE(me.json["loggedIn"]);
  EXPECT_EQ(me.json["user"], Json::parse(R"({"id": "80351110224678912", "name": "Nelly Näherin"})"));
  std::string avatarURL = me.json["avatar"];
  EXPECT_EQ(avatarURL.rfind("/api/auth/avatar?v=", 0), 0u);
  Reply av = s.get(avatarURL);
  EXPECT_EQ(av.status, 200);
  EXPECT_EQ(av.body, kPNG);
  EXPECT_EQ(av.type, "image/png");

  // auth.json: owner-only, two-space indent, no token, no avatar hash.
  const fs::path authFile = data / "auth.json";
  EXPECT_FILE_MODE(authFile, 0600);
  std::string text = testing::readAll(authFile);
  Json stored = Json::parse(text);
  EXPECT_EQ(text.rfind("{\n  \"user\": {\n    \"id\": \"80351110224678912\",", 0), 0u) << text;
  EXPECT_EQ(stored["user"], me.json["user"]);
  EXPECT_TRUE(stored["stamp"].is_number_integer());
  EXPECT_FALSE(stored.contains("skipped"));
  EXPECT_FALSE(stored.contains("clientId"));
  EXPECT_EQ(text.find("tok-nelly"), std::string::npos);
  EXPECT_EQ(text.find("a1b2c3"), std::string::npos);
  EXPECT_FILE_MODE(data / "avatar.img", 0644);

  // The account layer holds credential and role; the reply never shows the credential.
  Reply acc = s.get("/api/account");
  EXPECT_EQ(acc.json, Json::parse(R"({"base": ")" + fake.base() + R"(", "fromEnv": true, "hasCredential": true, "role": "admin"})"));
  EXPECT_FILE_MODE(data / "account.json", 0600);
  Json accFile = Json::parse(testing::readAll(data / "account.json"));
  EXPECT_EQ(accFile["credential"], "cred-owner-77");
  EXPECT_EQ(accFile["role"], "admin");
  std::string log = testing::readAll(data / "vesk.log");
  EXPECT_EQ(log.find("cred-owner-77"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-nelly"), std::string::npos) << log;

  // A restart keeps the sign-in and the credential; the old state token is
  // used and would be forgotten anyway.
  s.stop();
  Studio again(data, env());
  EXPECT_TRUE(again.get("/api/auth/me").json["loggedIn"]);
  EXPECT_TRUE(again.get("/api/account").json["hasCredential"]);

  // Sign-out: user, avatar, credential and role go; client ID and stamp stay.
  EXPECT_EQ(again.post("/api/auth/config", {{"clientId", "123456789012345"}}).status, 200);
  EXPECT_EQ(again.post("/api/auth/logout").json, Json::parse(R"({"ok": true})"));
  me = again.get("/api/auth/me");
  EXPECT_FALSE(me.json["loggedIn"]);
  EXPECT_FALSE(me.json["skipped"]);
  EXPECT_FALSE(me.json.contains("user"));
  EXPECT_FALSE(me.json.contains("avatar"));
  EXPECT_FALSE(fs::exists(data / "avatar.img"));
  EXPECT_EQ(again.get("/api/auth/avatar").status, 404);
  acc = again.get("/api/account");
  EXPECT_FALSE(acc.json["hasCredential"]);
  EXPECT_EQ(acc.json["role"], "");
  accFile = Json::parse(testing::readAll(data / "account.json"));
  EXPECT_FALSE(accFile.contains("credential"));
  EXPECT_FALSE(accFile.contains("role"));
  stored = Json::parse(testing::readAll(authFile));
  EXPECT_EQ(stored["clientId"], "123456789012345");
  EXPECT_TRUE(stored.contains("stamp"));
  EXPECT_FALSE(stored.contains("user"));
}

TEST_F(AuthHttp, StateTokensAreUsedOnceAndForgottenByARestart) {
  fake.user("tok-a", {200, discordUser("4194304", "anna", "", "")});
  Studio s(data, env(false));
  const std::string state = s.state();
  // columns: body of POST /api/auth/token, what it answers
  Reply unknown = s.post("/api/auth/token", {{"access_token", "tok-a"}, {"state", "f00"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json["error"], kExpired);
  // Goes through call, because post would turn its argument into valid JSON.
  Reply malformed = s.call("POST", "/api/auth/token", "{not json");
  EXPECT_EQ(malformed.json["error"], kExpired);
  // The state is checked before Discord is asked, so a wrong one causes no outgoing request.
  EXPECT_TRUE(seenPaths("/users").empty()) << "nothing left the machine";

  EXPECT_EQ(s.post("/api/auth/token", {{"access_token", "tok-a"}, {"state", state}}).status, 200);
  // The fake service would still accept this access token, so the refusal can only come from the
  // used state.
  Reply reused = s.post("/api/auth/token", {{"access_token", "tok-a"}, {"state", state}});
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json["error"], kExpired);

  // This state is issued but never used, so its refusal after the restart shows that states are
  // not stored on disk.
  const std::string pending = s.state();
  s.stop();
  Studio again(data, env(false));
  Reply afterRestart = again.post("/api/auth/token", {{"access_token", "tok-a"}, {"state", pending}});
  EXPECT_EQ(afterRestart.status, 400);
  EXPECT_EQ(afterRestart.json["error"], kExpired);
}

// Discord's faults reach the browser as 502 in two forms: a refusing status is named in the
// message, while a 200 without a usable user is called unexpected. The ID has to be a non-empty
// string; the number 12345 is not converted.
TEST_F(AuthHttp, DiscordRefusingOrAnsweringNonsense) {
  // columns: Discord's reply to the user request, status and message of the sign-in
  struct Case {
    Canned discord;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{401, R"({"message": "401: Unauthorized"})"}, 502, "Discord hat die Anmeldung abgelehnt (401)."},
      {{403, ""}, 502, "Discord hat die Anmeldung abgelehnt (403)."},
      {{500, "oops", "text/plain"}, 502, "Discord hat die Anmeldung abgelehnt (500)."},
      {{200, "<html>kein JSON</html>", "text/html"}, 502, "Unerwartete Antwort von Discord."},
      {{200, R"({"username": "ohne-id"})"}, 502, "Unerwartete Antwort von Discord."},
      {{200, R"({"id": "", "username": "leer"})"}, 502, "Unerwartete Antwort von Discord."},
      {{200, R"({"id": 12345, "username": "zahl"})"}, 502, "Unerwartete Antwort von Discord."},
      {{200, R"(["id", "1"])"}, 502, "Unerwartete Antwort von Discord."},
  };
  Studio s(data, env());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].discord.body);
    // A token of its own per case ties each canned reply to exactly one sign-in.
    const std::string token = "tok-bad-" + std::to_string(i);
    fake.user(token, cases[i].discord);
    Reply r = s.signIn(token);
    EXPECT_EQ(r.status, cases[i].status);
    // Compares the whole reply, so text sent by Discord, such as "oops", must not be passed on.
    EXPECT_EQ(r.json, Json({{"error", cases[i].error}}));
  }
  EXPECT_FALSE(s.get("/api/auth/me").json["loggedIn"]);
  EXPECT_TRUE(seenPaths("/api/v1").empty()) << "no exchange without a sign-in";
  // A failed sign-in leaves no trace on disk, not even an empty record.
  EXPECT_FALSE(fs::exists(data / "auth.json"));
}

TEST_F(AuthHttp, DiscordUnreachable) {
  Studio s(data, {"VESK_DISCORD_TEST=http://127.0.0.1:" + std::to_string(testing::closedPort())});
  // The check the page makes before it leaves for Discord, and a sign-in
  // that gets as far as the user request: both say why in German.
  for (Reply r : {s.get("/api/auth/check"), s.signIn("tok-x")}) {
    EXPECT_EQ(r.status, 502);
    std::string err = r.json["error"];
    EXPECT_EQ(err.rfind("Discord ist nicht erreichbar: ", 0), 0u) << err;
    EXPECT_GT(err.size(), std::string("Discord ist nicht erreichbar: ").size());
  }
}

TEST_F(AuthHttp, ReachabilityCheckSendsNoToken) {
  Studio s(data, env());
  Reply r = s.get("/api/auth/check");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, Json({{"ok", true}}));
  // Any answer counts (the stand-in knows no gateway and refuses with 401).
  auto probes = seenPaths("/gateway");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].authorization, "");
  EXPECT_EQ(probes[0].userAgent, "VESK-Studio/1.0");
}

TEST_F(AuthHttp, DiscordDrippingItsReplyIsCutAtTheDeadline) {
  // A valid user reply, a byte every 200 ms: it would be whole after about
  // 40 s, but the sign-in gives Discord 12 s for the whole request.
  const std::string reply = testing::httpReply(200, discordUser("80351110224678912", "nelly", "Nelly", ""));
  testing::DripServer drip(reply, 0, 1, 200ms);
  Studio s(data, {"VESK_DISCORD_TEST=" + drip.base()});
  Reply r = s.signIn("tok-langsam");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json["error"], "Discord ist nicht erreichbar: Zeitüberschreitung");
  EXPECT_EQ(s.get("/api/auth/me").json["loggedIn"], false);
  EXPECT_EQ(drip.requests(), 1) << "no avatar request after a failed user request";
}

TEST_F(AuthHttp, AccessTokensThatCannotBeRealAreRefusedBeforeAnyRequest) {
  // The online address is set as well, so a request to either service would be recorded.
  Studio s(data, env());
  // columns: access token
  const std::vector<std::string> bad = {"", std::string(513, 'a'), "ab\ncd", "ab\r\nX-Evil: 1", "ab cd",
                                        std::string("ab\0cd", 5), "tok\x7f"};
  for (const auto& token : bad) {
    SCOPED_TRACE(token.size());
    Reply r = s.signIn(token);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json["error"], "Kein Zugriffstoken erhalten.");
  }
  // Every attempt carried a fresh, valid state, so it was the token alone that stopped it.
  EXPECT_TRUE(fake.seen().empty());
  // 512 characters are still a token: this one reaches Discord, which refuses it.
  Reply edge = s.signIn(std::string(512, 'a'));
  EXPECT_EQ(edge.json["error"], "Discord hat die Anmeldung abgelehnt (401).");
  EXPECT_EQ(fake.seen().size(), 1u);
}

TEST_F(AuthHttp, DisplayNameAndAvatarChoice) {
  // columns: user reply (id, username, global_name, avatar hash), avatar path the
  // program must ask for, avatar reply, name shown, avatar cached
  struct Case {
    std::string id, username, global, hash, path;
    Canned avatar;
    std::string name;
    bool cached;
  };
  const std::string dflt = "/embed/avatars/";
  const std::vector<Case> cases = {
      {"80351110224678912", "nelly", "Nelly", "abc", "/avatars/80351110224678912/abc.png?size=256", {200, kPNG, "image/png"}, "Nelly", true},
      {"80351110224678912", "nelly", "", "", dflt + std::to_string((80351110224678912ull >> 22) % 6) + ".png", {200, kPNG, "image/png"}, "nelly", true},
      {"20971520", "funf", "", "", dflt + "5.png", {200, "\xff\xd8\xff jpeg bytes, long enough", "image/jpeg"}, "funf", true},
      {"4194304", "kurz", "", "", dflt + "1.png", {200, "tiny", "image/png"}, "kurz", false},
      {"25165824", "weg", "", "deadbeef", "/avatars/25165824/deadbeef.png?size=256", {404, "missing-but-long-enough-body"}, "weg", false},
      // Pictures whose declared size would cost the page's decoder gigabytes.
      {"29360128", "riesig", "", "b1", "/avatars/29360128/b1.png?size=256", {200, testing::pngDeclaring(65535, 65535), "image/png"}, "riesig", false},
      {"33554432", "bild", "", "b2", "/avatars/33554432/b2.png?size=256",
       {200, testing::gifOf(256, 256, {testing::GifFrame{0, 0, 256, 256}, testing::GifFrame{0, 0, 30000, 30000, false, nullptr}}), "image/gif"}, "bild", false},
      {"37748736", "echt", "", "b3", "/avatars/37748736/b3.png?size=256", {200, testing::pngOf(256, 256), "image/png"}, "echt", true},
  };
  Studio s(data, env(false));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    const std::string token = "tok-av-" + std::to_string(i);
    fake.user(token, {200, discordUser(c.id, c.username, c.global, c.hash)});
    fake.avatar(c.path, c.avatar);
    fake.forget();
    Reply r = s.signIn(token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["name"], c.name);
    auto seen = fake.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, c.path);
    Reply me = s.get("/api/auth/me");
    EXPECT_TRUE(me.json.contains("avatar")) << "the key stays; the page falls back to its icon";
    Reply av = s.get(me.json["avatar"]);
    EXPECT_EQ(fs::exists(data / "avatar.img"), c.cached);
    EXPECT_EQ(av.status, c.cached ? 200 : 404);
    EXPECT_EQ(av.body, c.cached ? c.avatar.body : "404 page not found\n");
  }
}

// A usable exchange needs a successful status, valid JSON and a non-empty token without line
// breaks. The last three replies grant "admin" but lack such a token, so the role must not be
// taken over on its own.
TEST_F(AuthHttp, FailedExchangesLeaveCredentialAndRoleEmpty) {
  // columns: the online database's reply to the exchange
  const std::vector<Canned> replies = {
      {403, R"({"error": "Kein Mitglied"})"},
      {200, "kein json", "text/plain"},
      {200, R"({"role": "admin"})"},
      {200, R"({"token": "", "role": "admin"})"},
      {200, R"({"token": "zeile\nzwei", "role": "admin"})"},
  };
  Studio s(data, env());
  fake.exchange("tok-good", {200, R"({"token": "cred-1", "role": "viewer"})"});
  fake.user("tok-good", {200, discordUser("4194304", "vera", "", "")});
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(replies[i].body);
    // A good sign-in first, so a failed exchange has something to replace.
    ASSERT_EQ(s.signIn("tok-good").status, 200);
    // Confirms that the credential of the good sign-in is really in place; otherwise the empty
    // values below would prove nothing.
    ASSERT_EQ(s.get("/api/account").json["role"], "viewer");
    const std::string token = "tok-ex-" + std::to_string(i);
    fake.user(token, {200, discordUser("4194304", "vera", "", "")});
    fake.exchange(token, replies[i]);
    Reply r = s.signIn(token);
    EXPECT_EQ(r.status, 200) << "the sign-in itself succeeds";
    Reply acc = s.get("/api/account");
    // The old credential is dropped, not kept as a fallback, so rights from an earlier sign-in do
    // not outlive a new one whose exchange failed.
    EXPECT_FALSE(acc.json["hasCredential"]);
    EXPECT_EQ(acc.json["role"], "");
    EXPECT_FALSE(Json::parse(testing::readAll(data / "account.json")).contains("credential"));
  }
}

TEST_F(AuthHttp, WithoutOnlineAddressOrServerNoCredential) {
  fake.user("tok-n", {200, discordUser("4194304", "nora", "", "")});
  // This reply would hand out a credential if it were asked for, so having none later means that
  // the exchange did not take place.
  fake.exchange("tok-n", {200, R"({"token": "never", "role": "owner"})"});
  {
    // The block ends the first program before the second one starts on the same data folder.
    Studio s(data, env(false));  // no address set up
    EXPECT_EQ(s.signIn("tok-n").status, 200);
    EXPECT_EQ(s.get("/api/account").json, Json::parse(R"({"base": "", "fromEnv": false, "hasCredential": false, "role": ""})"));
    EXPECT_TRUE(seenPaths("/api/v1").empty());
  }
  // Here an address is set but nobody listens there. The sign-in succeeds all the same, because
  // the exchange is not a condition for it.
  Studio s(data, {"VESK_DISCORD_TEST=" + fake.base(), "VESK_ONLINE_URL=http://127.0.0.1:" + std::to_string(testing::closedPort())});
  EXPECT_EQ(s.signIn("tok-n").status, 200);
  EXPECT_FALSE(s.get("/api/account").json["hasCredential"]);
}

TEST_F(AuthHttp, AccountAddressSetting) {
  Studio s(data, env(false));
  Reply bad = s.post("/api/account", {{"base", "ftp://db.example.org"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.json["error"].is_string());
  EXPECT_EQ(s.post("/api/account", {{"nix", 1}}).status, 400);
  Reply ok = s.post("/api/account", {{"base", " https://db.example.org/ "}});
  EXPECT_EQ(ok.json, Json::parse(R"({"base": "https://db.example.org", "fromEnv": false, "hasCredential": false, "role": ""})"));
  EXPECT_FILE_MODE(data / "account.json", 0600);
  EXPECT_EQ(testing::readAll(data / "account.json"), "{\n  \"base\": \"https://db.example.org\"\n}");
  s.stop();

  // The environment variable wins over the setting while it is set.
  Studio env2(data, {"VESK_ONLINE_URL=http://127.0.0.1:9/x/"});
  EXPECT_EQ(env2.get("/api/account").json["base"], "http://127.0.0.1:9/x");
  EXPECT_TRUE(env2.get("/api/account").json["fromEnv"]);
}

// A change whose file cannot be written (here a folder stands in the way,
// as good as a full disk for the rename into place) is answered with 500 and
// leaves the program as a restart would find it.
TEST_F(AuthHttp, FailedSavesAreAnsweredAndChangeNothing) {
  fake.user("tok-voll", {200, discordUser("4194304", "voll", "", "")});
  Studio s(data, env(false));
  ASSERT_EQ(s.post("/api/account", {{"base", "https://a.example"}}).status, 200);
  const Json account = s.get("/api/account").json, me = s.get("/api/auth/me").json;
  fs::rename(data / "account.json", data / "account.aside");
  fs::create_directories(data / "account.json" / "x");
  fs::create_directories(data / "auth.json" / "x");
  const std::string full = std::strerror(EISDIR);
  // Columns: route, body, error.
  const std::tuple<std::string, Json, std::string> cases[] = {
      {"/api/account", {{"base", "https://b.example"}}, "Die Einstellung konnte nicht gespeichert werden: " + full},
      {"/api/auth/config", {{"clientId", "123456789012345"}}, "Die Anmeldedaten konnten nicht gespeichert werden: " + full},
      {"/api/auth/skip", Json::object(), "Die Anmeldedaten konnten nicht gespeichert werden: " + full},
      {"/api/auth/token", {{"access_token", "tok-voll"}, {"state", s.state()}},
       "Die Anmeldedaten konnten nicht gespeichert werden: " + full},
  };
  for (const auto& [route, body, err] : cases) {
    SCOPED_TRACE(route);
    Reply r = s.post(route, body);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json["error"], err);
    EXPECT_EQ(s.get("/api/account").json, account);
    EXPECT_EQ(s.get("/api/auth/me").json, me);
  }
  EXPECT_TRUE(seenPaths("/api/v1/auth/discord").empty()) << "no credential is asked for a sign-in not kept";
  EXPECT_FALSE(fs::exists(data / "avatar.img"));
  // A sign-out stays in effect, but the failed save is told.
  Reply out = s.post("/api/auth/logout");
  EXPECT_EQ(out.status, 500);
  EXPECT_FALSE(s.get("/api/auth/me").json["loggedIn"]);

  fs::remove_all(data / "account.json");
  fs::remove_all(data / "auth.json");
  fs::rename(data / "account.aside", data / "account.json");
  s.stop();
  Studio again(data, env(false));
  EXPECT_EQ(again.get("/api/account").json, account);
}

// The two files are damaged in different ways: auth.json lacks its closing brace, while
// account.json is valid JSON with a number where a text belongs. Neither may stop the program from
// starting.
TEST_F(AuthHttp, DamagedFilesStartSignedOutAndAreReplaced) {
  testing::writeAll(data / "auth.json", R"({"user": {"id": "4194304", "name": "x"}, "stamp": "kaputt")");
  testing::writeAll(data / "account.json", R"({"credential": 5})");
  Studio s(data, env(false));
  Reply me = s.get("/api/auth/me");
  // The user in the broken file looks complete, but nothing is rescued from a file that does not
  // decode.
  EXPECT_FALSE(me.json["loggedIn"]);
  EXPECT_FALSE(me.json["skipped"]);
  EXPECT_FALSE(s.get("/api/account").json["hasCredential"]);
  EXPECT_EQ(s.post("/api/auth/skip").json, Json::parse(R"({"ok": true})"));
  // The exact text shows that the damaged file is replaced as a whole, with nothing of the old
  // user left in it.
  EXPECT_EQ(testing::readAll(data / "auth.json"), "{\n  \"skipped\": true\n}");
  EXPECT_EQ(s.post("/api/account", {{"base", "http://127.0.0.1:1"}}).status, 200);
  EXPECT_EQ(Json::parse(testing::readAll(data / "account.json")), Json::parse(R"({"base": "http://127.0.0.1:1"})"));
}

TEST_F(AuthHttp, CredentialOfAVanishedSignInIsDiscardedAtStart) {
  // auth.json lost its user (deleted by hand), account.json still has a credential.
  testing::writeAll(data / "account.json",
                    R"({"base": "http://127.0.0.1:1", "credential": "stale", "role": "owner", "issuer": "http://127.0.0.1:1"})");
  Studio s(data, env(false));
  // Base and issuer are equal in the file, so the credential would otherwise count; only the
  // missing user rules it out.
  EXPECT_FALSE(s.get("/api/account").json["hasCredential"]);
  // The credential is also erased from the file during the start, not merely hidden from the
  // reply.
  EXPECT_EQ(testing::readAll(data / "account.json").find("stale"), std::string::npos);
}

TEST_F(AuthHttp, SkipAndCallbackPage) {
  fake.user("tok-s", {200, discordUser("4194304", "sam", "", "")});
  Studio s(data, env(false));
  EXPECT_EQ(s.post("/api/auth/skip").status, 200);
  EXPECT_TRUE(s.get("/api/auth/me").json["skipped"]);
  ASSERT_EQ(s.signIn("tok-s").status, 200);
  EXPECT_FALSE(s.get("/api/auth/me").json["skipped"]) << "a sign-in ends the skip";
  // Skipping again after the sign-in shows that skipped and loggedIn are independent: both are
  // true afterwards.
  s.post("/api/auth/skip");
  Reply me = s.get("/api/auth/me");
  EXPECT_TRUE(me.json["skipped"]);
  EXPECT_TRUE(me.json["loggedIn"]) << "skip keeps the user signed in";

  // Uses a client of its own because Reply keeps no header except the content type.
  httplib::Client c("127.0.0.1", s.port);
  auto page = c.Get("/auth/callback");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  // Discord returns the token in the address fragment, which browsers do not send to a server. The
  // page therefore has to pass it on to "/api/auth/token" itself, and that path must appear in its
  // text.
  for (const char* text : {"lang=\"de\"", "Anmeldung wird abgeschlossen …", "Zurück zur App", "Anmeldung abgebrochen.",
                           "Anmeldung fehlgeschlagen.", "#040b1f", "/api/auth/token"})
    EXPECT_NE(page->body.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk
