#pragma once
// The transport around the route table: request checks, dispatch, the static
// files behind every unmatched request and the one exception boundary. Knows no
// feature; the routes come from whoever filled the router.
#include <httplib.h>

#include <string>

#include "core/router.h"

namespace vesk {

// The request checks of a server on 127.0.0.1:port: "" when allowed, else the
// German refusal (foreign Host header, foreign Origin on a changing request).
std::string checkRequest(const httplib::Request& req, int port);

// Installs on http: the request checks (403 on refusal), every method dispatched
// through router, the static files for whatever no route matches, and one
// boundary that turns an exception of any handler into a 500 JSON error. A
// request without Content-Length and without chunked coding is served with an
// empty body.
// router must outlive http and is not changed afterwards.
void installRoutes(httplib::Server& http, const Router& router, int port);

}  // namespace vesk
