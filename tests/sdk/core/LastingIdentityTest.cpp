// The user's lasting identity, through real cores: kept in the user's
// configuration folder, the same peer id and user id from one core to the
// next, a core of its own for each core running at once, a damaged file
// kept aside. Each test has a configuration folder of its own.
#include "tests/support/SdkNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace sdktest;
namespace fs = std::filesystem;

namespace {

// The variable the system's side reads for the user's configuration.
#ifdef _WIN32
constexpr const char* configVariable = "LOCALAPPDATA";
constexpr const char* folderName = "Vaskor SDK";
#else
constexpr const char* configVariable = "XDG_CONFIG_HOME";
constexpr const char* folderName = "vaskor-sdk";
#endif

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class LastingIdentityTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        base = fs::temp_directory_path() / ("vaskor-identity-test-" + std::to_string(random()));
        fs::create_directories(base);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // A core of this user, with a lasting identity (the test helpers' cores
    // otherwise take a new one each).
    std::unique_ptr<Node>
    core(std::initializer_list<std::pair<std::string, std::string>> extra = {}) {
        ScopedEnvironment user{{"VASKOR_SDK_ADDRESSES", "127.0.0.1"},
                               {"VASKOR_SDK_CLIENT", "0"},
                               {configVariable, base.string()},
                               {"VASKOR_SDK_LASTING_IDENTITY", "1"}};
        ScopedEnvironment more(extra);
        discord::Core* made = nullptr;
        const auto result = discord::Core::Create(1, 1, &made);
        EXPECT_EQ(result, discord::Result::Ok) << "the core did not start";
        if (result != discord::Result::Ok || !made)
            return nullptr;
        return std::make_unique<Node>(std::unique_ptr<discord::Core>(made));
    }

    static std::int64_t userIdOf(Node& node) {
        discord::User user;
        EXPECT_EQ(node.core().UserManager().GetCurrentUser(&user), discord::Result::Ok);
        return user.GetId();
    }

    fs::path folder() const { return base / folderName; }
    fs::path slot(int n) const { return folder() / ("identity-" + std::to_string(n)); }

    fs::path base;
};

TEST_F(LastingIdentityTest, TheNextCoreHasTheSamePeerIdAndUserId) {
    auto first = core();
    ASSERT_TRUE(first);
    const auto peerId = first->peerId;
    const auto userId = userIdOf(*first);
    ASSERT_TRUE(fs::is_regular_file(slot(1))) << "nothing kept in " << folder();
    const std::string kept = readAll(slot(1));
    first.reset();

    auto second = core();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->peerId, peerId);
    EXPECT_EQ(userIdOf(*second), userId);
    EXPECT_EQ(readAll(slot(1)), kept) << "a file that was read was written again";
    EXPECT_GT(userId, 0);
    // Nothing of the user's but the key: no name, no address, no user id.
    EXPECT_EQ(kept.find("machine"), std::string::npos);
    EXPECT_EQ(kept.find(std::to_string(userId)), std::string::npos);
    EXPECT_EQ(kept.find(std::to_string(peerId)), std::string::npos);
    EXPECT_LT(kept.size(), 100u);
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
            << "a half-made file was left: " << entry.path();
}

TEST_F(LastingIdentityTest, TwoCoresAtOnceHaveTwoIdentitiesAndEachGetsItsOwnBack) {
    auto a = core();
    auto b = core();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->peerId, b->peerId);
    EXPECT_NE(userIdOf(*a), userIdOf(*b));
    const auto peerA = a->peerId;
    const auto peerB = b->peerId;
    a.reset();
    b.reset();

    auto again = core();
    auto againSecond = core();
    ASSERT_TRUE(again && againSecond);
    EXPECT_EQ(again->peerId, peerA);
    EXPECT_EQ(againSecond->peerId, peerB);

    // The first one ends and comes back while the second runs: its own again.
    again.reset();
    auto third = core();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->peerId, peerA);
}

