// The built-in testers against the real tools. Sound archives of each format
// are made with the format's own tool, then damaged in many ways (a flipped
// byte all over the file, cut short, a block of zeros, bytes appended); every
// file is judged by the tool and by the built-in, and the two must agree the
// way the users rely on: never a 2 for a file the tool passes, a 2 for every
// file it finds damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "builtin_support.h"
#include "check/builtin/budget.h"

namespace {

using namespace builtin_support;

// What the real tool's status says the built-in must answer.
enum class expect {
    sound, // the tool passed it: 0
    damaged, // the tool found damage: 2
    sound_or_cannot, // the tool could not judge it: 0 or 81
    damaged_or_cannot, // the tool refused a layout that may yet be sound: 2 or 81
    no_verdict, // the tool never finished
    unknown, // a status the table has no rule for: its class must be accepted by name
};

expect unzip_says(int status)
{
    switch (status) {
    case 0:
    case 1: // a warning (bytes before the archive, say); the data is intact
        return expect::sound;
    case 2:
    case 3:
    case 9:
    case 51:
        return expect::damaged;
    case 12: // members laid over one another, as in a zip bomb: 81 when their own checks hold
        return expect::damaged_or_cannot;
    case 5: // no terminal to ask for a password on: the member says it is encrypted
    case 81: // a method it cannot decode
    case 82: // no password
        return expect::sound_or_cannot;
    default:
        return expect::unknown;
    }
}

expect gzip_says(int status)
{
    // 2 is a warning: trailing bytes after a sound member.
    return status == 0 || status == 2 ? expect::sound : status == 1 ? expect::damaged : expect::unknown;
}

expect bzip2_says(int status)
{
    // 3 is libbzip2's "internal error", which damaged data can set off.
    return status == 0 ? expect::sound : status == 2 || status == 3 ? expect::damaged : expect::unknown;
}

expect xz_says(int status)
{
    // 2 is a warning: a check type it cannot verify.
    return status == 0 ? expect::sound
        : status == 1  ? expect::damaged
        : status == 2  ? expect::sound_or_cannot
                       : expect::unknown;
}

expect zstd_says(int status)
{
    return status == 0 ? expect::sound : status == 1 ? expect::damaged : expect::unknown;
}

expect sevenz_says(int status)
{
    return status == 0 ? expect::sound : status == 2 ? expect::damaged : expect::unknown;
}

// The sound archives of one format, each made by a shell command run in the
// inputs' directory and writing the archive named.
struct recipe {
    char const* archive;
    char const* command;
    // Changes the archive made; false when its layout is not the expected one.
    bool (*patch)(std::string&) = nullptr;
};

// The patches of the recipes: each makes one layout the corpus must hold.

// The zip64 extra block of a one-member zip written from standard input
// given another ID: its local header defers its sizes to a block it lacks.
bool lose_zip64_extra(std::string& zip)
{
    std::size_t const extra = 30 + 1; // after the name "-"
    if (zip.size() < extra + 2 || zip[extra] != 1 || zip[extra + 1] != 0)
        return false;
    zip[extra] = static_cast<char>(0x99);
    return true;
}

// The local zip64 compressed size of the first member made larger than any
// file can be (unzip: 2). zip -X -fz writes the zip64 block as the only
// local extra block: ID, size, then the uncompressed and compressed sizes.
bool impossible_zip64_size(std::string& zip)
{
    std::size_t const block = zip_first_data(zip) - 20;
    if (zip.size() < block + 20 || zip[block] != 1 || zip[block + 1] != 0)
        return false;
    zip[block + 4 + 8 + 7] = static_cast<char>(0x80);
    return true;
}

// The second central entry pointed at the first member's local header:
// two entries over one member's data, whose checks hold (unzip: 12).
bool overlay_members(std::string& zip)
{
    std::size_t const first = zip.find("PK\1\2");
    std::size_t const second = first == std::string::npos ? first : zip.find("PK\1\2", first + 4);
    if (second == std::string::npos)
        return false;
    zip.replace(second + 42, 4, zip, first + 42, 4);
    return true;
}

bool lzma_member_dictionary(std::string& zip)
{
    return patch_zip_lzma_dictionary(zip, 3u << 29); // 1.5 GiB
}

bool xz_dictionary(std::string& xz)
{
    return patch_xz_dictionary(xz, 37); // 1.5 GiB
}

bool lzma_dictionary(std::string& lzma)
{
    return patch_lzma_dictionary(lzma, 3u << 29); // 1.5 GiB
}

// A bzip2 stream written with 100k blocks that says 900k: it decodes the same.
bool bzip2_level(std::string& bz)
{
    if (bz.compare(0, 4, "BZh1") != 0)
        return false;
    bz[3] = '9';
    return true;
}

// The archivers that a recipe's command runs.
std::vector<std::string> makers(std::string const& command)
{
    static std::set<std::string> const archivers = { "zip", "7zz", "gzip", "bzip2", "xz", "zstd", "lzip" };
    std::vector<std::string> found;
    std::stringstream words(command);
    for (std::string word; words >> word;) {
        if (archivers.contains(word))
            found.push_back(word);
    }
    return found;
}

struct format_case {
    char const* name;
    builtin_format format;
    char const* tool; // the program that must be on PATH
    std::vector<std::string> test; // the tool's test command, the file's name follows
    expect (*says)(int); // how the tool's status reads
    std::vector<recipe> recipes;
    std::set<std::string> accepted; // disagreements that are right ("tool->built-in"), each with its reason
};

std::vector<format_case> const& format_cases()
{
    static std::vector<format_case> const cases = {
        { "zip", builtin_format::zip, "unzip", { "unzip", "-tqq" }, unzip_says,
            {
                { "text.zip", "zip -q -X text.zip text.txt" },
                { "random.zip", "zip -q random.zip random.bin" },
                { "tree.zip", "zip -q -r tree.zip tree" },
                { "stored.zip", "zip -q -0 stored.zip text.txt empty" },
                { "streamed.zip", "zip -q - text.txt random.bin | cat > streamed.zip" },
                { "zip64.zip", "zip -q -fz zip64.zip text.txt random.bin" },
                { "large.zip", "zip -q large.zip large.bin text.txt" },
                { "comment.zip", "echo a comment | zip -q -z comment.zip text.txt tree/a.txt" },
                { "bzip2.zip", "7zz a -bso0 -tzip -mm=BZip2 bzip2.zip text.txt random.bin" },
                { "lzma.zip", "7zz a -bso0 -tzip -mm=LZMA lzma.zip text.txt random.bin" },
                { "deflate64.zip", "7zz a -bso0 -tzip -mm=Deflate64 deflate64.zip text.txt tree" },
                { "encrypted.zip", "zip -q -P secret encrypted.zip text.txt tree/a.txt" },
                { "aes.zip", "7zz a -bso0 -tzip -psecret -mem=AES256 aes.zip text.txt tree/a.txt" },
                { "stdin.zip", "zip -q - - < text.txt | cat > stdin.zip" },
                { "stdin-no-zip64.zip", "zip -q - - < text.txt | cat > stdin-no-zip64.zip",
                    lose_zip64_extra },
                // The last central name ends in the four bytes of a zip64
                // locator's signature, 20 bytes before the end record.
                { "locator-name.zip",
                    "n=$(printf 'PK\\006\\007zzzzzzzzzzzzzzzz') && cp text.txt \"$n\" && zip -q -X "
                    "locator-name.zip "
                    "tree/a.txt \"$n\"" },
                { "zip64-size.zip", "zip -q -X -fz zip64-size.zip text.txt tree/a.txt",
                    impossible_zip64_size },
                { "overlaid.zip", "zip -q -X overlaid.zip text.txt tree/a.txt", overlay_members },
                { "lzma-dictionary.zip", "7zz a -bso0 -tzip -mm=LZMA lzma-dictionary.zip text.txt",
                    lzma_member_dictionary },
            },
            {
                // unzip warns and skips a member whose local header names a
                // method it does not know; the built-in cannot judge it either.
                "1->81",
                // unzip cannot decode LZMA or AES-encrypted members and skips
                // them, and its 81 then hides the errors it found; the
                // built-in decodes LZMA members, and checks the headers of
                // AES ones (a local header's signature or lengths, a central
                // entry, the end record) before it cannot judge their data.
                "81->2",
                // unzip calls a bzip2 member with a broken stream header out of memory.
                "6->2",
                // unzip's bzip2 decoding never ends on some damaged members.
                "hung->2",
                // Damage to an encrypted archive's headers (a local header's
                // signature or lengths, a central entry, the end record):
                // unzip reports it, but exits with the status of the
                // password it could not ask for.
                "5->2",
            } },
        { "gzip", builtin_format::gzip, "gzip", { "gzip", "-t" }, gzip_says,
            {
                { "text.gz", "gzip -c text.txt > text.gz" },
                { "random.gz", "gzip -n -c random.bin > random.gz" },
                { "empty.gz", "gzip -c empty > empty.gz" },
                { "large.gz", "gzip -1 -c large.bin > large.gz" },
                { "multi.gz", "gzip -c text.txt > a && gzip -9 -c random.bin > b && cat a b a > multi.gz" },
            },
            {} },
        { "bzip2", builtin_format::bzip2, "bzip2", { "bzip2", "-t" }, bzip2_says,
            {
                { "text.bz2", "bzip2 -c text.txt > text.bz2" },
                { "random.bz2", "bzip2 -c random.bin > random.bz2" },
                { "empty.bz2", "bzip2 -c empty > empty.bz2" },
                { "large.bz2", "bzip2 -1 -c large.bin > large.bz2" },
                { "multi.bz2", "bzip2 -c text.txt > a && bzip2 -c random.bin > b && cat a b > multi.bz2" },
                { "level.bz2", "bzip2 -1 -c text.txt > level.bz2", bzip2_level },
            },
            {} },
        { "xz", builtin_format::xz, "xz", { "xz", "-t" }, xz_says,
            {
                { "text.xz", "xz -c text.txt > text.xz" },
                { "random.xz", "xz -c --check=sha256 random.bin > random.xz" },
                { "empty.xz", "xz -c empty > empty.xz" },
                { "large.xz", "xz -1 -c --block-size=300000 --check=crc32 large.bin > large.xz" },
                { "nocheck.xz", "xz -c --check=none text.txt > nocheck.xz" },
                { "multi.xz", "xz -c text.txt > a && xz -c random.bin > b && cat a b > multi.xz" },
                { "text.lzma", "xz -c --format=lzma text.txt > text.lzma" },
                { "dictionary.xz", "xz -c text.txt > dictionary.xz", xz_dictionary },
                { "dictionary.lzma", "xz -c --format=lzma text.txt > dictionary.lzma", lzma_dictionary },
                { "text.lz", "lzip -c text.txt > text.lz" },
                { "multi.lz", "lzip -c text.txt > a && lzip -c random.bin > b && cat a b > multi.lz" },
                { "trailing.lz", "lzip -c text.txt > trailing.lz && printf 'not lzip data' >> trailing.lz" },
            },
            {
                // An lzip header whose version byte is not 0 or 1: a later
                // version of the format, which liblzma does not read; xz -t
                // calls it corrupt.
                "1->81",
            } },
        { "zstd", builtin_format::zstd, "zstd", { "zstd", "-t", "-q", "-M2048MB" }, zstd_says,
            {
                { "text.zst", "zstd -q -c text.txt > text.zst" },
                { "random.zst", "zstd -q -c random.bin > random.zst" },
                { "empty.zst", "zstd -q -c empty > empty.zst" },
                { "large.zst", "zstd -q -c large.bin > large.zst" },
                { "nocheck.zst", "zstd -q -c --no-check text.txt > nocheck.zst" },
                { "multi.zst",
                    "zstd -q -c text.txt > a && zstd -q -c --no-check random.bin > b && cat a b > "
                    "multi.zst" },
                // A 1 GiB window, over the 128 MiB that zstd -t allows unless told.
                { "window.zst", "zstd -q --long=30 -c < text.txt > window.zst" },
            },
            {
                // A frame header damaged to ask for a window larger than zstd -t
                // allows: zstd refuses it as it refuses a sound frame with such
                // a window, and the built-in cannot judge either.
                "1->81",
            } },
        { "7z", builtin_format::sevenz, "7zz", { "7zz", "t", "-t7z" }, sevenz_says,
            {
                { "text.7z", "7zz a -bso0 text.7z text.txt" },
                { "random.7z", "7zz a -bso0 random.7z random.bin" },
                { "tree.7z", "7zz a -bso0 tree.7z tree" },
                { "plain.7z", "7zz a -bso0 -mhc=off -ms=off plain.7z text.txt random.bin tree" },
                { "large.7z", "7zz a -bso0 -mx=1 large.7z large.bin text.txt" },
                { "copy.7z", "7zz a -bso0 -m0=Copy copy.7z text.txt random.bin" },
                { "bzip2.7z", "7zz a -bso0 -m0=BZip2 bzip2.7z text.txt" },
                { "deflate.7z", "7zz a -bso0 -m0=Deflate deflate.7z text.txt" },
            },
            {
                // The major version byte flipped: a version 7-Zip does not
                // know, which the tester cannot judge.
                "2->81",
            } },
    };
    return cases;
}

// The inputs every format's archives are made from.
void make_inputs(scratch_dir const& dir)
{
    write_bytes(dir / "text.txt", text_bytes(800));
    write_bytes(dir / "random.bin", random_bytes(64 * 1024, 1));
    write_bytes(dir / "empty", "");
    fs::create_directories(dir / "tree/sub/deeper");
    fs::create_directories(dir / "tree/emptydir");
    write_bytes(dir / "tree/a.txt", text_bytes(50));
    write_bytes(dir / "tree/b.bin", random_bytes(9000, 2));
    write_bytes(dir / "tree/empty.txt", "");
    write_bytes(dir / "tree/sub/deeper/c.txt", text_bytes(300));
    // Its archives are larger than the file size that the built-ins read in
    // one call, so that they read them in blocks.
    write_bytes(dir / "large.bin", random_bytes(1100 * 1024, 3) + text_bytes(30000));
}

// One file to judge: a sound archive or a damaged copy of one.
struct variant {
    std::string label; // what was done to which archive
    std::string bytes;
};

// The offsets of the fields of zip headers worth damaging: signatures,
// flags, methods, CRCs, sizes, name and extra lengths, offsets.
void zip_fields(std::string const& a, std::set<std::size_t>& at)
{
    static unsigned const local[] = { 0, 6, 8, 14, 18, 22, 26, 28 };
    static unsigned const central[] = { 0, 8, 10, 16, 20, 24, 28, 30, 32, 34, 42 };
    static unsigned const end[] = { 0, 4, 6, 8, 10, 12, 16, 20 };
    int locals = 0;
    int centrals = 0;
    for (std::size_t i = 0; i + 4 <= a.size(); ++i) {
        if (a.compare(i, 2, "PK") != 0)
            continue;
        auto add = [&](unsigned const* fields, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k)
                at.insert(i + fields[k]);
        };
        if (a[i + 2] == 3 && a[i + 3] == 4 && locals++ < 3)
            add(local, std::size(local));
        else if (a[i + 2] == 1 && a[i + 3] == 2 && centrals++ < 3)
            add(central, std::size(central));
        else if ((a[i + 2] == 5 && a[i + 3] == 6) || (a[i + 2] == 6 && (a[i + 3] == 6 || a[i + 3] == 7)))
            add(end, std::size(end));
    }
}

