#include "generator/output_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "work_dir.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace {

namespace fs = std::filesystem;
using fixtures::readFile;
using fixtures::writeFile;

TEST(OutputFile, PutsTheWholeFileInPlaceUnderItsTarget) {
  fixtures::TempDir dir;
  const fs::path target = dir.path() / "out.eds";
  writeFile(target, "old");
  OutputFile first(target), second(target);
  ASSERT_FALSE(first.create());
  ASSERT_FALSE(second.create());
  EXPECT_NE(first.path(), second.path());  // each its own temporary file
  EXPECT_EQ(first.path().parent_path(), dir.path());
  EXPECT_EQ(first.path().extension(), ".part");
  first.stream() << "first" << std::flush;
  EXPECT_EQ(readFile(first.path()), "first");  // a flush reaches the file
  EXPECT_EQ(readFile(target), "old");
  ASSERT_FALSE(first.commit());
  EXPECT_EQ(readFile(target), "first");
  EXPECT_FALSE(fs::exists(first.path()));
  {
    OutputFile unfinished(target);
    ASSERT_FALSE(unfinished.create());
    unfinished.stream() << "never in place";
    EXPECT_TRUE(fs::exists(unfinished.path()));
  }
  second.stream() << "second";
  ASSERT_FALSE(second.commit());
  EXPECT_EQ(readFile(target), "second");
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) left += entry.path() != target;
  EXPECT_EQ(left, 0u);
}

// A rename to a new name never replaces what has the name, a dangling link included, and leaves
// both names as they were when it cannot.
TEST(RenameNew, MovesToAFreeNameAndReplacesNothing) {
  fixtures::TempDir dir;
  const fs::path from = dir.path() / "Pramo.eds.previous", to = dir.path() / "Pramo.eds";
  writeFile(from, "previous");
  writeFile(to, "current");
  EXPECT_EQ(renameNew(from, to), std::errc::file_exists);
  EXPECT_EQ(readFile(from), "previous");
  EXPECT_EQ(readFile(to), "current");
#ifndef _WIN32
  fs::remove(to);
  fs::create_symlink(dir.path() / "nowhere", to);
  EXPECT_EQ(renameNew(from, to), std::errc::file_exists);
  EXPECT_TRUE(fs::is_symlink(to));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
#endif
  fs::remove(to);
  EXPECT_FALSE(renameNew(from, to));
  EXPECT_EQ(readFile(to), "previous");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_TRUE(renameNew(from, to));  // nothing to move
  EXPECT_EQ(readFile(to), "previous");
}

// A temporary file left by a process killed outright goes with the next file's creation; one a
// live OutputFile holds, one written to just now and any other name stay, however old.
TEST(OutputFile, ANewFileRemovesTheTemporaryFilesNoLiveOneHolds) {
  fixtures::TempDir dir;
  const fs::path target = dir.path() / "out.eds";
  const auto aged = [](const fs::path& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  };
  const fs::path killed = dir.path() / "out.eds.0123456789abcdef.part";
  const fs::path fresh = dir.path() / "out.eds.fedcba9876543210.part";
  const fs::path others[] = {dir.path() / "out.eds.0123456789abcdeg.part",
                             dir.path() / "out.eds.0123456789abcde.part",
                             dir.path() / "other.eds.0123456789abcdef.part",
                             dir.path() / "out.eds.0123456789abcdef.part.x"};
  writeFile(killed, "killed");
  aged(killed);
  writeFile(fresh, "just now");
  for (const fs::path& other : others) {
    writeFile(other, "not ours");
    aged(other);
  }
  OutputFile live(target);
  ASSERT_FALSE(live.create());
  live.stream() << "live" << std::flush;
  // As a run that waits long for its device; Windows lets no one set the time of a file its
  // live handle holds, which holds it anyway.
  std::error_code notOnWindows;
  fs::last_write_time(live.path(), fs::last_write_time(live.path()) - std::chrono::hours(1),
                      notOnWindows);

  OutputFile next(target);
  ASSERT_FALSE(next.create());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(fresh));
  for (const fs::path& other : others) EXPECT_TRUE(fs::exists(other)) << other;
  EXPECT_TRUE(fs::exists(live.path()));
  // Neither run removed the other's: each puts its file in place.
  next.stream() << "next";
  ASSERT_FALSE(next.commit());
  EXPECT_EQ(readFile(target), "next");
  ASSERT_FALSE(live.commit());
  EXPECT_EQ(readFile(target), "live");
}

