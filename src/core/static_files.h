#pragma once
// Serving the embedded web folder.
#include <httplib.h>

namespace vesk {

// "/" serves index.html, "/index.html" redirects to "/", other paths serve the
// file of that name (byte ranges honoured); unknown names answer 404 with the
// plain text "404 page not found".
void serveStatic(const httplib::Request& req, httplib::Response& res);

}  // namespace vesk
