#pragma once
// The sign-in routes and the account route.
#include <functional>
#include <string>

namespace vesk {

class Router;
class Auth;
class Account;

// GET /api/auth/me, POST /api/auth/config, GET /api/auth/check (502 when
// Discord cannot be reached), GET /api/auth/start,
// GET /auth/callback, POST /api/auth/token, GET /api/auth/avatar,
// POST /api/auth/skip, POST /api/auth/logout.
// Also sets the hooks of auth: after a sign-in the account fetches its
// credential, then afterSignIn runs (the online sync, when given); sign-out
// discards the credential. A credential left from a sign-in that no longer
// exists (auth.json removed or damaged) is discarded here.
// auth and account must outlive the router.
void registerAuth(Router& r, Auth& auth, Account& account, std::function<void()> afterSignIn = {});

// GET /api/account and POST /api/account {"base": "..."}: the online
// database's address, whether a credential is held, and the role.
void registerAccount(Router& r, Account& account);

// The content type of image bytes by their signature (PNG, JPEG, GIF, WebP,
// BMP, ICO); "application/octet-stream" for anything else.
const char* sniffImageType(const std::string& bytes);

}  // namespace vesk
