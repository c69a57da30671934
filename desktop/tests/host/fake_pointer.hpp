#pragma once
// The X pointer moved and pressed through XTest, as a user would (tests on a private display).
// Kept apart from the tests: the X headers define macros that clash with GoogleTest.

namespace tavra::desktop {

void fake_pointer_move(int root_x, int root_y);
void fake_pointer_button(bool pressed);

}  // namespace tavra::desktop
