// Directories crafted to make a reader allocate or wait: counts the file
// cannot hold, streams that end inside their directory, inputs that are no
// plain file.
#include "cli_fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <streambuf>

using namespace morvex::testkit;

namespace {

const std::string kHugeCount = groupImage({}, 0x7FFFFFFF);

struct DamageCase {
    const char* name;
    std::string group;  // the bytes, or "sparse": a 1 GiB file of zeros under a huge count
    bool onStdin;
    std::string err;  // a part of every command's message
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damage : public CliTest, public ::testing::WithParamInterface<DamageCase> {};

// list, check and extract each refuse the group with exit 2 and the same
// words, and extract writes nothing.
TEST_P(Damage, EveryReaderRefusesIt)
{
    const DamageCase& c = GetParam();
    std::string input;
    std::string group = "-";
    if (c.group == "sparse") {
        put("g.grp", kHugeCount);
        ASSERT_EQ(::truncate(at("g.grp").c_str(), 1LL << 30), 0);
        group = "@g.grp";
    } else if (c.onStdin) {
        input = c.group;
    } else {
        put("g.grp", c.group);
        group = "@g.grp";
    }
    ::mkdir(at("out").c_str(), 0755);
    for (const auto& args : {std::vector<std::string>{"list", group}, std::vector<std::string>{"check", group},
                             std::vector<std::string>{"extract", group, "-C", "@out"}}) {
        Result r = run(args, input);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << args[0] << ": " << r.err;
    }
    expectFolderHolds("out", {});
}

const std::string kThree = threeEntries();

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Damage,
    ::testing::Values(
        DamageCase{"count_larger_than_the_file", groupImage({{"A", "1"}}, 5), false,
                   "declares 5 entries; the file holds room for 1"},
        DamageCase{"huge_count_on_a_short_file", kHugeCount, false,
                   "declares 2147483647 entries; the file holds room for 0"},
        // A file long enough for millions of rows, yet not for the count.
        DamageCase{"huge_count_on_a_sparse_file", "sparse", false,
                   "declares 2147483647 entries; the file holds room for 67108863"},
        DamageCase{"stream_ending_inside_its_directory", kThree.substr(0, 40), true,
                   "standard input: declares 3 entries; the stream ends after 1"},
        DamageCase{"stream_ending_mid_row", kThree.substr(0, 60), true,
                   "declares 3 entries; the stream ends after 2"},
        DamageCase{"huge_count_on_a_stream", kHugeCount, true,
                   "declares 2147483647 entries; the stream ends after 0"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// From a stream, list prints the rows that came before the directory broke off.
TEST_F(CliTest, ListPrintsTheRowsAStreamGaveBeforeItEnded)
{
    Result r = run({"list", "-"}, kThree.substr(0, 60));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "A.DAT\nEMPTY.TXT\n");
}

// A stream of `rows` directory records under a count of 2^31-1, made as it
// is read: nothing of it is held by the test.
class RowStream : public std::streambuf {
public:
    explicit RowStream(long long rows) : left_(16 + rows * 16)
    {
        std::memcpy(head_, kHugeCount.data(), 16);
        std::memcpy(row_, "ROW.DAT\0\0\0\0\0\1\0\0\0", 16);
    }

protected:
    int_type underflow() override
    {
        if (left_ <= 0)
            return traits_type::eof();
        if (first_) {
            first_ = false;
            setg(head_, head_, head_ + 16);
        } else {
            for (int i = 0; i < kRows; ++i)
                std::memcpy(buf_ + i * 16, row_, 16);
            const long long n = std::min<long long>(left_, sizeof buf_);
            setg(buf_, buf_, buf_ + n);
        }
        left_ -= egptr() - eback();
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr int kRows = 4096;
    long long left_;
    bool first_ = true;
    char head_[16];
    char row_[16];
    char buf_[kRows * 16];
};

class NullBuf : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::size_t addressSpace()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Two million rows under a huge count, each command run in a child whose
// address space may grow by at most 16 MiB (list, which holds no table) or
// by 16 MiB and 32 bytes a row (check and extract). Each must come to the
// end of the stream and call it damage.
TEST_F(CliTest, AStreamOfRowsStaysInsideItsMemoryBound)
{
    if (kSanitized)
        GTEST_SKIP() << "the address sanitizer reserves more address space than any bound";
    constexpr long long kRowCount = 2'000'000;
    const std::size_t mib = 1 << 20;
    ::mkdir(at("out").c_str(), 0755);
    const struct {
        std::vector<std::string> args;
        std::size_t growth;
    } cases[] = {
        {{"list", "-"}, 16 * mib},
        {{"list", "-l", "-", "*.DAT"}, 16 * mib},
        {{"check", "-"}, 16 * mib + 32 * kRowCount},
        {{"extract", "-", "-C", at("out")}, 16 * mib + 32 * kRowCount},
    };
    for (const auto& c : cases) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            RowStream rows(kRowCount);
            std::istream in(&rows);
            NullBuf null;
            std::ostream out(&null);
            std::ostringstream err;
            const rlimit limit{addressSpace() + c.growth, addressSpace() + c.growth};
            ::setrlimit(RLIMIT_AS, &limit);
            const int code = morvex::cli::run(c.args, in, out, err);
            const bool damage = code == 2 && err.str().find("the stream ends after 2000000") != std::string::npos;
            if (!damage)
                std::fprintf(stderr, "exit %d: %s\n", code, err.str().c_str());
            ::_exit(damage ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.args[0] << " status " << status;
    }
    expectFolderHolds("out", {});
}

// The real program, its address space capped below what the rows of a
// sparse group on standard input need: running out of memory is a failure
// reported in the program's words, not an abort.
TEST_F(CliTest, RunningOutOfMemoryEndsWithAMessageAndExitTwo)
{
    if (kSanitized)
        GTEST_SKIP() << "the address sanitizer reserves more address space than any bound";
    constexpr std::int32_t kRows = 8'000'000;  // about 190 MiB of rows held
    put("g.grp", groupImage({}, kRows));
    ASSERT_EQ(::truncate(at("g.grp").c_str(), 16LL * (kRows + 1)), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int group = ::open(at("g.grp").c_str(), O_RDONLY);
        ::dup2(group, STDIN_FILENO);
        ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        const rlim_t cap = rlim_t{64} << 20;
        const rlimit limit{cap, cap};
        ::setrlimit(RLIMIT_AS, &limit);
        ::execl(MORVEX_GRP, MORVEX_GRP, "check", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 2) << err;
    EXPECT_EQ(err, "morvex-grp: standard input: Out of memory\n");
}

}  // namespace

namespace {

// A shell line's exit code and standard output.
Result shell(const std::string& line)
{
    Result r;
    FILE* p = ::popen(("bash -c \"" + line + "\" 2>&1").c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string kGrp = "'" + std::string(MORVEX_GRP) + "'";

TEST_F(CliTest, PipesAndFifosByNameAreReadAsStreams)
{
    put("g.grp", kThree);
    const std::string g = "'" + at("g.grp") + "'";
    const std::string listed = "A.DAT\nEMPTY.TXT\ntiles000.art\n";
    EXPECT_EQ(shell(kGrp + " list <(cat " + g + ")").out, listed);
    EXPECT_EQ(shell("cat " + g + " | " + kGrp + " list /dev/stdin").out, listed);
    Result r = shell("cat " + g + " | " + kGrp + " extract -O /dev/stdin tiles000.art");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "abcde");

    ASSERT_EQ(::mkfifo(at("g.fifo").c_str(), 0600), 0);
    r = shell("cat " + g + " >'" + at("g.fifo") + "' & " + kGrp + " check '" + at("g.fifo") + "'");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, at("g.fifo") + ": 3 entries, no problems\n");
}

// Nothing that is no plain file is packed, and an edit never opens such a
// group: no FIFO here has a writer, so an open of one would wait forever.
TEST_F(CliTest, InputsThatAreNoPlainFileAreRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(at("n.fifo").c_str(), 0600), 0);
    put("x.txt", "x");
    for (const std::string file : {"/dev/zero", "@n.fifo"}) {
        Result r = run({"create", "@ps.grp", "@x.txt", file});
        EXPECT_EQ(r.code, 2) << file;
        EXPECT_NE(r.err.find(": not a plain file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    }
    Result r = shell(kGrp + " create '" + at("ps.grp") + "' <(echo hi)");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find(": not a plain file"), std::string::npos) << r.out;
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"n.fifo", "x.txt"}));

    for (const auto& args :
         {std::vector<std::string>{"add", "@n.fifo", "@x.txt"}, std::vector<std::string>{"remove", "@n.fifo", "x.txt"},
          std::vector<std::string>{"rename", "@n.fifo", "x.txt", "y.txt"},
          std::vector<std::string>{"add", "/dev/null", "@x.txt"}}) {
        r = run(args);
        EXPECT_EQ(r.code, 2) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find("not a plain file; only a group file can be edited"), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, StandardInputNamedTwiceIsCheckedOnce)
{
    Result r = run({"check", "-", "-"}, kThree);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "standard input: 3 entries, no problems\n");
    EXPECT_EQ(r.err, "morvex-grp: standard input: named again; standard input is read once and was checked above\n");
}

}  // namespace
