#pragma once
// FiveM resource export: turns a selection of library items into a clothing
// resource. Every exported drawable gets a new local index per gender and
// slot (from 0) and its texture letters are packed to a, b, c...; the stream
// files are renamed after the resource, and the generated files are the
// .ymt of each gender, one shop meta per gender, the alternate variations of
// tops and fxmanifest.lua. The library files themselves are never changed.
//
// The planner (buildExport) is pure: it sees only the items and the request,
// reads no file and serves dry runs and real runs alike. writeExport then
// streams the planned files into a zip (and optionally a folder).
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "export/runs.h"
#include "library/library.h"

namespace vesk {

// The request of POST /api/export.
struct exportReq {
  std::string name;     // wished resource name, cleaned by cleanName
  std::string author;   // manifest author; empty: "VESK Studio"
  std::string version;  // manifest version; empty: "1.0"
  std::vector<std::string> ids;
  std::string dir;  // optional target folder of a real run
  bool dry = false;
};

// Reads the request from a decoded body. Missing members and null stay empty;
// returns false when the value is not an object (or null) or a member has the
// wrong type.
bool exportReqFromJSON(const Json& j, exportReq& out);

// One drawable of the plan.
struct PlanRow {
  std::string gender;  // "m" or "f"
  std::string slot;
  int index = 0;             // new local index
  std::string from;          // Name of the source item
  std::string ydd;           // new drawable file name, without folder
  std::vector<std::string> tex;  // new texture file names, in output order
};

// One addon collection of the resource. A gender whose selection passes the
// game's limits for one collection gets several, each with its own DLC name.
struct PlanCollection {
  std::string gender;  // "m" or "f"
  std::string dlc;     // its DLC name: mp_m_<resource>, then mp_m_<resource>_2, ...
  int drawables = 0;   // its rows, which follow the rows of the collections before it
  std::string reason;  // why the collection before it was full (German); empty for a gender's first
};

// A stream file above the size FiveM streams without warning, and the piece
// it belongs to (so the dialog can offer to shrink that piece's textures).
struct PlanOversized {
  std::string id;    // item ID
  std::string from;  // Name of the source item
  std::string file;  // stream file name, without folder
  int64_t size = 0;  // bytes, as the scan saw the source
  bool shrink = false;  // a texture dictionary with textures: halving them makes it smaller
};

struct exportPlan {
  std::string resource;              // the cleaned resource name
  std::vector<PlanRow> rows;         // males first, in numbering order (collection after collection)
  std::vector<PlanCollection> collections;  // in row order
  std::vector<std::string> files;    // every file of the resource, in output order
  std::vector<std::string> warn;     // one German message per skipped item or texture, or oversized file
  std::vector<PlanOversized> oversized;  // stream files above kStreamFileLimit, in file order
  std::string zip;                   // file name of the written zip (real run)
  std::string dir;                   // resource folder written (real run with a folder)
  int64_t bytes = 0;                 // total size of all files; 0 in a dry run

  // Whether some gender got more than one collection.
  bool split() const {
    for (size_t i = 1; i < collections.size(); ++i)
      if (collections[i].gender == collections[i - 1].gender) return true;
    return false;
  }
};

// {"resource","rows"[,"collections"],"files","warn"[,"oversized"][,"zip"][,"dir"],"bytes"};
// empty lists are null; "collections" ({"gender","dlc","drawables"[,"reason"]}
// each) only for a split resource, "oversized" ({"id","from","file","size"
// [,"shrink":true]} each) only when a stream file is above kStreamFileLimit.
OJson planJSON(const exportPlan& p);

// One file of the resource. Library files name their source and are read only
// when the resource is written; generated files carry their bytes.
struct expFile {
  std::string path;  // inside the resource, with '/'
  std::string src;   // full path of the library file; empty for generated files
  std::string data;  // bytes of a generated file
  std::string ymtName;  // for a generated .ymt: the DLC name it was built for
};

// What the planner returns. On a planning error `err` holds the message and
// `plan` whatever was planned so far (absent only for an empty name).
struct exportBuild {
  std::vector<expFile> files;  // in output order; empty on error
  std::optional<exportPlan> plan;
  std::string err;
};

// Resource name from the wished name: trimmed, lower case, blanks to '_',
// only a-z, 0-9 and '_' kept, '_' trimmed, then the prefixes
// "mp_m_freemode_01_mp_m_", "mp_f_freemode_01_mp_f_", "mp_m_", "mp_f_" each
// stripped once in that order. May return "".
std::string cleanName(std::string_view name);

// Gives the item as the export must see it (the user's gender, slot and skin
// override applied); the planner calls it once per selected item.
using OverrideFn = std::function<ItemPtr(const ItemPtr&)>;

// Plans the resource for the items with the given IDs (request order, each
// once; unknown IDs ignored) out of `items`. Reads no file; thread-safe as
// long as `override` is. With `planOnly` (the dry run) the plan and the
// errors are the same, but the generated files carry no bytes: the .ymt is
// checked instead of built and compressed, the meta files and the manifest
// are not composed.
exportBuild buildExport(std::string_view name, std::string_view author, std::string_view version,
                        const std::vector<std::string>& ids, const std::vector<ItemPtr>& items,
                        const OverrideFn& override, bool planOnly = false);

// Checks a generated .ymt before it is shipped: it must read back with the
// container reader as version 2 without graphics segment, its system segment
// must equal the whole inflated stream the writer produced, and the name the
// header points at must be `dlcName` in lower case. Returns "" or the reason.
std::string verifyYMT(std::span<const uint8_t> file, std::string_view dlcName);

// Name of the zip of a resource written at local time `now`:
// "<resource>_YYYYMMDD_HHMMSS.zip".
std::string zipName(const std::string& resource, const std::tm& now);

// The message of a real run stopped by ExportRuns::cancel.
inline constexpr const char* kExportCancelled = "Export abgebrochen.";

// The real run: streams every file into "<zip>.tmp" in `exportsDir` (created
// when missing), checks each .ymt, renames the zip into place, then writes the
// resource folder below `targetDir` when that is not blank. Fills zip, dir and
// bytes of `plan`. Returns "" or the message of a 500 reply; after a failure
// before the rename no zip is left behind.
// The resource folder is written beside the target first and moved into place
// file by file at the end, so a run that fails or is cancelled leaves the
// target exactly as it was (files it replaced come back); files of the target
// that the resource does not name are never touched. After a failure there
// the zip stays.
// With `runs`, every file and piece written is reported there and a cancel
// request stops the run at the next piece: it then returns kExportCancelled
// and leaves neither the temporary zip nor the zip.
std::string writeExport(const std::vector<expFile>& files, const std::string& exportsDir, const std::string& targetDir,
                        exportPlan& plan, ExportRuns* runs = nullptr);

}  // namespace vesk
