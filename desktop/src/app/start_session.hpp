#pragma once
// The session the program starts with: the saved state gathered once at start-up.

#include "app/session.hpp"

namespace tavra::desktop {

// Reads, in this order and writing nothing:
// 1. desktop.json (game and targets); any failure gives an empty game and no targets, and a
//    game that breaks the text rule (tavra/text_rule.hpp) gives an empty game, and a target
//    whose path holds a NUL byte is dropped.
// 2. The sign-in: when TAVRA_SERVER is set and valid UTF-8, the server is its value unchanged
//    (neither trimmed nor tested for emptiness) and the token is TAVRA_TOKEN's value (empty
//    when unset, not valid UTF-8 or longer than the text rule allows), and config.json is not
//    read; otherwise both come from config.json (load_login), empty when it cannot be read or
//    its server or token breaks the rule.
// 3. The build root from settings.json (load_build_root) as display text (invalid UTF-8
//    replaced by U+FFFD); empty when there is none.
// TAVRA_TOKEN is removed from the environment whether or not it was used, so no program this
// process starts afterwards receives it.
// Blocks on: the disk, and the keyring when config.json holds a protected token. Never fails.
// Reads and changes the environment: call it before any other thread exists.
Session load_start_session();

}  // namespace tavra::desktop
