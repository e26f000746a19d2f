#include "queue.h"

// Placeholder until this module is written.