// The damaged copies of archive a: a byte flipped at offsets spread over the
// whole file and at its ends, cut short at several lengths, a block of
// zeros, and bytes appended.
std::vector<variant> damage(std::string const& name, std::string const& a, bool zip)
{
    std::vector<variant> out;
    std::size_t const n = a.size();
    std::set<std::size_t> flips;
    for (std::size_t k = 0; k < std::min<std::size_t>(n, 12); ++k) {
        flips.insert(k);
        flips.insert(n - 1 - k);
    }
    for (std::size_t k = 1; k < 24; ++k)
        flips.insert(n * k / 24);
    std::mt19937 engine(static_cast<unsigned>(n));
    for (int k = 0; k < 8 && n > 0; ++k)
        flips.insert(engine() % n);
    if (zip)
        zip_fields(a, flips);
    static unsigned char const masks[] = { 0xff, 0x01, 0x80, 0x10 };
    std::size_t k = 0;
    for (std::size_t at : flips) {
        if (at >= n)
            continue;
        std::string b = a;
        unsigned char const mask = masks[k++ % std::size(masks)];
        b[at] = static_cast<char>(b[at] ^ mask);
        char label[64];
        std::snprintf(label, sizeof label, "flip %zu ^%02x", at, mask);
        out.push_back({ name + ": " + label, std::move(b) });
    }
    std::set<std::size_t> const cuts
        = { 1, 2, 9, n / 4, n / 2, n * 3 / 4, n - 1, n - 2, n - 8, n - 22, n - 64 };
    for (std::size_t length : cuts)
        if (length > 0 && length < n)
            out.push_back({ name + ": cut to " + std::to_string(length), a.substr(0, length) });
    for (std::size_t at : { n / 3, n > 300 ? n - 300 : 0 }) {
        std::string b = a;
        std::fill(
            b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(n, at + 256)), '\0');
        if (b != a)
            out.push_back({ name + ": zeros at " + std::to_string(at), std::move(b) });
    }
    out.push_back({ name + ": random tail", a + random_bytes(16, 9) });
    out.push_back({ name + ": zero tail", a + std::string(1000, '\0') });
    out.push_back({ name + ": twice", a + a });
    return out;
}

