// The demo tree shared by a build's test processes, over a stand-in generator that counts its
// runs: written once, written again for a rebuilt generator, never served after a failure,
// and copied so that a test's changes stay in its own directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "tests/support/DemoTree.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class SharedDemoTreeTest : public ::testing::Test {
protected:
    // A generator that logs each run and writes one file, or fails without writing.
    void WriteGenerator(bool works) {
        std::string script = "#!/bin/sh\necho run >> '" + runs + "'\n";
        script += works ? "mkdir -p \"$1/Misc\" && echo tree > \"$1/Misc/file.txt\"\n" : "echo broken\nexit 3\n";
        dir.WriteBytes("gen/metrofare-demo", script);
        chmod(generator.c_str(), 0755);
    }
    int Runs() {
        std::ifstream in(runs);
        int count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }

    testing_support::TempWorkDir dir;
    const std::string generator = dir.Path() + "/gen/metrofare-demo";
    const std::string runs = dir.Path() + "/runs.txt";
};

TEST_F(SharedDemoTreeTest, IsWrittenOnceAndAgainOnlyForARebuiltGenerator) {
    WriteGenerator(true);
    const std::string tree = testing_support::SharedDemoTree(generator);
    ASSERT_EQ(generator + ".tree", tree);
    EXPECT_EQ("tree\n", dir.ReadBytes("gen/metrofare-demo.tree/Misc/file.txt"));
    EXPECT_EQ(tree, testing_support::SharedDemoTree(generator));
    EXPECT_EQ(1, Runs()) << "the tree of this generator is served as it is";

    // A rebuilt generator: its tree is written again, once.
    fs::last_write_time(generator, fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(tree, testing_support::SharedDemoTree(generator));
    EXPECT_EQ(tree, testing_support::SharedDemoTree(generator));
    EXPECT_EQ(2, Runs());
    EXPECT_FALSE(fs::exists(tree + ".new")) << "nothing written aside is left";
}

TEST_F(SharedDemoTreeTest, AFailedGeneratorLeavesNoTreeToServe) {
    WriteGenerator(true);
    ASSERT_FALSE(testing_support::SharedDemoTree(generator).empty());
    // The rebuilt generator fails: neither its half tree nor the older one is served.
    WriteGenerator(false);
    fs::last_write_time(generator, fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ("", testing_support::SharedDemoTree(generator));
    EXPECT_EQ("", testing_support::SharedDemoTree(generator)) << "each asker tries the generator again";
    EXPECT_FALSE(testing_support::CopyDemoTree(generator, dir.Path() + "/copy"));
    EXPECT_EQ(4, Runs());

    WriteGenerator(true);
    EXPECT_FALSE(testing_support::SharedDemoTree(generator).empty());
    EXPECT_EQ(5, Runs());
}

TEST_F(SharedDemoTreeTest, ACopyIsTheTestsOwn) {
    WriteGenerator(true);
    fs::create_directories(dir.Path() + "/a");
    ASSERT_TRUE(testing_support::CopyDemoTree(generator, dir.Path() + "/a"));
    EXPECT_EQ("tree\n", dir.ReadBytes("a/Misc/file.txt"));
    dir.WriteBytes("a/Misc/file.txt", "changed\n");
    fs::create_directories(dir.Path() + "/b");
    ASSERT_TRUE(testing_support::CopyDemoTree(generator, dir.Path() + "/b"));
    EXPECT_EQ("tree\n", dir.ReadBytes("b/Misc/file.txt"));
    EXPECT_EQ(1, Runs());
}

} // namespace
