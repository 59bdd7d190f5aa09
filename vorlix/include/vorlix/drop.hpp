#pragma once
// Files dropped on a window: the three file-drop events, their payload, the admission of dropped
// paths to the file-system and asset scopes, and the order in which a drag's events are raised.
//
// The backend (vorlix/gtk/drop.cpp) takes outside drags over from the web view and reports the
// drag's steps to a DropSequence; every event the sequence hands out is raised with raise_drop_event().
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/result.hpp"
#include "vorlix/scope.hpp"

namespace vorlix {

class App;

inline constexpr const char* kFileDropHoverEvent = "host://file-drop-hover";
inline constexpr const char* kFileDropEvent = "host://file-drop";
inline constexpr const char* kFileDropCancelledEvent = "host://file-drop-cancelled";

// Physical pixels from the top-left corner of the web view's area.
struct DropPosition {
  double x = 0;
  double y = 0;
};

// The payload of the hover and drop events: the full paths in the drag source's order, then the
// position.
struct DropPayload {
  std::vector<std::string> paths;
  DropPosition position;
};

// {"paths":[...],"position":{"x":1.0,"y":2.0}}. Numbers are written with a fraction. A path that
// is not valid UTF-8 stays as it is, so serialising the value (emit) fails.
nlohmann::json to_json(const DropPayload& payload);

// Admits every path, in order, to the file-system scope and then every path to the asset scope:
// an existing regular file as exactly that path, anything else (a folder, a path that no longer
// exists) as itself and everything below it. The asset scope takes each path both as dropped and
// in its canonical form. Pattern characters in a path are taken literally.
void admit_dropped_paths(const std::vector<std::string>& paths, PathScope& fs, PathScope& assets);

enum class DropEventKind { Hover, Drop, Cancelled };

struct DropEvent {
  DropEventKind kind;
  DropPayload payload;  // empty for Cancelled
};

const char* event_name(DropEventKind kind);

// Raises one event on the window with the given label as the emit's target. A drop first admits
// its paths to fs_dropped_scope() and asset_dropped_scope(); those admissions stay even when the
// event cannot be raised (a path that is not valid UTF-8).
Result<void> raise_drop_event(App& app, std::string_view window_label, const DropEvent& event);

// The steps of drags over one web view, turned into events in the order of the steps. The data a
// step needs (the dragged paths) may arrive after later steps were reported; an event waiting
// for its paths holds back the events behind it, until its paths arrive or a new drag enters
// (then the drag whose data never came raises nothing more).
class DropSequence {
 public:
  // A drag enters; answers its number. With files its paths follow with paths_arrived(); without,
  // the hover is ready at once with an empty list. A pending leave of an earlier drag becomes its
  // cancel first.
  uint32_t enter(bool has_files, DropPosition position);
  // The drag left without a drop. It becomes a cancel (for a drag with files) when confirm_leave()
  // is called before another step; a drop right after it takes it back.
  void leave();
  // The pending leave is final.
  void confirm_leave();
  bool leave_pending() const { return leave_pending_; }
  // The drag is dropped. With files its paths follow with paths_arrived(). Answers whether the
  // drop is taken (the drag holds files).
  bool drop(DropPosition position);
  // The paths for the oldest step of the drag that still waits for them. Answers the kind of
  // that step, or nothing when none waits.
  std::optional<DropEventKind> paths_arrived(uint32_t drag, std::vector<std::string> paths);

  // The events that are ready, oldest first.
  std::vector<DropEvent> take_ready();

 private:
  struct Step {
    DropEvent event;
    uint32_t drag = 0;
    bool waiting = false;
  };
  std::deque<Step> steps_;
  uint32_t drag_ = 0;
  bool has_files_ = false;
  bool leave_pending_ = false;
};

}  // namespace vorlix
