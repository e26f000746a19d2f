#include "config/config_file.h"

// Placeholder until this module is written.
void read_config() {}
