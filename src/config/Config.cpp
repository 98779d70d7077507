// Loading and saving the plugin's configuration.
#include "config/Config.h"

namespace qf {

TPluginConfig Config;

} // namespace qf
