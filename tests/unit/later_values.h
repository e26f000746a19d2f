// What a case expects the later options and keys (jobs, time limit,
// quarantine, report, bad exit, file list, quiet, removal and memory limits)
// to set, and the check of it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "run/settings.h"

/// The later values, each at its default unless a case says otherwise.
struct later_values {
    int jobs = 1;
    int time_limit = 0;
    std::string quarantine = "";
    std::string report = "";
    int bad_exit = 0;
    int delete_bad = 0;
    std::string file_list = "";
    int quiet = 0;
    int max_remove = 0;
    int mem_limit = 0;
};

/// Expects the global settings to hold exactly the values of want.
inline void expect_later_values(later_values const& want)
{
    EXPECT_EQ(extra.jobs, want.jobs);
    EXPECT_EQ(extra.time_limit, want.time_limit);
    EXPECT_EQ(extra.quarantine, want.quarantine);
    EXPECT_EQ(extra.report, want.report);
    EXPECT_EQ(extra.bad_exit, want.bad_exit);
    EXPECT_EQ(settings.delete_bad, want.delete_bad);
    EXPECT_EQ(extra.file_list, want.file_list);
    EXPECT_EQ(extra.quiet, want.quiet);
    EXPECT_EQ(extra.max_remove, want.max_remove);
    EXPECT_EQ(extra.mem_limit, want.mem_limit);
}
