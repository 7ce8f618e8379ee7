#pragma once
// The update routes: GET /api/update, POST /api/update/check, POST /api/update/apply.
#include "core/router.h"

namespace vesk {

class Updater;

// Adds the update routes; u must outlive the router.
void registerUpdate(Router& r, Updater& u);

}  // namespace vesk
