#pragma once
// Events from the host into the page, and the host's record of page listeners.
//
// Listeners live in the page (the bridge, see gtk/scripts.hpp); the host keeps which ids it
// handed out under which event name and window, so unlisten can drop them.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/app/result.hpp"

namespace vorlix {

class App;

// The target of an emit or of a listener: kind "Any", "AnyLabel", "App", "Window", "Webview",
// "WebviewWindow"; all but "Any" and "App" carry a label.
struct EventTarget {
  std::string kind = "Any";
  std::string label;

  static EventTarget any() { return {"Any", ""}; }
  static EventTarget window(std::string label) { return {"Window", std::move(label)}; }
  nlohmann::json to_json() const;
  static Result<EventTarget> from_json(const nlohmann::json& v);
};

// Sends the event to the page of every window the target names ("Any", "App": all windows),
// where the bridge hands an EventEnvelope {event, id, payload} to each matching listener, newest
// first. Fails (and sends nothing) when the payload cannot be serialised, e.g. a text that is not
// valid UTF-8.
Result<void> emit(App& app, std::string_view event, const nlohmann::json& payload, const EventTarget& target);

// Names of events: letters and numbers of any script (text::is_letter_or_number), "-", "/", ":"
// and "_". The empty name passes.
bool is_valid_event_name(std::string_view name);
inline constexpr const char* kEventNameReason =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The host's record of listeners, one per application (App::listeners()), behind its own lock.
class ListenerRegistry {
 public:
  // Records a listener under the next id (one counter for the whole application) and answers
  // the id.
  uint32_t add(std::string_view event, std::string_view window);
  // Removes the record; false when no such listener was recorded (not an error).
  bool remove(std::string_view event, uint32_t id);
  size_t count(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  uint32_t next_id_ = 1;
  std::map<std::string, std::vector<std::pair<uint32_t, std::string>>, std::less<>> listeners_;
};

}  // namespace vorlix
