// The run: the phases of one checking pass in their fixed order.
#pragma once

/// Carries one run through its phases and returns the exit status; a phase
/// that meets a fatal error ends the process itself.
int run(int argc, char** argv);
