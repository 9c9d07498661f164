// The walk over small trees made for each row: what an operand matches, the
// totals of the files it covers, and how it fails. Sizes are powers of ten
// apart, so that any sum tells its parts.
#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A tree, one entry a word, in order: "d/" a directory, "f=SIZE" a file of
// SIZE bytes, "l>TARGET" a symbolic link, "g:h>TARGET" a hard link.
void make_tree(const std::string &layout)
{
    std::istringstream words(layout);
    std::string word;
    while (words >> word) {
        const std::size_t hard = word.find(":h>");
        const std::size_t arrow = word.find('>');
        const std::size_t equals = word.find('=');
        if (hard != std::string::npos) {
            ASSERT_EQ(link(word.substr(hard + 3).c_str(), word.substr(0, hard).c_str()), 0) << word;
        } else if (arrow != std::string::npos) {
            ASSERT_EQ(symlink(word.substr(arrow + 1).c_str(), word.substr(0, arrow).c_str()), 0)
                << word;
        } else if (equals != std::string::npos) {
            std::ofstream(word.substr(0, equals))
                << std::string(std::stoul(word.substr(equals + 1)), 'x');
        } else {
            ASSERT_EQ(mkdir(word.c_str(), 0755), 0) << word;
        }
    }
}

// The descriptors this process has open.
int open_descriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

struct outcome {
    std::vector<std::string> matches;
    std::uint64_t files;
    std::uint64_t bytes;
    int error;
};

// Walks `operand` with `options`: its matches sorted (a directory's path
// followed by "/" and its totals, " FILES/BYTES"), the operand's totals, the
// errno value of a failure.
outcome walk_all(const char *operand, const walk_options &options)
{
    outcome out{{}, 0, 0, 0};
    operand_walk walk;
    walk_begin(&walk, operand, options);
    while (walk_next(&walk)) {
        std::string m = walk.match.path;
        if (walk.match.directory) {
            m += "/ " + std::to_string(walk.match.totals.files) + "/" +
                 std::to_string(walk.match.totals.bytes);
        }
        out.matches.push_back(m);
    }
    if (walk.result == LOOKUP_FAILED) {
        out.error = walk.failure.error;
    }
    walk_end(&walk);
    out.files = walk.totals.files;
    out.bytes = walk.totals.bytes;
    std::sort(out.matches.begin(), out.matches.end());
    return out;
}

class walk_test : public testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/morlith-walk.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        ASSERT_NE(getcwd(before_, sizeof before_), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(before_), 0);
        ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
    }
    std::string root_;
    char before_[4096];
};

// The walk on one thread, and on several.
constexpr std::size_t JOBS[] = {1, 4};

struct row {
    const char *name;
    const char *tree;
    const char *operand;
    // The sorted matches, separated by " ; ".
    const char *matches;
    std::uint64_t files;
    std::uint64_t bytes;
    int error;
};

std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts) {
        out += (out.empty() ? "" : " ; ") + p;
    }
    return out;
}

TEST_F(walk_test, matches_and_totals)
{
    const row rows[] = {
        // Each file once, whatever mix of "**", wildcards and matched
        // directories reaches it.
        {"every match beneath a double star", "dd/ dd/a/ dd/a/b/ dd/a/b/f=3", "dd/**/*",
         "dd/a/ 1/3 ; dd/a/b/ 1/3 ; dd/a/b/f", 1, 3, 0},
        {"double star at the end", "dd/ dd/a/ dd/a/b/ dd/a/b/f=3 dd/g=20", "dd/**",
         "dd/ 2/23 ; dd/a/ 1/3 ; dd/a/b/ 1/3", 2, 23, 0},
        {"wildcard before a double star", "dd/ dd/a/ dd/a/x/ dd/a/x/f=3 dd/b/ dd/b/x=20",
         "dd/*/**/x", "dd/a/x/ 1/3 ; dd/b/x", 2, 23, 0},
        {"a matched directory beneath another", "x/ x/x/ x/x/f=3 x/g=20", "**/x",
         "x/ 2/23 ; x/x/ 1/3", 2, 23, 0},
        {"one directory reached as the first x and the second", "a/ a/x/ a/x/x/ a/x/x/f=3 a/x/g=20",
         "a/**/x/x", "a/x/x/ 1/3", 1, 3, 0},
        {"matches beside and beneath a matched directory",
         "s/ s/a/ s/a/b/ s/a/b/y=300 s/a/x=20 s/t=1", "s/**/*",
         "s/a/ 2/320 ; s/a/b/ 1/300 ; s/a/b/y ; s/a/x ; s/t", 3, 321, 0},
        // What a tree counts: hidden files, hard links once, links not
        // followed beneath a matched directory.
        {"hidden names in a counted tree", "t/ t/.h/ t/.h/f=3 t/g=20", "t", "t/ 2/23", 2, 23, 0},
        {"hard links once", "t/ t/f=3 t/g:h>t/f", "t", "t/ 1/3", 1, 3, 0},
        {"a link beneath a counted tree counts itself", "t/ t/f=3 e/ e/big=4000 t/l>../e", "t",
         "t/ 2/7", 2, 7, 0},
        {"a matched link is what it points to", "t/ t/f=3 e/ e/big=4000 t/l>../e", "t/*",
         "t/f ; t/l/ 1/4000", 2, 4003, 0},
        {"a link to an ancestor is a cycle, never entered", "d/ d/a=3 d/self>.", "d/*/*", "", 0, 0,
         0},
        // Patterns: literal components, trailing separators, absence.
        {"literal after a wildcard", "l/ l/a/ l/a/current=3 l/b/ l/c/ l/c/current=20",
         "l/*/current", "l/a/current ; l/c/current", 2, 23, 0},
        {"a pattern followed by a separator", "d/ d/a/", "d/*/", "", 0, 0, 0},
        {"a plain directory as given", "d/ d/f=3", "d//", "d/// 1/3", 1, 3, 0},
        {"a plain file", "d/ d/f=3", "d/f", "d/f", 1, 3, 0},
        {"a plain file with a trailing separator", "d/ d/f=3", "d/f/", "", 0, 0, 0},
        {"nothing there", "d/", "missing/*", "", 0, 0, 0},
        {"a dot component stays put", "d/ d/a/ d/a/f=3", "d/*/./f", "d/a/f", 1, 3, 0},
        {"two double stars are refused", "d/", "d/**/a/**", "", 0, 0, EINVAL},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(std::system(("rm -rf '" + root_ + "'/*").c_str()), 0);
        make_tree(r.tree);
        for (const std::size_t jobs : JOBS) {
            SCOPED_TRACE(std::to_string(jobs) + " threads");
            const int descriptors = open_descriptors();
            const outcome got = walk_all(r.operand, walk_options{nullptr, WALK_ANY_DEPTH, jobs});
            EXPECT_EQ(joined(got.matches), r.matches);
            EXPECT_EQ(got.files, r.files);
            EXPECT_EQ(got.bytes, r.bytes);
            EXPECT_EQ(got.error, r.error);
            EXPECT_EQ(open_descriptors(), descriptors) << "descriptors left open";
        }
    }
}

