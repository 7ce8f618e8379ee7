/*
 * Decides by comparing normalised path text which library root owns a piece, and where its key
 * goes when the roots change. folderForm makes paths comparable and formInside tests containment
 * on those forms, so both of its arguments must come from there. A KeyMover digests the old and
 * new root lists once; each call then turns a key back into a path, picks the deepest new root
 * around it and builds the key under that root.
 */
#include "library/nesting.h"

#include <algorithm>

#include "library/library.h"

namespace vesk {

std::string folderForm(const std::string& path) {
  std::string form = keyPath(cleanPath(path));
  // "/" and "C:/" lose their slash too: a path inside them then continues
  // with one, like every other.
  if (!form.empty() && form.back() == '/') form.pop_back();
  return form;
}

bool formInside(const std::string& inner, const std::string& outer) {
  // The length test comes first so the index is valid; the slash test keeps "c:/mods2" out of
  // "c:/mods".
  return inner.size() > outer.size() && inner[outer.size()] == '/' && inner.compare(0, outer.size(), outer) == 0;
}

std::vector<std::string> nestedForms(const std::string& folder, const std::vector<std::string>& roots) {
  const std::string outer = folderForm(folder);
  std::vector<std::string> out;
  for (const auto& r : roots) {
    std::string form = folderForm(r);
    if (formInside(form, outer)) out.push_back(std::move(form));
  }
  return out;
}

KeyMover::KeyMover(const Store& store, const std::vector<std::string>& before, const std::vector<std::string>& after,
                   RootChange change)
    : change_(change) {
  for (const auto& r : before) before_.emplace(keyPrefix(store.tag(r)), folderForm(r));
  for (const auto& r : after) {
    const bool wasRoot = std::find(before.begin(), before.end(), r) != before.end();
    after_.push_back({keyPrefix(store.tag(r)), folderForm(r), wasRoot});
  }
}

std::optional<KeyMove> KeyMover::operator()(const std::string& key) const {
  const size_t colon = key.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto root = before_.find(key.substr(0, colon + 1));
  if (root == before_.end()) return std::nullopt;
  // The piece's folder path in key form, and the innermost root holding it.
  const std::string place = root->second + "/" + key.substr(colon + 1);
  const newRoot* best = nullptr;
  for (const auto& n : after_)
    if (formInside(place, n.form) && (!best || n.form.size() > best->form.size())) best = &n;
  if (!best) return std::nullopt;
  // With place "c:/mods/new/a.ydd" and form "c:/mods/new", the extra 1 skips the slash and leaves
  // "a.ydd".
  std::string to = best->prefix + place.substr(best->form.size() + 1);
  if (to == key) return std::nullopt;
  KeyMove m;
  m.to = std::move(to);
  // False only for a Tidy move into a root that was already listed.
  m.hidden = !(change_ == RootChange::Tidy && best->wasRoot);
  m.keep = change_ == RootChange::Remove;
  m.over = change_ != RootChange::Tidy;
  return m;
}

}  // namespace vesk
