#include "patcher/startup.hpp"

#include "build_settings.hpp"
#include "platform/log.hpp"

namespace patcher {
int startUp() {
  platform::logf("Starting Starwake Patcher v%s\n", buildSettings().version);
  return 0;
}
}  // namespace patcher