// Whatever has the name already, a link above all, is neither opened nor changed, and the file
// it leads to is neither written nor truncated nor created.
TEST(OutputFile, NeverOpensAnExistingName) {
  const struct {
    const char* label;
    std::function<void(const fs::path& outside, const fs::path& name)> plant;
    bool outsideExists;
  } cases[] = {
      {"regular file", [](const fs::path&, const fs::path& name) { writeFile(name, "planted"); },
       true},
      {"hard link",
       [](const fs::path& outside, const fs::path& name) { fs::create_hard_link(outside, name); },
       true},
#ifndef _WIN32
      {"symbolic link",
       [](const fs::path& outside, const fs::path& name) { fs::create_symlink(outside, name); },
       true},
      {"dangling symbolic link",
       [](const fs::path& outside, const fs::path& name) { fs::create_symlink(outside, name); },
       false},
#endif
      {"folder", [](const fs::path&, const fs::path& name) { fs::create_directory(name); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::TempDir outsideDir, outputDir;
    const fs::path outside = outsideDir.path() / "precious";
    if (c.outsideExists) writeFile(outside, "precious");
    const fs::path name = outputDir.path() / "Pramo.eds.0123456789abcdef.part";
    c.plant(outside, name);
    {
      OutputFile file(outputDir.path() / "Pramo.eds");
      EXPECT_EQ(file.createAs(name), std::errc::file_exists);
      file.stream() << "written" << std::flush;
      EXPECT_TRUE(file.commit());
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(name)));
    EXPECT_FALSE(fs::exists(outputDir.path() / "Pramo.eds"));
    if (c.outsideExists) {
      EXPECT_EQ(readFile(outside), "precious");
    } else {
      EXPECT_FALSE(fs::exists(outside));
    }
  }
}

// A target that cannot be replaced: the commit fails, and its temporary file is gone at once,
// not only when the object ends, while the target stays as it was.
TEST(OutputFile, ACommitThatFailsLeavesNoTemporaryFile) {
  const struct {
    const char* label;
    bool folder;
  } cases[] = {
      {"a folder that is not empty", true},
#ifdef _WIN32  // Windows replaces no file that is open without FILE_SHARE_DELETE
      {"a file held open", false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::TempDir dir;
    const fs::path target = dir.path() / "Pramo.eds";
    const fs::path kept = c.folder ? target / "kept" : target;
    if (c.folder) fs::create_directory(target);
    writeFile(kept, "kept");
    std::ifstream holder;
    if (!c.folder) holder.open(target);
    OutputFile file(target);
    ASSERT_FALSE(file.create());
    file.stream() << "never in place";
    EXPECT_TRUE(file.commit());
    EXPECT_FALSE(fs::exists(file.path()));
    holder.close();
    EXPECT_EQ(readFile(kept), "kept");
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.path() != target;
    EXPECT_EQ(entries, 0u);
  }
}

#ifndef _WIN32
// The file of before is moved aside, and the new file then cannot take its place (its temporary
// file was removed behind its back): what was there is put back under its name, whatever it was,
// and nothing is left beside it.
TEST(OutputFile, WhatANewFileCannotReplaceIsPutBack) {
  const struct {
    const char* label;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a file", [](const fs::path& target) { writeFile(target, "old"); }},
      {"a link to a file",
       [](const fs::path& target) {
         writeFile(fs::path(target) += ".real", "old");
         fs::create_symlink(target.filename().string() + ".real", target);
       }},
      {"a dangling link", [](const fs::path& target) { fs::create_symlink("nowhere", target); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::TempDir dir;
    const fs::path target = dir.path() / "Pramo.eds", previous = dir.path() / "Pramo.eds.previous";
    c.make(target);
    const fs::file_type type = fs::symlink_status(target).type();
    OutputFile file(target);
    ASSERT_FALSE(file.create());
    file.stream() << "never in place";
    fs::remove(file.path());
    std::error_code aside;
    EXPECT_EQ(file.commit(previous, &aside), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(aside);
    EXPECT_EQ(fs::symlink_status(target).type(), type);
    if (fs::exists(target)) {
      EXPECT_EQ(readFile(target), "old");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(previous)));
  }
}

// A disk that fills up half way: the size limit makes every write past 4 KiB fail.
TEST(OutputFile, AWriteThatFailsIsReportedAndNothingIsPutInPlace) {
  fixtures::TempDir dir;
  const fs::path target = dir.path() / "out.eds";
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::error_code error;
  {
    OutputFile file(target);
    ASSERT_FALSE(file.create());
    file.stream() << std::string(64 * 1024, 'x') << std::flush;
    EXPECT_FALSE(file.stream());
    error = file.commit();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(error, std::errc::file_too_large);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}
#endif

#ifdef __linux__
// A disk that cannot keep what it was given: an ext2 file system on a loop device whose sparse
// backing file lies on a tmpfs too small for it. Writes land in the page cache and succeed;
// only the flush to the disk meets the failure, as on a disk that fails or fills up under a
// file system that allocates late.
TEST(OutputFile, AFlushToTheDiskThatFailsIsReportedAndNothingIsPutInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
  // The mounts end with this test's process.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  fixtures::TempDir dir;
  const std::string base = dir.path().string();
  const fs::path mounted = dir.path() / "disk";
  struct Unmount {
    std::string base;
    ~Unmount() {
      // Nothing is left to do when it fails; the mounts end with the process anyway.
      [[maybe_unused]] const int status =
          std::system(("umount -q '" + base + "/disk' '" + base + "'").c_str());
    }
  } unmount{base};
  const std::string make = "mount -t tmpfs -o size=1m pramo-test '" + base +
                           "' && truncate -s 16M '" + base + "/backing' && mkfs.ext2 -q -F '" +
                           base + "/backing' && mkdir '" + base + "/disk' && mount -o loop '" +
                           base + "/backing' '" + base + "/disk'";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop device: " << make;

  const fs::path target = mounted / "out.eds";
  std::error_code error;
  {
    OutputFile file(target);
    ASSERT_FALSE(file.create());
    file.stream() << std::string(4 << 20, 'x') << std::flush;
    EXPECT_TRUE(file.stream());  // the page cache took it all
    error = file.commit();
  }
  EXPECT_TRUE(error == std::errc::no_space_on_device || error == std::errc::io_error)
      << error.message();
  for (const auto& entry : fs::directory_iterator(mounted))
    EXPECT_EQ(entry.path().filename().string(), "lost+found");
}
#endif

}  // namespace
