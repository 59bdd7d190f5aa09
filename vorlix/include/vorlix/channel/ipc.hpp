#pragma once
// Page-to-host requests on the command channel.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vorlix/app/result.hpp"
#include "vorlix/channel/body.hpp"

namespace vorlix {

struct ResolvedCommand;  // vorlix/access/authority.hpp

struct InvokeRequest {
  std::string command;        // the command key: "plugin:SERVICE|CMD" or a bare name
  std::string body;           // the JSON text of the argument record (empty when `stream` is set)
  // The body as it arrives, when it is read in pieces instead of whole; not owned, valid while
  // the request is being handled.
  BodySource* stream = nullptr;
  std::string origin;         // origin of the page that sent it
  std::string window_label;   // the window whose web view sent it
  std::string webview_label;  // the sending web view (one per window here: the window's label)
  bool raw = false;           // the body is a raw bytes payload, not a record of arguments
  // The permission entry that granted a service command (null for bare commands). Valid while
  // the request is being handled.
  const ResolvedCommand* acl = nullptr;
};

// One reply: status 200 with a JSON value, or 400 with the refusal text as a JSON string. A
// value as large as a file is not held as text: `stream` produces it as the web view reads it.
struct InvokeReply {
  int status = 200;
  std::string json;
  std::unique_ptr<BodySource> stream;  // when set, the value's text, of `length` bytes
  uint64_t length = 0;

  static InvokeReply ok(std::string json_value) { return {200, std::move(json_value), nullptr, 0}; }
  static InvokeReply ok(std::unique_ptr<BodySource> text, uint64_t length) {
    return {200, {}, std::move(text), length};
  }
  static InvokeReply refuse(const std::string& text);
  // Refused with the error's text (describe, vorlix/app/result.hpp).
  static InvokeReply refuse(const Error& error);
};

}  // namespace vorlix
