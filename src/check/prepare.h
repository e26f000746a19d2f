// Preparing one test of an entry: the probe that opens it, and for an
// outside tester the argument that names it and the plain link that stands
// in for a name the shell would expand.
#pragma once

#include <string>

#include "check/archive.h"
#include "check/builtin/builtin.h"
#include "run/platform.h"

/// A test ready to start, or one that needs no tester.
struct prepared_test {
    enum class kind {
        locked, // the entry could not be opened as a regular file
        failed, // no tester can be given the entry: a bad verdict with status -1
        builtin, // a built-in test of fd
        tester, // an outside tester with argument
    };
    kind what = kind::failed;
    int fd = -1; // builtin: the probe's descriptor, or -1 when not probed here
    std::string argument; // tester: its last word
    int pass_fd = -1; // tester: the directory handed to it
    std::string link; // tester: the plain link made for it, to be dropped after
    bool check_identity = false; // tester: compare the file before and after
    platform_identity identity; // and what it was before
};

/// Prepares test against a type whose command is command and whose
/// built-in is format. probe_builtin: a built-in's entry is opened here
/// (else its worker opens it). proc_fd: a child reaches the listed
/// directory through /proc/self/fd.
[[nodiscard]] prepared_test prepare_test(
    entry_test const& test, char const* command, builtin_format format, bool probe_builtin, bool proc_fd);
