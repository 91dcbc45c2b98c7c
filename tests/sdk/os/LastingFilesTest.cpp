// The user's lasting files: a lock that one holder has at a time and that the
// system drops with its process, a file written whole or not at all, a
// damaged file moved aside without replacing anything.
#include "sdk/os/LastingFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace fs = std::filesystem;
using sdk::os::FileLock;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LastingFilesTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder = fs::temp_directory_path() / ("vaskor-files-test-" + std::to_string(random()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string at(const char* name) const { return (folder / name).string(); }

    fs::path folder;
};

// Two holders in one process exclude each other as two processes do: the
// cores of one program are as separate as two programs.
TEST_F(LastingFilesTest, ALockHasOneHolderUntilItGoes) {
    std::error_code error;
    auto first = FileLock::tryLock(at("slot.lock"), error);
    ASSERT_TRUE(first.held()) << error.message();
    auto second = FileLock::tryLock(at("slot.lock"), error);
    EXPECT_FALSE(second.held());
    EXPECT_FALSE(error) << "a held lock is not a failure: " << error.message();
    first = FileLock();
    auto third = FileLock::tryLock(at("slot.lock"), error);
    EXPECT_TRUE(third.held()) << "the lock outlived its holder";
}

TEST_F(LastingFilesTest, ALockInAFolderThatIsNotThereFails) {
    std::error_code error;
    auto lock = FileLock::tryLock(at("missing/slot.lock"), error);
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(error);
}

TEST_F(LastingFilesTest, RenameNeverReplaces) {
    std::ofstream(folder / "a") << "first";
    std::ofstream(folder / "b") << "second";
    std::error_code error;
    EXPECT_FALSE(sdk::os::renameWithoutReplacing(at("a"), at("b"), error));
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(readAll(folder / "a"), "first");
    EXPECT_EQ(readAll(folder / "b"), "second");
    EXPECT_TRUE(sdk::os::renameWithoutReplacing(at("a"), at("c"), error)) << error.message();
    EXPECT_EQ(readAll(folder / "c"), "first");
    EXPECT_FALSE(fs::exists(folder / "a"));
}

TEST_F(LastingFilesTest, AFileIsReadWholeAndNotPastItsBound) {
    std::error_code error;
    ASSERT_TRUE(sdk::os::writePrivateFile(at("f"), "twelve bytes", error)) << error.message();
    EXPECT_EQ(sdk::os::readPrivateFile(at("f"), 12, error), "twelve bytes");
    EXPECT_FALSE(sdk::os::readPrivateFile(at("f"), 11, error));
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_FALSE(sdk::os::readPrivateFile(at("none"), 12, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

#ifndef _WIN32
// The system drops the lock of a process that is killed.
TEST_F(LastingFilesTest, ALockGoesWithAKilledProcess) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::error_code error;
        auto lock = FileLock::tryLock(at("slot.lock"), error);
        const char held = lock.held() ? '1' : '0';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, '1');
    std::error_code error;
    EXPECT_FALSE(FileLock::tryLock(at("slot.lock"), error).held()) << "two holders at once";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(FileLock::tryLock(at("slot.lock"), error).held())
        << "the lock outlived its killed process";
    ::close(ready[0]);
    ::close(ready[1]);
}

// A write that cannot finish (the disk full; here the file size limit)
// leaves the earlier file as it was and no new file behind.
TEST_F(LastingFilesTest, AWriteThatFailsChangesNothing) {
    std::error_code error;
    ASSERT_TRUE(sdk::os::writePrivateFile(at("identity"), "the earlier one\n", error));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written =
        sdk::os::writePrivateFile(at("identity"), "a much longer identity than fits\n", error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_TRUE(error);
    EXPECT_EQ(readAll(folder / "identity"), "the earlier one\n");
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "identity") << "left behind: " << entry.path();
}
#endif

} // namespace
