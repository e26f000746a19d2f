// The program's version.
#pragma once

/// The version text shown by the banner and the three screens.
inline constexpr char program_version[] = "1.14";
