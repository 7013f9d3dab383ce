// Runs morvex-grp in-process in a scratch folder and keeps what it printed.
#pragma once

#include "cli/tool.h"
#include "testkit/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace morvex::testkit {

using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    TempDir dir;

    std::string at(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const std::string& bytes) const { writeFile(at(name), bytes); }

    // Arguments naming "@x" are taken as the scratch folder's file x;
    // `input` is standard input.
    Result run(std::vector<std::string> args, const std::string& input = {}) const
    {
        for (std::string& a : args)
            if (a.rfind("@", 0) == 0)
                a = at(a.substr(1));
        std::istringstream in(input);
        std::ostringstream out, err;
        Result r;
        r.code = cli::run(args, in, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // Makes `path` a file of root's holding "older", writable by all, in a
    // folder of the ordinary user's, with a second name "second" outside
    // that folder. False where the tests are not root and so cannot.
    bool othersFileWithSecondName(const std::string& path) const
    {
        if (::geteuid() != 0)
            return false;
        ::chmod(dir.path().c_str(), 0755);
        const std::string folder = at(path.substr(0, path.rfind('/')));
        ::mkdir(folder.c_str(), 0755);
        put(path, "older");
        ::chmod(at(path).c_str(), 0666);
        return ::link(at(path).c_str(), at("second").c_str()) == 0 && ::chown(folder.c_str(), kNobody, kNobody) == 0;
    }

    // `path` is the ordinary user's new file holding `bytes`, and the older
    // file's second name kept it as it was.
    void expectTheUsersNewFile(const std::string& path, const std::string& bytes) const
    {
        struct stat st {};
        EXPECT_EQ(readFile(at(path)), bytes);
        EXPECT_EQ(::stat(at(path).c_str(), &st) == 0 ? st.st_uid : 0u, kNobody);
        EXPECT_EQ(readFile(at("second")), "older");
        EXPECT_EQ(::stat(at("second").c_str(), &st) == 0 ? st.st_nlink : 0u, 1u);
    }

    // The scratch folder's sub-folder `folder` holds exactly `files`.
    void expectFolderHolds(const std::string& folder, const Files& files) const
    {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files) {
            names.push_back(name);
            EXPECT_EQ(readFile(at(folder + "/" + name)), bytes) << name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(folderNames(at(folder)), names);
    }
};

// The group of three entries of 10, 0 and 5 bytes.
inline std::string threeEntries()
{
    return groupImage({{"A.DAT", "0123456789"}, {"EMPTY.TXT", ""}, {"tiles000.art", "abcde"}});
}

}  // namespace morvex::testkit
