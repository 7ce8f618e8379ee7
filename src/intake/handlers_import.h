#pragma once
// The import routes: upload into a session, plan, run (with progress and
// stop), cancel.
#include <string>

namespace vesk {

struct IntakeDeps;
class Router;

// POST /api/import/upload, /plan, /run, /cancel, /stop; GET /api/import/progress.
void registerImport(Router& r, const IntakeDeps& s);

// Whether a session name is 6 to 40 lower-case letters and digits.
bool validSession(const std::string& s);

}  // namespace vesk
