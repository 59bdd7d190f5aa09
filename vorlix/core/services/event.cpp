// Events into the page, the host's listener record and the event service (listen, unlisten,
// emit, emit_to).
#include "vorlix/services/events.hpp"

#include "vorlix/app/app.hpp"
#include "vorlix/channel/args.hpp"
#include "vorlix/services/services.hpp"
#include "text/text.hpp"

namespace vorlix {

// The bridge's host-facing object (vorlix/js/bridge.js).
static constexpr const char* kInternals = "window.__VORLIX_INTERNALS__";

// Only labelled kinds carry "label"; "Any" and "App" are written as {"kind":...} alone.
nlohmann::json EventTarget::to_json() const {
  nlohmann::json j = {{"kind", kind}};
  if (kind != "Any" && kind != "App") j["label"] = label;
  return j;
}

// Labelled kinds require a string "label"; an unknown kind lists all six accepted kinds in its
// error.
Result<EventTarget> EventTarget::from_json(const nlohmann::json& v) {
  if (!v.is_object()) return make_error(invalid_type_reason(v, "internally tagged enum EventTarget"));
  auto k = v.find("kind");
  if (k == v.end()) return make_error("missing field `kind`");
  if (!k->is_string()) return make_error(invalid_type_reason(*k, "a string"));
  std::string kind = k->get<std::string>();
  if (kind == "Any" || kind == "App") return EventTarget{kind, ""};
  if (kind == "AnyLabel" || kind == "Window" || kind == "Webview" || kind == "WebviewWindow") {
    auto l = v.find("label");
    if (l == v.end()) return make_error("missing field `label`");
    if (!l->is_string()) return make_error(invalid_type_reason(*l, "a string"));
    return EventTarget{kind, l->get<std::string>()};
  }
  return make_error("unknown variant `" + kind +
                    "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
}

// Every code point must be a letter, a number or one of - / : _, so "app:ready" passes and "a b"
// or invalid UTF-8 fails; the empty name passes.
bool is_valid_event_name(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const text::Utf8Step step = text::decode_utf8(name, i);
    if (!step.valid) return false;
    const char32_t c = step.code_point;
    if (!(text::is_letter_or_number(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    i += step.length;
  }
  return true;
}

namespace {

bool target_names(const EventTarget& t, const std::string& window_label) {
  // A labelled target matches on its label alone, whatever its kind, so Webview "main" reaches the
  // window labelled main.
  if (t.kind == "Any" || t.kind == "App") return true;
  return t.label == window_label;
}

}  // namespace

uint32_t ListenerRegistry::add(std::string_view event, std::string_view window) {
  std::lock_guard lock(mutex_);
  // Ids come from one counter shared by all events, so an id names a single listener.
  const uint32_t id = next_id_++;
  listeners_[std::string(event)].emplace_back(id, std::string(window));
  return id;
}

bool ListenerRegistry::remove(std::string_view event, uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  auto& v = it->second;
  // Only the first entry with that id is removed; false when the event or id is unknown.
  for (auto e = v.begin(); e != v.end(); ++e)
    if (e->first == id) {
      v.erase(e);
      return true;
    }
  return false;
}

size_t ListenerRegistry::count(std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  return it == listeners_.end() ? 0 : it->second.size();
}

Result<void> emit(App& app, std::string_view event, const nlohmann::json& payload,
                  const EventTarget& target) {
  std::string script;
  try {
    // dump throws on a string that is not UTF-8, and that throw is turned into an error instead of
    // escaping.
    script = std::string(kInternals) + ".dispatch(" + nlohmann::json(std::string(event)).dump() + "," +
             payload.dump() + "," + target.to_json().dump() + ")";
  } catch (const nlohmann::json::exception& e) {
    return make_error(std::string("the event cannot be serialised: ") + e.what());
  }
  // The same script runs in every matching window; no match is still success.
  for (Window* w : app.windows())
    if (target_names(target, w->label())) w->eval(script);
  return {};
}

namespace {

// The arguments of an event command and its valid event name.
struct EventArgs {
  Args args;
  std::string event;
};

Result<EventArgs> event_args(std::string_view cmd, const InvokeRequest& req) {
  auto parsed = Args::parse(req);
  if (!parsed) return parsed.error();
  auto event = parsed->string(cmd, "event");
  if (!event) return event.error();
  // A missing or non-string event is refused by Args before the name check runs.
  if (!is_valid_event_name(*event)) return make_error(arg_error(cmd, "event", kEventNameReason));
  return EventArgs{std::move(parsed.value()), std::move(event.value())};
}

Result<EventTarget> read_target(const Args& args, std::string_view cmd) {
  auto v = args.value(cmd, "target");
  if (!v) return v.error();
  auto t = EventTarget::from_json(*v);
  // A bad target is reported as an error of the "target" argument, with from_json's reason.
  if (!t) return make_error(arg_error(cmd, "target", t.error().message));
  return t;
}

std::optional<InvokeReply> listen(App& app, std::string_view cmd, const InvokeRequest& req) {
  auto a = event_args(cmd, req);
  if (!a) return InvokeReply::refuse(a.error());
  auto target = read_target(a->args, cmd);
  if (!target) return InvokeReply::refuse(target.error());
  auto handler = a->args.u32(cmd, "handler");
  if (!handler) return InvokeReply::refuse(handler.error());
  // The listener is recorded under the sender's window label even when that window is not found
  // below.
  const uint32_t id = app.listeners().add(a->event, req.window_label);
  if (Window* sender = app.get_webview_window(req.window_label))
    sender->eval(std::string(kInternals) + ".listen(" + nlohmann::json(a->event).dump() + "," + std::to_string(id) +
                 "," + target->to_json().dump() + "," + std::to_string(handler.value()) + ")");
  // The reply body is the bare id, which is valid JSON for a number.
  return InvokeReply::ok(std::to_string(id));
}

std::optional<InvokeReply> unlisten(App& app, std::string_view cmd, const InvokeRequest& req) {
  auto a = event_args(cmd, req);
  if (!a) return InvokeReply::refuse(a.error());
  auto id = a->args.u32(cmd, "eventId");
  if (!id) return InvokeReply::refuse(id.error());
  // A listener that was never recorded still gets the page told to drop it and a null reply.
  app.listeners().remove(a->event, id.value());
  if (Window* sender = app.get_webview_window(req.window_label))
    sender->eval(std::string(kInternals) + ".unlisten(" + nlohmann::json(a->event).dump() + "," +
                 std::to_string(id.value()) + ")");
  return InvokeReply::ok("null");
}

// emit, and emit_to with its target.
std::optional<InvokeReply> emit_from_page(App& app, std::string_view cmd, const InvokeRequest& req, bool targeted) {
  auto a = event_args(cmd, req);
  if (!a) return InvokeReply::refuse(a.error());
  const nlohmann::json* payload = a->args.find("payload");
  // A missing payload is sent as JSON null.
  nlohmann::json p = payload ? *payload : nlohmann::json();
  // Plain emit reaches every window; only emit_to reads a target.
  EventTarget target = EventTarget::any();
  if (targeted) {
    auto t = read_target(a->args, cmd);
    if (!t) return InvokeReply::refuse(t.error());
    target = std::move(t.value());
  }
  if (auto r = emit(app, a->event, p, target); !r) return InvokeReply::refuse(r.error());
  return InvokeReply::ok("null");
}

}  // namespace

Service event_service() {
  Service s;
  s.name = "event";
  // emit and emit_to differ only in the flag passed to emit_from_page.
  s.commands = {
      {"emit", [](App& app, std::string_view cmd, const InvokeRequest& req) { return emit_from_page(app, cmd, req, false); }},
      {"emit_to", [](App& app, std::string_view cmd, const InvokeRequest& req) { return emit_from_page(app, cmd, req, true); }},
      {"listen", listen},
      {"unlisten", unlisten},
  };
  return s;
}

}  // namespace vorlix
