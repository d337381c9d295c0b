#include "engine/data_folder_lock.h"
#include "errors.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <utility>

#include "temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderLock, KeepsASecondHolderOutUntilTheFirstLetsGo) {
    testing::TempDir dir;
    std::optional<DataFolderLock> first;
    {
        auto taken = lock_data_folder(dir.path());
        ASSERT_TRUE(taken);
        first.emplace(std::move(*taken));
    }
    // A second open of the folder is a second holder, as another process's would be.
    auto second = lock_data_folder(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::RunningInAnotherSession);

    // Moved, it is still held; released, it is free.
    DataFolderLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(lock_data_folder(dir.path()));
    { const DataFolderLock gone = std::move(moved); }
    EXPECT_TRUE(lock_data_folder(dir.path()));
}

TEST(DataFolderLock, OfAProcessThatWasKilledNeverBlocks) {
    testing::TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = lock_data_folder(dir.path());
        const char byte = held ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, '1');
    auto while_alive = lock_data_folder(dir.path());
    ASSERT_FALSE(while_alive);
    EXPECT_EQ(while_alive.error().kind, ErrorKind::RunningInAnotherSession);

    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(lock_data_folder(dir.path()));
}

TEST(DataFolderLock, IsNotLeftToAProgramItStarts) {
    testing::TempDir dir;
    auto held = lock_data_folder(dir.path());
    ASSERT_TRUE(held);
    // A program started from here (a web process, say) gets no descriptor of the folder.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string script = "for fd in /proc/self/fd/*; do [ \"$(readlink $fd)\" = '" +
                                   dir.path().string() + "' ] && exit 1; done; exit 0";
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DataFolderLock, ReadsAndChangesNothingInTheFolder) {
    testing::TempDir dir;
    testing::write_file(dir / "accounts.json", "{\"accounts\":[],\"current\":null}");
    const auto before = fs::last_write_time(dir / "accounts.json");
    {
        auto held = lock_data_folder(dir.path());
        ASSERT_TRUE(held);
    }
    EXPECT_EQ(fs::last_write_time(dir / "accounts.json"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DataFolderLock, OfAFolderThatIsNotThereFailsWithItsName) {
    testing::TempDir dir;
    const fs::path missing = dir / "missing";
    auto held = lock_data_folder(missing);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind, ErrorKind::System);
    EXPECT_NE(held.error().detail.find(missing.string()), std::string::npos) << held.error().detail;
}

}  // namespace
}  // namespace tarvel
