/*
 * Builds the JSON replies and parses request bodies. Success and error replies share the content
 * type and the final line feed.
 */
#include "core/reply.h"

namespace vesk {
namespace {
constexpr const char* kJSONType = "application/json; charset=utf-8";
}

void writeJSON(httplib::Response& res, const Json& v) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(encodeJSON(v) + "\n", kJSONType);
}

void writeJSON(httplib::Response& res, const OJson& v) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(encodeJSON(v) + "\n", kJSONType);
}

void httpErr(httplib::Response& res, int status, const std::string& msg) {
  res.status = status;
  // The response may already carry the header from an earlier writeJSON, as when a handler fails
  // after replying.
  res.headers.erase("Cache-Control");
  Json j = Json::object();
  j["error"] = msg;
  res.set_content(encodeJSON(j) + "\n", kJSONType);
}

bool readJSON(const httplib::Request& req, httplib::Response& res, size_t limit, Json& out) {
  // A longer body is not refused as such: it still decodes if its first value ends within the
  // limit, while an object cut in half gives the 400.
  std::string body = req.body.size() > limit ? req.body.substr(0, limit) : req.body;
  if (!decodeFirstJSON(body, out)) {
    httpErr(res, 400, "Ungültige Anfrage");
    return false;
  }
  return true;
}

}  // namespace vesk
