/*
 * Turns the command line into an Options value, driven by one table that also produces the usage
 * text. parseOptions splits an argument into name and value, looks the name up and stores the
 * value by kind: strings through the entry's setter, flags through setFlag, the integer straight
 * into port. Parsing stops at the first error, and options read before it stay set in opts. A
 * repeated option overwrites its earlier value.
 */
#include "core/options.h"

#include <charconv>
#include <functional>

namespace vesk {
namespace {

// The kind decides whether the next argument is consumed. String and Int need a value, but a Flag
// accepts one only after "=", so in "-restart false" the "false" is refused as an unexpected
// argument.
enum class Kind { String, Int, Flag };

struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
  // Used for display only. The effective defaults are the member initializers of Options, so both
  // places must change together.
  const char* def;  // default shown in the usage text, or nullptr
  // Null for Int and Flag entries, which parseOptions handles before it reaches the call; a String
  // entry must have a setter.
  std::function<void(Options&, const std::string&)> set;
};

bool parseBool(const std::string& v, bool& out) {
  // The comma expression assigns out first and then returns true. On an unknown word out keeps its
  // value.
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return out = true, true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return out = false, true;
  return false;
}

const std::vector<OptionDef>& defs() {
  // Built once on the first call and not changed afterwards, so pointers to its entries stay
  // valid.
  static const std::vector<OptionDef> d = {
      {"selftest", Kind::String, "Parser gegen einen Ordner testen", nullptr, [](Options& o, const std::string& v) { o.selftest = v; }},
      {"out", Kind::String, "Ausgabeordner für den Selbsttest", nullptr, [](Options& o, const std::string& v) { o.out = v; }},
      {"port", Kind::Int, "Port (0 = automatisch)", "48217", nullptr},
      {"no-browser", Kind::Flag, "kein Fenster öffnen", nullptr, nullptr},
      {"keep-alive", Kind::Flag, "nicht beenden, wenn das Fenster geschlossen wird", nullptr, nullptr},
      {"data", Kind::String, "Datenordner", nullptr, [](Options& o, const std::string& v) { o.data = v; }},
      {"root", Kind::String, "Ordner direkt zur Bibliothek hinzufügen", nullptr, [](Options& o, const std::string& v) { o.root = v; }},
      {"restart", Kind::Flag, "nach einem Update neu gestartet", nullptr, nullptr},
      {"uninstall", Kind::Flag, "VESK Studio deinstallieren", nullptr, nullptr},
      {"genkey", Kind::String, "Entwickler: Schlüsselpaar erzeugen (Dateiname)", nullptr, [](Options& o, const std::string& v) { o.genkey = v; }},
      {"release", Kind::String, "Entwickler: Programmdatei signieren", nullptr, [](Options& o, const std::string& v) { o.release = v; }},
      {"version", Kind::String, "Entwickler: Versionsnummer der Veröffentlichung", nullptr, [](Options& o, const std::string& v) { o.version = v; }},
      {"url", Kind::String, "Entwickler: Download-Adresse der Veröffentlichung", nullptr, [](Options& o, const std::string& v) { o.url = v; }},
      {"key", Kind::String, "Entwickler: Schlüsseldatei", "release.key", [](Options& o, const std::string& v) { o.key = v; }},
      {"notes", Kind::String, "Entwickler: Hinweise zur Veröffentlichung", nullptr, [](Options& o, const std::string& v) { o.notes = v; }},
      {"latest", Kind::String, "Entwickler: Ausgabedatei des Manifests", "latest.json", [](Options& o, const std::string& v) { o.latest = v; }},
  };
  return d;
}

// Maps a flag name to its member. A new Flag entry in the table also needs a branch here, because
// parseOptions does not look at the result.
bool setFlag(Options& o, const std::string& name, bool v) {
  if (name == "no-browser") o.noBrowser = v;
  else if (name == "keep-alive") o.keepAlive = v;
  else if (name == "restart") o.restart = v;
  else if (name == "uninstall") o.uninstall = v;
  else return false;
  return true;
}

}  // namespace

ParseOutcome parseOptions(const std::vector<std::string>& args, Options& opts, std::string& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      err = "unerwartetes Argument: " + a;
      return ParseOutcome::Error;
    }
    // One or two dashes lead to the same body: "-port" and "--port" both give "port".
    size_t dashes = (a[1] == '-') ? 2 : 1;
    std::string body = a.substr(dashes);
    if (body.empty() && dashes == 2) {
      // "--" ends the options; nothing may follow.
      if (i + 1 < args.size()) {
        err = "unerwartetes Argument: " + args[i + 1];
        return ParseOutcome::Error;
      }
      break;
    }
    // Catches a third dash and a missing name: "---port" leaves "-port", and "-=1" leaves "=1".
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      err = "ungültige Option: " + a;
      return ParseOutcome::Error;
    }
    std::string name = body, value;
    bool hasValue = false;
    // Only the first '=' separates, so "-url=a=b" gives the name "url" and the value "a=b".
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    // Help returns at once, so later arguments are not checked.
    if (name == "h" || name == "help") return ParseOutcome::Help;
    const OptionDef* def = nullptr;
    for (const auto& d : defs())
      if (name == d.name) def = &d;
    if (!def) {
      err = "unbekannte Option: -" + name;
      return ParseOutcome::Error;
    }
    if (def->kind == Kind::Flag) {
      bool v = true;
      if (hasValue && !parseBool(value, v)) {
        err = "ungültiger Wert \"" + value + "\" für -" + name;
        return ParseOutcome::Error;
      }
      setFlag(opts, name, v);
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        err = "Option braucht einen Wert: -" + name;
        return ParseOutcome::Error;
      }
      // The next argument is taken as it is, even with a leading dash: "-out -port" sets out to
      // "-port". The increment keeps the loop from parsing it again.
      value = args[++i];
    }
    if (def->kind == Kind::Int) {
      int v = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      // The end pointer check refuses trailing characters such as "80x", and ec reports text
      // without a number or a value too large for int.
      if (ec != std::errc() || p != value.data() + value.size() || value.empty()) {
        err = "ungültiger Wert \"" + value + "\" für -" + name;
        return ParseOutcome::Error;
      }
      if (v < 0 || v > 65535) {
        err = "ungültiger Port: " + value;
        return ParseOutcome::Error;
      }
      // The Int branch writes to port without looking at the name, so a second Int option would
      // need its own handling here.
      opts.port = v;
      continue;
    }
    def->set(opts, value);
  }
  return ParseOutcome::Ok;
}

std::string usageText(const std::string& program) {
  std::string s = "Aufruf von " + program + ":\n";
  for (const auto& d : defs()) {
    s += "  -";
    s += d.name;
    if (d.kind == Kind::String) s += " Text";
    if (d.kind == Kind::Int) s += " Zahl";
    s += "\n    \t";
    s += d.help;
    if (d.def) {
      s += " (Vorgabe: ";
      s += d.kind == Kind::String ? "\"" + std::string(d.def) + "\"" : std::string(d.def);
      s += ")";
    }
    s += "\n";
  }
  return s;
}

}  // namespace vesk