// The settings that fix a user id or turn the lasting identity off still do.
TEST_F(LastingIdentityTest, TestSettingsStillDecide) {
    auto lasting = core();
    ASSERT_TRUE(lasting);
    const auto peerId = lasting->peerId;
    lasting.reset();

    auto fixedUser = core({{"VASKOR_SDK_USER_ID", "4242"}});
    ASSERT_TRUE(fixedUser);
    EXPECT_EQ(userIdOf(*fixedUser), 4242);
    EXPECT_EQ(fixedUser->peerId, peerId) << "a fixed user id changed the key";
    fixedUser.reset();

    auto fresh = core({{"VASKOR_SDK_LASTING_IDENTITY", "0"}});
    auto freshAgain = core({{"VASKOR_SDK_LASTING_IDENTITY", "0"}});
    ASSERT_TRUE(fresh && freshAgain);
    EXPECT_NE(fresh->peerId, peerId);
    EXPECT_NE(fresh->peerId, freshAgain->peerId);
    EXPECT_FALSE(fs::exists(slot(2))) << "an identity that is not to last was kept";
}

struct DamagedCase {
    const char* name;
    std::string bytes; // what the file holds
};

class DamagedIdentityTest : public LastingIdentityTest,
                            public testing::WithParamInterface<DamagedCase> {};

// The run still starts with a new identity, says so once, and the damaged
// file stays beside it untouched.
TEST_P(DamagedIdentityTest, StartsWithANewIdentityAndKeepsTheFileAside) {
    auto made = core();
    ASSERT_TRUE(made);
    const std::string good = readAll(slot(1));
    made.reset();

    const std::string damaged =
        GetParam().bytes == "CUT"    ? good.substr(0, good.size() / 2)
        : GetParam().bytes == "PLUS" ? good + "x"
        : GetParam().bytes == "FLIP"
            ? good.substr(0, good.size() - 3) + "!" + good.substr(good.size() - 2)
            : GetParam().bytes;
    writeAll(slot(1), damaged);
#ifndef _WIN32
    testing::internal::CaptureStderr();
#endif
    auto after = core();
#ifndef _WIN32
    const std::string said = testing::internal::GetCapturedStderr();
#endif
    ASSERT_TRUE(after) << "a damaged identity stopped the core";
    const fs::path aside = slot(1).string() + ".damaged-1";
    ASSERT_TRUE(fs::is_regular_file(aside));
    EXPECT_EQ(readAll(aside), damaged);
#ifndef _WIN32
    EXPECT_NE(said.find("the identity in " + slot(1).string() + " is damaged; it is kept as " +
                        aside.string()),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
#endif
    const auto newPeer = after->peerId;
    after.reset();
    auto later = core();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->peerId, newPeer) << "the new identity was not kept";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedIdentityTest,
                         testing::Values(DamagedCase{"Empty", ""}, DamagedCase{"CutInHalf", "CUT"},
                                         DamagedCase{"ByteAdded", "PLUS"},
                                         DamagedCase{"KeyCharacterChanged", "FLIP"},
                                         DamagedCase{"Garbage", std::string(200, '\x7f')},
                                         DamagedCase{"TooLarge", std::string(4096, 'a')}),
                         [](const testing::TestParamInfo<DamagedCase>& info) {
                             return std::string(info.param.name);
                         });

#ifndef _WIN32
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The folder is the user's alone, made so or made so again; the file too.
TEST_F(LastingIdentityTest, FolderAndFileAreTheUsersAlone) {
    const fs::path nested = base / "not" / "yet";
    {
        auto made = core({{"XDG_CONFIG_HOME", nested.string()}});
        ASSERT_TRUE(made);
    }
    EXPECT_EQ(modeOf(nested), 0700u) << "a missing configuration folder is made private";
    EXPECT_EQ(modeOf(nested / "vaskor-sdk"), 0700u);
    EXPECT_EQ(modeOf(nested / "vaskor-sdk" / "identity-1"), 0600u);

    ::chmod((nested / "vaskor-sdk").c_str(), 0755);
    ::chmod((nested / "vaskor-sdk" / "identity-1").c_str(), 0644);
    {
        auto again = core({{"XDG_CONFIG_HOME", nested.string()}});
        ASSERT_TRUE(again);
    }
    EXPECT_EQ(modeOf(nested / "vaskor-sdk"), 0700u) << "an open folder was left open";
    EXPECT_EQ(modeOf(nested / "vaskor-sdk" / "identity-1"), 0600u) << "an open file was left open";
}

// Where the folder cannot be had, the run starts all the same and says why.
TEST_F(LastingIdentityTest, NoFolderStillStartsAndSaysSo) {
    writeAll(base / "vaskor-sdk", "a file where the folder belongs");
    testing::internal::CaptureStderr();
    auto made = core();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made);
    EXPECT_NE(said.find("no lasting identity"), std::string::npos) << said;
    EXPECT_EQ(readAll(base / "vaskor-sdk"), "a file where the folder belongs");
}
#endif

} // namespace