// One file's two verdicts.
struct verdict {
    std::string label;
    int tool = -1;
    int builtin = -1;
};

// Writes each variant into dir, judges it both ways, on as many threads as
// there are processors, and removes it again.
std::vector<verdict> judge_all(
    format_case const& fc, scratch_dir const& dir, std::vector<variant> const& files)
{
    std::vector<verdict> verdicts(files.size());
    std::atomic<std::size_t> next { 0 };
    auto work = [&](unsigned worker) {
        std::string const path = dir / ("judged-" + std::to_string(worker) + "." + fc.name);
        for (std::size_t k; (k = next++) < files.size();) {
            write_bytes(path, files[k].bytes);
            std::vector<std::string> argv = fc.test;
            argv.push_back(path);
            verdicts[k] = { files[k].label, run_quietly(argv, dir.path()), check_path(fc.format, path) };
        }
        std::error_code ec;
        fs::remove(path, ec);
    };
    unsigned const workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back(work, w);
    for (std::thread& t : threads)
        t.join();
    return verdicts;
}

void PrintTo(format_case const& fc, std::ostream* os)
{
    *os << fc.name;
}

class DifferentialTest : public ::testing::TestWithParam<format_case> { };

TEST_P(DifferentialTest, AgreesWithTheRealTool)
{
    format_case const& fc = GetParam();
    SKIP_WITHOUT_TOOLS(fc.tool);
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    make_inputs(dir);
    // A budget that holds the corpus's largest dictionaries (1.5 and 2 GiB)
    // one or two at a time: the other tests wait for their claims, and the
    // files are judged by their data whatever this machine's memory.
    struct budget_guard {
        budget_guard()
        {
            budget_set(std::uint64_t { 4 } << 30);
        }
        ~budget_guard()
        {
            budget_set(0);
        }
    } const budget;

    tool_rows tools;
    std::vector<variant> files;
    for (recipe const& r : fc.recipes) {
        if (!tools.have(makers(r.command)))
            continue;
        ASSERT_EQ(run_shell(r.command, dir.path()), 0) << r.command;
        std::string good = read_bytes(dir / r.archive);
        ASSERT_FALSE(good.empty()) << r.archive;
        if (r.patch) {
            ASSERT_TRUE(r.patch(good)) << r.archive << ": not laid out as the patch expects";
        }
        files.push_back({ std::string(r.archive) + ": as made", good });
        for (variant& v : damage(r.archive, good, fc.format == builtin_format::zip))
            files.push_back(std::move(v));
    }
    std::vector<verdict> const verdicts = judge_all(fc, dir, files);

    // One file at a time, as under -j 1, every verdict is the same.
    std::string const one = dir / (std::string("one.") + fc.name);
    for (std::size_t k = 0; k < files.size(); ++k) {
        write_bytes(one, files[k].bytes);
        EXPECT_EQ(check_path(fc.format, one), verdicts[k].builtin)
            << files[k].label << ": alone and among others";
    }

    // Every disagreement, by class ("tool status->built-in status").
    std::map<std::string, std::vector<std::string>> classes;
    for (verdict const& v : verdicts) {
        expect const wanted = v.tool == tool_hung ? expect::no_verdict : fc.says(v.tool);
        bool agrees = false;
        switch (wanted) {
        case expect::sound:
            agrees = v.builtin == builtin_sound;
            break;
        case expect::damaged:
            agrees = v.builtin == builtin_damaged;
            break;
        case expect::sound_or_cannot:
            agrees = v.builtin == builtin_sound || v.builtin == builtin_cannot;
            break;
        case expect::damaged_or_cannot:
            agrees = v.builtin == builtin_damaged || v.builtin == builtin_cannot;
            break;
        case expect::no_verdict:
        case expect::unknown:
            break;
        }
        // A 2 for a file the tool passes is the fault that deletes a good archive.
        if (wanted == expect::sound && v.builtin == builtin_damaged)
            ADD_FAILURE() << v.label << ": the built-in says damaged, " << fc.tool << " says " << v.tool;
        if (!agrees)
            classes[(v.tool == tool_hung ? std::string("hung") : std::to_string(v.tool)) + "->"
                + std::to_string(v.builtin)]
                .push_back(v.label);
    }
    for (auto const& [key, labels] : classes) {
        bool const accepted = fc.accepted.count(key) > 0;
        std::string examples;
        for (std::size_t k = 0; k < labels.size() && k < 6; ++k)
            examples += "\n    " + labels[k];
        std::printf("[ %s ] %s %s: %zu files, e.g.%s\n", fc.name, accepted ? "accepted" : "DISAGREE",
            key.c_str(), labels.size(), examples.c_str());
        EXPECT_TRUE(accepted) << fc.name << ": " << labels.size() << " files where " << fc.tool
                              << " and the built-in give " << key;
    }
    std::printf("[ %s ] %zu files judged\n", fc.name, verdicts.size());
    SKIP_IF_ROWS_LACKED_TOOLS(tools);
}

INSTANTIATE_TEST_SUITE_P(Formats, DifferentialTest, ::testing::ValuesIn(format_cases()),
    [](::testing::TestParamInfo<format_case> const& info) {
        return std::string(info.param.name == std::string("7z") ? "sevenz" : info.param.name);
    });

} // namespace
