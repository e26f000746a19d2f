// The configuration file quillex.cfg.
#pragma once

#include <cstdio>

/// Finds quillex.cfg (here, under HOME, under QUILLEX) and reads it into the
/// settings; prints a notice when there is none. Ends the process with status
/// 1 at the first bad line.
void read_config();

/// Reads the key and value lines of stream into the settings, up to its end;
/// does not close it. Ends the process with status 1 at the first bad line.
/// Exposed for the unit tests and the fuzz target.
void read_config_stream(std::FILE* stream);