// What exclusions and a depth leave out: an excluded directory is not
// entered and an excluded file neither matched nor counted; the depth is
// counted from the operand's fixed part, whatever its pattern.
TEST_F(walk_test, exclusions_and_depth)
{
    const char *const tree = "s/ s/a/ s/a/tmp/ s/a/tmp/t=4000 s/a/x.gz=20 s/a/x=300 s/a/b/ "
                             "s/a/b/y=5 s/.lock=1 s/b/ s/b/deep/ s/b/deep/z=60000";
    struct exclusion_row {
        const char *name;
        const char *operand;
        std::vector<std::string> excludes;
        std::size_t depth;
        const char *matches;
        std::uint64_t files;
        std::uint64_t bytes;
    } rows[] = {
        {"a directory and a suffix excluded in a tree",
         "s",
         {"tmp", "*.gz"},
         WALK_ANY_DEPTH,
         "s/ 4/60306",
         4,
         60306},
        {"a hidden name, excluded by a pattern without a dot",
         "s",
         {"*lock"},
         WALK_ANY_DEPTH,
         "s/ 5/64325",
         5,
         64325},
        {"an excluded name is no match, and is not entered anywhere",
         "s/*",
         {"b"},
         WALK_ANY_DEPTH,
         "s/a/ 3/4320",
         3,
         4320},
        {"the fixed part is never excluded",
         "s/a",
         {"a", "s"},
         WALK_ANY_DEPTH,
         "s/a/ 4/4325",
         4,
         4325},
        {"depth 1 below a plain directory", "s", {}, 1, "s/ 1/1", 1, 1},
        {"depth 0: the directory alone", "s", {}, 0, "s/ 0/0", 0, 0},
        {"depth 2 below a pattern's fixed part", "s/*", {}, 2, "s/a/ 2/320 ; s/b/ 0/0", 2, 320},
        {"a double star spans depth - 1 directories",
         "s/**/*",
         {},
         2,
         "s/a/ 2/320 ; s/a/b/ 0/0 ; s/a/tmp/ 0/0 ; s/a/x ; s/a/x.gz ; s/b/ 0/0 ; s/b/deep/ 0/0",
         2,
         320},
    };
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "'/*").c_str()), 0);
    make_tree(tree);
    for (const exclusion_row &r : rows) {
        SCOPED_TRACE(r.name);
        for (const std::size_t jobs : JOBS) {
            SCOPED_TRACE(std::to_string(jobs) + " threads");
            const outcome got = walk_all(r.operand, walk_options{&r.excludes, r.depth, jobs});
            EXPECT_EQ(joined(got.matches), r.matches);
            EXPECT_EQ(got.files, r.files);
            EXPECT_EQ(got.bytes, r.bytes);
            EXPECT_EQ(got.error, 0);
        }
    }
}

// Deeper than the walk's budget of open directories, several times over,
// with a directory to come back to at every level: each level's is reopened
// on the way back (on one thread) or from the first directory (on
// several), and the count is whole.
TEST_F(walk_test, deep_trees_keep_to_a_few_descriptors)
{
    const int levels = 200;
    std::string path = "top";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(mkdir((path + "/side").c_str(), 0755), 0);
        std::ofstream(path + "/side/f") << "x";
        path += "/d";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    for (const std::size_t jobs : JOBS) {
        SCOPED_TRACE(std::to_string(jobs) + " threads");
        const int descriptors = open_descriptors();
        int most = 0;
        operand_walk walk;
        walk_begin(&walk, "top/**", walk_options{nullptr, WALK_ANY_DEPTH, jobs});
        int matches = 0;
        while (walk_next(&walk)) {
            most = std::max(most, open_descriptors() - descriptors);
            ++matches;
        }
        EXPECT_NE(walk.result, LOOKUP_FAILED);
        walk_end(&walk);
        EXPECT_EQ(walk.totals.files, static_cast<std::uint64_t>(levels));
        EXPECT_EQ(matches, 2 * levels + 1);
        EXPECT_LE(most, 17);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

} // namespace
