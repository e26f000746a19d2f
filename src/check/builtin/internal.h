// The built-in family's internal declarations: the tester of each format,
// which builtin_check picks by the format asked for and the file's first bytes.
#pragma once

#include "check/builtin/source.h"

/// The testers of each format, on an opened source.
[[nodiscard]] builtin_status check_zip(source const& src, builtin_limits const& limits);
[[nodiscard]] builtin_status check_gzip(source const& src, builtin_limits const& limits);
[[nodiscard]] builtin_status check_bzip2(source const& src, builtin_limits const& limits);
[[nodiscard]] builtin_status check_xz(source const& src, builtin_limits const& limits);
[[nodiscard]] builtin_status check_zstd(source const& src, builtin_limits const& limits);
[[nodiscard]] builtin_status check_sevenz(source const& src, builtin_limits const& limits);
