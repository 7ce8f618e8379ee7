#pragma once
// The online database routes: status, sync and upload.
#include <functional>

namespace vesk {

class Router;
class Online;
class Account;

// GET /api/online, POST /api/online/sync, POST /api/online/upload.
// signedIn tells whether a Discord user is signed in. Runs start in their own
// thread; online and account must outlive the router and those threads.
void registerOnline(Router& r, Online& online, Account& account, std::function<bool()> signedIn);

}  // namespace vesk
