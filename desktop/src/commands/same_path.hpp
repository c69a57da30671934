#pragma once
// Whether two path texts name the same path, compared component by component.

#include <string_view>

namespace tavra::desktop {

// True when both are absolute or both relative and their non-empty "/"-separated components
// are equal byte for byte: a doubled or trailing "/" makes no difference, letter case does,
// and "." or ".." are components like any other (nothing is resolved). No file system access.
bool same_path(std::string_view a, std::string_view b);

}  // namespace tavra::desktop
