#include "check/tree.h"

// Placeholder until this module is written.
void scan_tree() {}
