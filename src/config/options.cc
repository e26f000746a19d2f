/*
 * Walks the command line one option letter at a time and writes what each option asks for straight
 * into settings and extra. next_option keeps its place in option_scan between calls, so the
 * letters of a group such as "-Dq" come out one per call, and parse_options loops on it until
 * option_end. Options act in the order given: the later of two opposing letters wins, and a screen
 * shows only what was set before it. The arguments left at the end become the operands.
 */
#include "config/options.h"

#include <cstdio>
#include <cstring>

#include "config/screens.h"
#include "run/platform.h"
#include "run/settings.h"

option_scanner option_scan;

void option_scanner_reset()
{
    // A second pass needs this first: finished stays set after a pass, and next_option would
    // return option_end at once.
    option_scan = option_scanner {};
}

namespace {

// The position of letter in option_string, or null when it is undefined; ":" never is a letter.
char const* find_letter(char const* option_string, char letter)
{
    // The caller looks at the character after the returned position to see whether the letter
    // takes a value. After the last letter that is the terminator, so the look ahead stays inside
    // the string.
    for (char const* p = option_string; *p != '\0'; ++p) {
        if (*p == letter && letter != ':')
            return p;
    }
    return nullptr;
}

char const* program_name(int argc, char** argv)
{
    // An argument vector may be empty or start with a null pointer; the messages then begin with
    // an empty name.
    return argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

[[noreturn]] void refuse(char const* message)
{
    std::fputs(message, stderr);
    platform_exit(1);
}

} // namespace

int next_option(int argc, char** argv, char const* option_string)
{
    option_scanner& s = option_scan;
    // Once the end is reported, further calls leave arg_index alone, so it keeps pointing at the
    // first operand.
    if (s.finished)
        return option_end;
    s.option_value = nullptr;
    s.failed = false;
    // An empty cluster means the previous argument is used up; arg_index has already moved past
    // it.
    if (*s.cluster == '\0') {
        if (s.arg_index >= argc) {
            s.finished = true;
            return option_end;
        }
        char const* arg = argv[s.arg_index];
        // The argument that ends the options is not consumed: an operand or a lone "-" stays at
        // arg_index and becomes the first operand.
        if (arg[0] != '-' || arg[1] == '\0') {
            s.finished = true;
            return option_end;
        }
        if (arg[1] == '-') {
            // Stepping on before the tests keeps "--" itself out of the operands. The cluster
            // stays empty, so a later call starts with the following argument.
            ++s.arg_index;
            if (arg[2] == '\0') {
                s.finished = true;
                return option_end;
            }
            if (std::strcmp(arg, "--help") == 0)
                return 'h';
            if (std::strcmp(arg, "--version") == 0)
                return 'v';
            // Any other long form is refused whole, as the undefined letter "-".
            std::fprintf(stderr, "%s: invalid option `%c%c'\n", program_name(argc, argv), arg[0], arg[1]);
            s.failed = true;
            return '?';
        }
        s.switch_char = arg[0];
        s.cluster = arg + 1;
    }
    // For "-Dq" the first call returns D and leaves "q" in the cluster with arg_index unchanged;
    // the second returns q, meets the terminator and moves arg_index on.
    char const letter = *s.cluster++;
    if (*s.cluster == '\0')
        ++s.arg_index;
    char const* const found = find_letter(option_string, letter);
    if (found == nullptr) {
        // Taken as unsigned, bytes above 126 fall outside the printable range and are shown as a
        // code instead of being written raw.
        auto const code = static_cast<unsigned char>(letter);
        if (code >= 32 && code <= 126)
            std::fprintf(
                stderr, "%s: invalid option `%c%c'\n", program_name(argc, argv), s.switch_char, letter);
        else
            std::fprintf(stderr, "%s: invalid option; character code=0x%.2x\n", program_name(argc, argv),
                static_cast<unsigned>(code));
        s.failed = true;
        return '?';
    }
    if (found[1] == ':') {
        // With "-l2" the rest of the group, "2", is the value; arg_index still points at this
        // argument and must be stepped here. With "-l 2" the group ended at the letter, so
        // arg_index already points at "2".
        if (*s.cluster != '\0') {
            s.option_value = s.cluster;
            s.cluster = "";
            ++s.arg_index;
        } else if (s.arg_index < argc) {
            // The next argument is taken whatever it looks like: "-t -D" names a directory "-D"
            // and does not turn deletion on.
            s.option_value = argv[s.arg_index++];
        } else {
            std::fprintf(stderr, "%s: no argument for `%c%c' option\n", program_name(argc, argv),
                s.switch_char, letter);
            s.failed = true;
            return '?';
        }
    }
    // The unsigned conversion keeps the byte 0xFF from coming back as -1, which is option_end.
    return static_cast<unsigned char>(letter);
}

void parse_options(int argc, char** argv)
{
    int letter;
    while ((letter = next_option(argc, argv, option_letters)) != option_end) {
        // Null for letters without ":" in option_letters. The cases below that read value do not
        // test for null, so each of their letters must keep its ":" there.
        char const* const value = option_scan.option_value;
        switch (letter) {
        case '?':
        // A typed "-?" also arrives as "?", but with failed unset, so asking for help that way
        // ends with status 0.
        case 'h': {
            // A usage error shows the help too, but the run failed.
            bool const failed = option_scan.failed;
            print_help();
            platform_exit(failed ? 1 : 0);
        }
        case 'v':
            print_version();
            platform_exit(0);
        case 'D':
            settings.delete_bad = 1;
            break;
        case 'd':
            settings.delete_bad = 0;
            break;
        case 'E':
            settings.test_all = 1;
            break;
        case 'e':
            settings.test_all = 0;
            break;
        case 'R':
            settings.recursive = 1;
            break;
        case 'r':
            settings.recursive = 0;
            break;
        case 'a':
            // Both fields are set, so "-o -a" leaves append alone in force, whatever the
            // configuration file chose.
            settings.append = 1;
            settings.overwrite = 0;
            break;
        case 'o':
            settings.append = 0;
            settings.overwrite = 1;
            break;
        case 'l':
            // An empty value is refused here too, since its terminator is below '0'.
            if (value[0] < '0' || value[0] > '2')
                refuse("quillex: Illegal argument for the '-l' option.\n\n");
            settings.loglevel = static_cast<std::int16_t>(value[0] - '0');
            break;
        case 'f':
            // A cut log name would name another file: refused, never cut.
            if (std::strlen(value) > sizeof settings.logname - 1)
                refuse("quillex: Argument for the '-f' option is too long.\n\n");
            copy_field(settings.logname, value);
            break;
        case 'c': {
            // Every archiver in use is compared, so the highest matching index wins.
            bool matched = false;
            for (int i = 0; i < settings.archiver_count; ++i) {
                if (settings.archivers[i].option == value[0]) {
                    settings.default_archiver = static_cast<std::int16_t>(i);
                    matched = true;
                }
            }
            if (!matched)
                refuse("quillex: Illegal argument for the '-c' option.\n\n");
            break;
        }
        case 't': {
            // An empty value would test "/", a cut one another directory: both refused.
            if (value[0] == '\0')
                refuse("quillex: Illegal argument for the '-t' option.\n\n");
            if (std::strlen(value) > sizeof settings.dir - 1)
                refuse("quillex: Argument for the '-t' option is too long.\n\n");
            // One byte more than dir, for the "/" that a full-length value then loses.
            char path[sizeof settings.dir + 1];
            copy_field(path, value);
            dir_slash(path);
            copy_field(settings.dir, path);
            break;
        }
        case 'p':
            print_config();
            platform_exit(0);
        case 'j':
            // Uses the same read_decimal and ceiling as the JOBS key of quillex.cfg, so change
            // them together; -T and -M pair likewise with TIMELIMIT and MAXREMOVE.
            if (!read_decimal(value, max_jobs, extra.jobs))
                refuse("quillex: Illegal argument for the '-j' option.\n\n");
            break;
        case 'T':
            if (!read_decimal(value, max_time_limit, extra.time_limit))
                refuse("quillex: Illegal argument for the '-T' option.\n\n");
            break;
        case 'm':
            if (value[0] == '\0')
                refuse("quillex: Illegal argument for the '-m' option.\n\n");
            if (std::strlen(value) > max_path_value)
                refuse("quillex: Argument for the '-m' option is too long.\n\n");
            extra.quarantine = value;
            // The QUARANTINE key does not do this. Order matters: "-m bad -d" ends with removal
            // off, "-d -m bad" with it on.
            settings.delete_bad = 1; // removal by moving was asked for
            break;
        case 'J':
            if (value[0] == '\0')
                refuse("quillex: Illegal argument for the '-J' option.\n\n");
            if (std::strlen(value) > max_path_value)
                refuse("quillex: Argument for the '-J' option is too long.\n\n");
            extra.report = value;
            break;
        case 'x':
            extra.bad_exit = 1;
            break;
        case 'F':
            if (value[0] == '\0')
                refuse("quillex: Illegal argument for the '-F' option.\n\n");
            if (std::strlen(value) > max_path_value)
                refuse("quillex: Argument for the '-F' option is too long.\n\n");
            extra.file_list = value;
            break;
        case 'q':
            extra.quiet = 1;
            break;
        case 'M':
            if (!read_decimal(value, max_remove_limit, extra.max_remove))
                refuse("quillex: Illegal argument for the '-M' option.\n\n");
            break;
        }
    }
    // Cleared first so that a repeated parse does not add to old operands. For "-D a -q" scanning
    // stops at "a", and the operands are "a" and "-q".
    extra.operands.clear();
    for (int i = option_scan.arg_index; i < argc; ++i)
        extra.operands.emplace_back(argv[i]);
}
