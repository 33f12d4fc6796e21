/*
 * Checks that InstanceLock::Acquire gives out at most one lock per name and folder, and that the
 * lock file is the name with .lock added. It also checks that the lock is freed when the object is
 * destroyed. The refusal is checked inside this process and from a separate flock process, so the
 * lock has to be one that flock sees.
 */
#include "platform/instancelock.h"

#include <gtest/gtest.h>

#include <system_error>

#include "child_helpers.h"
#include "platform/process.h"

namespace brastovel::platform {
namespace {

using testing::ScratchFolder;

TEST(InstanceLock, OneHolderAtATime) {
    ScratchFolder scratch;
    {
        std::optional<InstanceLock> first = InstanceLock::Acquire("brastovel", scratch.Folder());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->FileName(), scratch.Path("brastovel.lock"));
        // The same folder written without a trailing slash still names the same lock, so the
        // second Acquire is refused.
        EXPECT_FALSE(InstanceLock::Acquire("brastovel", scratch.Native().string())) << "held";
        EXPECT_TRUE(InstanceLock::Acquire("other", scratch.Folder())) << "another name is independent";

        // Another process is refused as well.
        std::optional<Process> probe = Process::Start(
            "/usr/bin/flock",
            {"flock", "--nonblock", "--conflict-exit-code", "3", scratch.Path("brastovel.lock"), "true"});
        ASSERT_TRUE(probe);
        // The flock command exits with 3 only when the lock is already taken, because
        // --conflict-exit-code sets that value.
        EXPECT_EQ(probe->Wait(), 3);
    }
    EXPECT_TRUE(InstanceLock::Acquire("brastovel", scratch.Folder())) << "released with the object";
}

TEST(InstanceLock, DefaultFolderIsTheRuntimeFolder) {
    ScratchFolder scratch;
    // Acquire without a folder puts the lock file under XDG_RUNTIME_DIR, which here points at the
    // scratch folder.
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.Native().string());
    std::optional<InstanceLock> lock = InstanceLock::Acquire("brastovel");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->FileName(), scratch.Path("brastovel.lock"));
}

TEST(InstanceLock, UnusableFolderThrows) {
    ScratchFolder scratch;
    // A folder that does not exist makes Acquire throw std::system_error rather than return an
    // empty optional.
    EXPECT_THROW(InstanceLock::Acquire("brastovel", scratch.Path("missing")), std::system_error);
}

}  // namespace
}  // namespace brastovel::platform
