/*
 * Checks TempFolder, which takes a TMPDIR-style first argument and a base folder as the second. A
 * non-empty first argument is returned ending in one slash. When it is empty, a per-user folder
 * brastovel-<euid> under the base is used: it is created with mode 0700, or tightened to that
 * mode, and refused with std::system_error when it is a link, a plain file, or owned by another
 * user.
 */
#include "platform/tempfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <system_error>

#include "scratch_folder.h"

namespace brastovel::platform {
namespace {

using testing::ScratchFolder;

std::string PrivateName() {
    return "brastovel-" + std::to_string(::geteuid());
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

TEST(TempFolder, TmpdirIsTakenAndEndsInSlash) {
    // The base folder is not used when the first argument is set, and an existing trailing slash
    // is not doubled.
    EXPECT_EQ(TempFolder("/var/tmp", "/unused"), "/var/tmp/");
    EXPECT_EQ(TempFolder("/var/tmp/", "/unused"), "/var/tmp/");
}

TEST(TempFolder, PrivateFolderIsCreatedWithMode0700) {
    ScratchFolder scratch;
    const std::string folder = TempFolder("", scratch.Native().string());
    EXPECT_EQ(folder, scratch.Path(PrivateName()) + "/");
    EXPECT_TRUE(S_ISDIR(ModeOf(scratch.Native() / PrivateName())));
    EXPECT_EQ(ModeOf(scratch.Native() / PrivateName()) & 0777, 0700u);
    // A second call finds the folder it made and gives the same path.
    EXPECT_EQ(TempFolder("", scratch.Native().string()), folder);  // found the second time
}

TEST(TempFolder, OpenFolderOfTheUserIsMadePrivate) {
    ScratchFolder scratch;
    const auto folder = scratch.Native() / PrivateName();
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    TempFolder("", scratch.Native().string());
    EXPECT_EQ(ModeOf(folder) & 0777, 0700u);
}

TEST(TempFolder, PlantedFoldersAreRefused) {
    ScratchFolder scratch;
    const auto folder = scratch.Native() / PrivateName();
    std::filesystem::create_directory(scratch.Native() / "elsewhere");
    // The link points at a real folder, so only the link check can refuse it.
    std::filesystem::create_directory_symlink(scratch.Native() / "elsewhere", folder);
    EXPECT_THROW(TempFolder("", scratch.Native().string()), std::system_error) << "symbolic link";

    std::filesystem::remove(folder);
    scratch.Write(PrivateName(), "not a folder");
    EXPECT_THROW(TempFolder("", scratch.Native().string()), std::system_error) << "plain file";

    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    // Giving a folder to another user needs privilege, so without it the foreign-owner case is
    // skipped.
    if (::chown(folder.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here";
    EXPECT_THROW(TempFolder("", scratch.Native().string()), std::system_error) << "foreign owner";
}

}  // namespace
}  // namespace brastovel::platform
