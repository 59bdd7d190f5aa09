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

#include "vorlix/app/result.hpp"
#include "vorlix/access/scope.hpp"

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
// is not valid UTF-8 is written as its file: URL (text::file_url, "file:///d/caf%E9.jpg"), which
// the file-system commands and the asset scheme read as that path; every other path as it is.
nlohmann::json to_json(const DropPayload& payload);

// Admits every path, in order, to the file-system scope and then every path to the asset scope:
// an existing regular file as exactly that path, anything else (a folder, a path that no longer
// exists) as itself and everything below it. The asset scope takes each path both as dropped and
// in its canonical form. Pattern characters in a path are taken literally.
void admit_dropped_paths(const std::vector<std::string>& paths, PathScope& fs, PathScope& assets);

// The files of a dragged URI list, in its order: the local paths of its file: URLs that name this
// machine (text::file_url_path). Every other entry (a web link, data:, a file of another host)
// is left out, so a list of web links holds no files.
std::vector<std::string> local_paths(const std::vector<std::string>& uris);

enum class DropEventKind { Hover, Drop, Cancelled };

struct DropEvent {
  DropEventKind kind;
  DropPayload payload;  // empty for Cancelled
};

const char* event_name(DropEventKind kind);

// Raises one event on the window with the given label as the emit's target. A drop first admits
// its paths, as they are, to the application's dropped paths (App::dropped()).
Result<void> raise_drop_event(App& app, std::string_view window_label, const DropEvent& event);

// What a drag over the view is answered while it moves: copy for a drag that holds files, "no
// drop possible" for one that holds none, and nothing yet while its paths have not arrived.
enum class DropEffect { Pending, Copy, None };

// The steps of drags over one web view, turned into events in the order of the steps. A drag
// that offers a URI list holds files exactly when the list has a local file (local_paths), which
// is known only once its paths have arrived; a drag without files raises its hover (with no
// paths) and nothing else. The data a step needs may arrive after later steps were reported; an
// event waiting for its paths holds back the events behind it, until its paths arrive or a new
// drag enters (then the drag whose data never came raises nothing more).
class DropSequence {
 public:
  // A drag enters; answers its number. With a URI list its paths follow with paths_arrived();
  // without, the hover is ready at once with an empty list. A pending leave of an earlier drag
  // becomes its cancel first.
  uint32_t enter(bool offers_uris, DropPosition position);
  // The answer to the moves of the drag that entered last.
  DropEffect effect() const;
  // The drag left without a drop. It becomes a cancel (for a drag with files) when confirm_leave()
  // is called before another step; a drop right after it takes it back.
  void leave();
  // The pending leave is final. For a drag whose paths have not arrived, the cancel waits for
  // them and is raised only if they hold files.
  void confirm_leave();
  bool leave_pending() const { return leave_pending_; }
  // The drag is dropped. Answers whether the drop is taken: not for a drag known to hold no files.
  // A taken drop's paths follow with paths_arrived(), and it raises its event only if they hold
  // files.
  bool drop(DropPosition position);

  // The local paths for the oldest step of the drag that still waits for them, a hover or a drop.
  // Answers that step's kind and whether the paths hold any file (the answer to give the drag for
  // a hover, whether the drop succeeded for a drop), or nothing when no step waits.
  struct Arrival {
    DropEventKind kind;
    bool has_files;
  };
  std::optional<Arrival> paths_arrived(uint32_t drag, std::vector<std::string> paths);

  // The events that are ready, oldest first.
  std::vector<DropEvent> take_ready();

 private:
  struct Step {
    DropEvent event;
    uint32_t drag = 0;
    // A hover or drop: its paths have not arrived. A cancel: the paths of its hover have not.
    bool waiting = false;
  };
  std::deque<Step> steps_;
  uint32_t drag_ = 0;
  std::optional<bool> has_files_;  // of the drag that entered last; nothing while unknown
  bool leave_pending_ = false;
};

}  // namespace vorlix
