#pragma once
// The transport around the route table: request checks, bounded bodies,
// dispatch, the static files behind every unmatched request and the one
// exception boundary. Knows no feature; the routes come from whoever filled
// the router.
#include <httplib.h>

#include <string>

#include "core/router.h"

namespace vesk {

// The request checks of a server on 127.0.0.1:port: "" when allowed, else the
// German refusal: a foreign Host header, a foreign (or empty) Origin on a
// changing request, or a request the browser marks as made by another site
// (Sec-Fetch-Site cross-site or same-site) unless it opens one of the
// program's pages (not /api/) as a whole window.
std::string checkRequest(const httplib::Request& req, int port);

// Installs on http: the request checks (403 on refusal); bodies refused before
// reading when compressed (415) or announced longer than kMaxBody (413), and
// read through kMaxBody whatever the transport (413 when longer); every method
// dispatched through router, the static files for whatever no route matches;
// one boundary that turns an exception of any handler into a 500 JSON error;
// the JSON error form for errors of the HTTP library itself; and headers that
// forbid framing on every reply. A request without Content-Length and without
// chunked coding is served at once with an empty body. router must outlive http
// and is not changed afterwards.
void installRoutes(httplib::Server& http, const Router& router, int port);

}  // namespace vesk
