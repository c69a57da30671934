// The product's host: no automation, no call log, every dialog shown to the user.
#include "host/host_state.hpp"

namespace tavra::desktop {

bool automation_requested() { return false; }
void allow_automation(Host::Core&) {}
void note_command_call(const std::string&) {}
void note_page_reload(const std::string&) {}
const char* test_pick_folder_answer() { return nullptr; }
const char* test_confirm_answer() { return nullptr; }

}  // namespace tavra::desktop
