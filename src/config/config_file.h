// The configuration file quillex.cfg.
#pragma once

/// Finds quillex.cfg (here, under HOME, under QUILLEX) and reads it into the
/// settings; prints a notice when there is none. Ends the process with status
/// 1 at the first bad line.
void read_config();
