// Dropped paths: their admission to the two scopes, the payload, and raising the events.
#include "vorlix/drop/drop.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "vorlix/assets/asset_scope.hpp"
#include "vorlix/services/events.hpp"
#include "vorlix/services/services.hpp"
#include "text/text.hpp"

namespace vorlix {

namespace fs = std::filesystem;

nlohmann::json to_json(const DropPayload& payload) {
  // A name here is bytes; JSON text is Unicode. A path that is no UTF-8 text (a Latin-1 name from
  // an old archive or camera) goes as its file: URL, which the file commands and the asset scheme
  // turn back into the same path, so it costs neither itself nor the drop's other files anything.
  nlohmann::json paths = nlohmann::json::array();
  for (const std::string& p : payload.paths) paths.push_back(text::valid_utf8(p) ? p : text::file_url(p));
  // nlohmann::json keeps object keys sorted, which is the order wanted here ("paths" before
  // "position", "x" before "y"); doubles are written with a fraction ("120.0").
  return {{"paths", std::move(paths)}, {"position", {{"x", payload.position.x}, {"y", payload.position.y}}}};
}

namespace {

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

void admit(PathScope& scope, const std::string& path, bool file) {
  if (path.empty()) return;  // nothing the scope can take
  if (file) {
    scope.allow_file(path);
  } else {
    scope.allow_directory(path);
  }
}

}  // namespace

void admit_dropped_paths(const std::vector<std::string>& paths, PathScope& fs_scope, PathScope& assets) {
  for (const auto& p : paths) admit(fs_scope, p, is_regular_file(p));
  for (const auto& p : paths) {
    bool file = is_regular_file(p);
    admit(assets, p, file);
    std::error_code ec;
    fs::path canonical = fs::canonical(fs::path(p), ec);
    if (!ec && canonical.native() != p) admit(assets, canonical.native(), file);
  }
}

const char* event_name(DropEventKind kind) {
  switch (kind) {
    case DropEventKind::Hover:
      return kFileDropHoverEvent;
    case DropEventKind::Drop:
      return kFileDropEvent;
    case DropEventKind::Cancelled:
      return kFileDropCancelledEvent;
  }
  return "";
}

Result<void> raise_drop_event(App& app, std::string_view window_label, const DropEvent& event) {
  if (event.kind == DropEventKind::Drop)
    admit_dropped_paths(event.payload.paths, app.dropped().files, app.dropped().assets);
  nlohmann::json payload = event.kind == DropEventKind::Cancelled ? nlohmann::json() : to_json(event.payload);
  return emit(app, event_name(event.kind), payload, EventTarget::window(std::string(window_label)));
}

std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris)
    if (auto path = text::file_url_path(uri)) paths.push_back(std::move(*path));
  return paths;
}

uint32_t DropSequence::enter(bool offers_uris, DropPosition position) {
  if (leave_pending_) confirm_leave();
  // Data that has not come for an earlier drag will not come now: that drag raises nothing more.
  auto stale = std::find_if(steps_.begin(), steps_.end(), [](const Step& s) { return s.waiting; });
  steps_.erase(stale, steps_.end());
  has_files_ = offers_uris ? std::nullopt : std::optional<bool>(false);
  steps_.push_back({{DropEventKind::Hover, {{}, position}}, ++drag_, offers_uris});
  return drag_;
}

DropEffect DropSequence::effect() const {
  if (!has_files_) return DropEffect::Pending;
  return *has_files_ ? DropEffect::Copy : DropEffect::None;
}

void DropSequence::leave() { leave_pending_ = true; }

void DropSequence::confirm_leave() {
  if (!leave_pending_) return;
  leave_pending_ = false;
  if (has_files_ != false) steps_.push_back({{DropEventKind::Cancelled, {}}, drag_, !has_files_});
  has_files_ = false;
}

bool DropSequence::drop(DropPosition position) {
  leave_pending_ = false;
  const bool taken = has_files_ != false;
  has_files_ = false;
  if (taken) steps_.push_back({{DropEventKind::Drop, {{}, position}}, drag_, true});
  return taken;
}

std::optional<DropSequence::Arrival> DropSequence::paths_arrived(uint32_t drag, std::vector<std::string> paths) {
  auto step = std::find_if(steps_.begin(), steps_.end(), [&](const Step& s) {
    return s.waiting && s.drag == drag && s.event.kind != DropEventKind::Cancelled;
  });
  if (step == steps_.end()) return std::nullopt;
  const Arrival arrival{step->event.kind, !paths.empty()};
  step->waiting = false;
  step->event.payload.paths = std::move(paths);
  if (arrival.kind == DropEventKind::Drop) {
    if (!arrival.has_files) steps_.erase(step);  // a drop without files raises nothing
    return arrival;
  }
  if (drag == drag_ && !has_files_) has_files_ = arrival.has_files;
  // A cancel that waited for this drag's verdict is raised only for a drag with files.
  for (auto c = steps_.begin(); c != steps_.end();) {
    if (c->drag == drag && c->waiting && c->event.kind == DropEventKind::Cancelled) {
      if (!arrival.has_files) {
        c = steps_.erase(c);
        continue;
      }
      c->waiting = false;
    }
    ++c;
  }
  return arrival;
}

std::vector<DropEvent> DropSequence::take_ready() {
  std::vector<DropEvent> out;
  while (!steps_.empty() && !steps_.front().waiting) {
    out.push_back(std::move(steps_.front().event));
    steps_.pop_front();
  }
  return out;
}

}  // namespace vorlix
