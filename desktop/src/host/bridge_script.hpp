#pragma once
// The page bridge `window.tavra`, injected at document start.

#include <string_view>

namespace tavra::desktop {

// The message handler the script posts to (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandlerName = "tavra";

// The script's source. It posts {op, ...} records to the handler: invoke {name, args (JSON
// text)}, listen/unlisten {event}, pickFolder, confirm {message, title}, minimize,
// toggleMaximize, close, startDragging. The host delivers events by calling
// window.__tavraDeliver(name, payloadJson).
std::string_view bridge_script();

}  // namespace tavra::desktop
