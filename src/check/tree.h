// The recursive walk of the test directory.
#pragma once

/// Walks dir and every directory below it breadth first, handing each entry
/// that is not a directory to test_entry. Ends the process with status 1 when
/// a directory cannot be listed or entered.
void scan_tree();
