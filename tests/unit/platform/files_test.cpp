/*
 * Checks the file helpers against a real temporary folder: listing regular files, existence,
 * creation, deletion, sizes and copying. Paths go in as Windows-1251 text built with
 * ScratchFolder::Folder or Path. The fixtures are laid out through the native UTF-8 path, so each
 * check also exercises the conversion between the two forms. Every test builds its own
 * ScratchFolder, which removes everything in it when the test ends.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "scratch_folder.h"

namespace brastovel::platform {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;

// Only four names are expected. The hidden file, the folder, the directory link, the dangling
// link, the pipe and the name with no Windows-1251 form are all skipped, while a link to a regular
// file counts as a file.
TEST(FindFiles, FindsRegularFilesOnlyInByteOrder) {
    ScratchFolder scratch;
    scratch.Write("b.txt", "b");
    scratch.Write("a.dat", "a");
    scratch.Write("Отчёт.txt", "cyrillic");             // UTF-8 on disk
    scratch.Write(".hidden", "h");                      // hidden
    scratch.Write("日本.txt", "no Windows-1251 form");  // could not be named again
    std::filesystem::create_directory(scratch.Native() / "folder");
    std::filesystem::create_symlink(scratch.Native() / "b.txt", scratch.Native() / "link.txt");
    std::filesystem::create_symlink(scratch.Native() / "gone", scratch.Native() / "dangling.txt");
    std::filesystem::create_directory_symlink(scratch.Native() / "folder", scratch.Native() / "dirlink");
    ASSERT_EQ(::mkfifo((scratch.Native() / "pipe").c_str(), 0600), 0);

    // The list is sorted by bytes, so the Windows-1251 Cyrillic name, whose bytes are all above
    // 0x7F, comes after the ASCII names.
    const std::vector<std::string> expected = {"a.dat", "b.txt", "link.txt", std::string("Отчёт.txt"_cp1251)};
    EXPECT_EQ(FindFiles(scratch.Folder()), expected);
    EXPECT_EQ(FindFiles(scratch.Native().string()), expected) << "folder without trailing slash";
}

TEST(FindFiles, MissingFolderGivesNothing) {
    ScratchFolder scratch;
    EXPECT_TRUE(FindFiles(scratch.Path("missing/")).empty());
}

TEST(Files, ExistenceCreationAndDeletion) {
    ScratchFolder scratch;
    // The name is passed as Windows-1251 text, and the native check below looks for its UTF-8
    // spelling on disk.
    const std::string file = scratch.Path("Файл.txt"_cp1251);
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(CreateEmptyFile(file));
    EXPECT_TRUE(std::filesystem::exists(scratch.Native() / "Файл.txt"));
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FolderExists(file));
    EXPECT_EQ(FileSize(file), 0);
    EXPECT_TRUE(DeleteFile(file));
    // A second delete of the same file fails, so a missing file counts as a failure rather than as
    // done.
    EXPECT_FALSE(DeleteFile(file));

    const std::string folder = scratch.Path("Папка"_cp1251);
    EXPECT_TRUE(CreateFolder(folder));
    EXPECT_FALSE(CreateFolder(folder)) << "exists already";
    EXPECT_TRUE(FolderExists(folder));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(DeleteFile(folder)) << "a folder is never deleted as a file";
    EXPECT_FALSE(FileSize(folder));
    // Neither call creates missing parent folders, so both fail when the parent is absent.
    EXPECT_FALSE(CreateFolder(scratch.Path("missing/child")));
    EXPECT_FALSE(CreateEmptyFile(scratch.Path("missing/file")));
}

TEST(Files, SizesBeyond4GiBAreExact) {
    ScratchFolder scratch;
    // 5 << 30 is 5368709120, plus 7 gives 5368709127, which does not fit in 32 bits; a size cut to
    // 32 bits would not match.
    const std::int64_t size = (std::int64_t{5} << 30) + 7;
    // Resizing leaves a sparse file, so the test needs no real 5 GiB of disk.
    std::filesystem::resize_file(scratch.Write("sparse", ""), static_cast<std::uintmax_t>(size));  // sparse
    EXPECT_EQ(FileSize(scratch.Path("sparse")), size);
}

TEST(CopyFile, CopiesEveryByteAndReplaces) {
    ScratchFolder scratch;
    std::string content;
    // Because 7 and 256 share no factor, i * 7 cut to a char runs through every byte value, zero
    // included, in each run of 256.
    for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
    scratch.Write("source", content);
    scratch.Write("target", "old content that is longer than nothing");
    // Copying over an existing file and copying to a new name both report Copied and give
    // identical bytes.
    EXPECT_EQ(CopyFile(scratch.Path("source"), scratch.Path("target")), CopyResult::Copied);
    EXPECT_EQ(ReadFile(scratch.Native() / "target"), content);
    EXPECT_EQ(CopyFile(scratch.Path("source"), scratch.Path("new")), CopyResult::Copied);
    EXPECT_EQ(ReadFile(scratch.Native() / "new"), content);
    // The source is read back to show the copy left it untouched.
    EXPECT_EQ(ReadFile(scratch.Native() / "source"), content);
}

TEST(CopyFile, SameFileIsLeftIntact) {
    ScratchFolder scratch;
    scratch.Write("source", "precious");
    std::filesystem::create_symlink(scratch.Native() / "source", scratch.Native() / "alias");
    // The destination is the source itself, once by name and once through a symbolic link. The
    // content check afterwards catches a copy that empties the destination before reading from it.
    EXPECT_EQ(CopyFile(scratch.Path("source"), scratch.Path("source")), CopyResult::Copied);
    EXPECT_EQ(CopyFile(scratch.Path("source"), scratch.Path("alias")), CopyResult::Copied);
    EXPECT_EQ(ReadFile(scratch.Native() / "source"), "precious");
}

TEST(CopyFile, FailuresAreTold) {
    ScratchFolder scratch;
    scratch.Write("source", "data");
    std::filesystem::create_directory(scratch.Native() / "folder");
    // A missing source and a folder as source both give CannotOpenSource, and neither leaves a
    // target file behind.
    EXPECT_EQ(CopyFile(scratch.Path("missing"), scratch.Path("target")), CopyResult::CannotOpenSource);
    EXPECT_EQ(CopyFile(scratch.Path("folder"), scratch.Path("target")), CopyResult::CannotOpenSource);
    EXPECT_FALSE(std::filesystem::exists(scratch.Native() / "target"));
    // A destination in a missing folder, and a destination that is itself a folder, both give
    // CannotCreateDestination.
    EXPECT_EQ(CopyFile(scratch.Path("source"), scratch.Path("missing/target")),
              CopyResult::CannotCreateDestination);
    EXPECT_EQ(CopyFile(scratch.Path("source"), scratch.Path("folder")), CopyResult::CannotCreateDestination);

    // A full disk: the write fails midway; the device behind the link is not removed.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // /dev/full accepts the open but fails each write with ENOSPC, so the copy fails at the write
    // step and reports CannotWrite.
    std::filesystem::create_symlink("/dev/full", scratch.Native() / "full");
    EXPECT_EQ(CopyFile(scratch.Path("source"), scratch.Path("full")), CopyResult::CannotWrite);
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

}  // namespace
}  // namespace brastovel::platform
