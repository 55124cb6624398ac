#include "app/rundll_entry.h"

#include "app/install_layout.h"
#include "platform/process.h"

namespace app {

std::string RundllProgramPath() { return FindRundllProgram(platform::GetExecutablePath()); }

}  // namespace app
