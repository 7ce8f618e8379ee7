/*
 * Feeds argument lists to parseOptions and checks the fields it fills, the outcome it returns and
 * the error text. Each table row starts from a fresh Options, so fields that the arguments don't
 * mention show their defaults. The usage text is only searched for option names and German help
 * strings.
 */
#include "core/options.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Options, ParsesBothDashStylesAndBothValueForms) {
  // columns: arguments, expected port, data, root, noBrowser, keepAlive, restart
  struct Case {
    std::vector<std::string> args;
    int port;
    std::string data, root;
    bool noBrowser, keepAlive, restart;
  };
  // 48217 is the default port and returns in the rows that give none. A switch without '=' means
  // true and takes no following word, so "-keep-alive" leaves "--restart" alone. "-data=a=b" is
  // split at the first '=', which gives the value "a=b".
  const Case cases[] = {
      {{}, 48217, "", "", false, false, false},
      {{"--port=0"}, 0, "", "", false, false, false},
      {{"-port", "123"}, 123, "", "", false, false, false},
      {{"--port", "5000", "-no-browser"}, 5000, "", "", true, false, false},
      {{"--data", "/tmp/x y", "--root=/r"}, 48217, "/tmp/x y", "/r", false, false, false},
      {{"-keep-alive", "--restart"}, 48217, "", "", false, true, true},
      {{"--no-browser=false", "--keep-alive=true"}, 48217, "", "", false, true, false},
      {{"-data=a=b"}, 48217, "a=b", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o;
    std::string err;
    ASSERT_EQ(parseOptions(c.args, o, err), ParseOutcome::Ok) << err;
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.data, c.data);
    EXPECT_EQ(o.root, c.root);
    EXPECT_EQ(o.noBrowser, c.noBrowser);
    EXPECT_EQ(o.keepAlive, c.keepAlive);
    EXPECT_EQ(o.restart, c.restart);
  }
}

TEST(Options, DefaultsAndDeveloperOptions) {
  Options o;
  std::string err;
  ASSERT_EQ(parseOptions({"--selftest", "in", "--out", "o", "-genkey=k", "--uninstall"}, o, err), ParseOutcome::Ok);
  EXPECT_EQ(o.selftest, "in");
  EXPECT_EQ(o.out, "o");
  EXPECT_EQ(o.genkey, "k");
  EXPECT_TRUE(o.uninstall);
  // Neither key nor latest was given, so both hold their default file names.
  EXPECT_EQ(o.key, "release.key");
  EXPECT_EQ(o.latest, "latest.json");
}

TEST(Options, RejectsBadInputWithAReason) {
  // Port 70000 lies above 65535, the highest TCP port. A lone "-", three dashes and a bare word
  // are errors too, not ignored.
  const std::vector<std::vector<std::string>> bad = {
      {"--nope"}, {"--port"}, {"--port=abc"}, {"--port=70000"}, {"--port=-1"}, {"stray"},
      {"---port=1"}, {"--no-browser=vielleicht"}, {"-"}, {"--", "x"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Options o;
    std::string err;
    EXPECT_EQ(parseOptions(args, o, err), ParseOutcome::Error);
    EXPECT_FALSE(err.empty());
  }
  Options o;
  std::string err;
  // Help is an outcome of its own, so a caller can tell it from both success and an error.
  EXPECT_EQ(parseOptions({"-h"}, o, err), ParseOutcome::Help);
  EXPECT_EQ(parseOptions({"--help"}, o, err), ParseOutcome::Help);
}

TEST(Options, UsageListsEveryOptionWithGermanHelp) {
  std::string u = usageText("VESK-Studio");
  // The search finds a text anywhere, so order and spacing of the help may change freely.
  for (const char* s : {"-port", "Port (0 = automatisch)", "kein Fenster öffnen",
                        "nicht beenden, wenn das Fenster geschlossen wird", "Datenordner",
                        "Ordner direkt zur Bibliothek hinzufügen", "nach einem Update neu gestartet",
                        "VESK Studio deinstallieren", "Parser gegen einen Ordner testen",
                        "Ausgabeordner für den Selbsttest", "-genkey", "-latest"})
    EXPECT_NE(u.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace vesk
