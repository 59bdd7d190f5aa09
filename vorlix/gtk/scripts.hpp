#pragma once
// The scripts injected at document start into every frame of every web view.
//
// The bridge defines two globals:
//   window.__VORLIX__  (for the page)
//     invoke(cmd, args = {}) -> Promise: one POST to ipc://localhost/<cmd>; resolves with the
//         JSON reply, rejects with the refusal text. A Uint8Array/ArrayBuffer goes as raw bytes.
//     transformCallback(fn, once) -> id: fn under a random unsigned 32-bit id
//     unregisterCallback(id)
//     convertFileSrc(path, scheme = "asset") -> "asset://localhost/<encodeURIComponent(path)>"
//   window.__VORLIX_INTERNALS__  (called by the host through Window::eval)
//     listen(event, id, target, handlerId), unlisten(event, id), dispatch(event, payload, target)
// The window-drag script acts on elements carrying the attribute data-vorlix-drag-region.
#include <string_view>
#include <vector>

#include "vorlix/app/app.hpp"

namespace vorlix {

inline constexpr const char* kDragRegionAttribute = "data-vorlix-drag-region";

// The bridge first, then every service's page scripts in registration order, then the
// window-drag script. The views point into the embedded scripts and into app's services.
std::vector<std::string_view> injected_scripts(const App& app);

}  // namespace vorlix
