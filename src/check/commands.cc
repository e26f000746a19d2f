#include "check/commands.h"

// Placeholder until this module is written.
void check_commands() {}
int find_command(char const*) { return 0; }
int search_path(char const*, char const*) { return 0; }
int probe_dir(char const*, char const*) { return 0; }
