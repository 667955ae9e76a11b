// Where the programs find their template pieces and icons.
#include "generator/resources.h"

#include <gtest/gtest.h>

#include <vector>

#include "work_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(Resources, TheFirstFolderThatHoldsTheFileWins) {
  fixtures::TempDir root("resources");
  const fs::path working = root.path() / "working";
  const fs::path installed = root.path() / "installed";
  const struct {
    const char* label;
    bool inWorking;
    bool inInstalled;
    fs::path found;  // relative to root; empty for none
  } cases[] = {
      {"in both", true, true, "working/piece.eds"},
      {"in the working folder only", true, false, "working/piece.eds"},
      {"in the installed folder only", false, true, "installed/piece.eds"},
      {"in neither", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(working);
    fs::remove_all(installed);
    fs::create_directories(working);
    fs::create_directories(installed);
    if (c.inWorking) fixtures::writeFile(working / "piece.eds", "w");
    if (c.inInstalled) fixtures::writeFile(installed / "piece.eds", "i");
    const fs::path found = findResource("piece.eds", {working, installed});
    EXPECT_EQ(found, c.found.empty() ? fs::path() : root.path() / c.found);
  }
}

#ifndef _WIN32  // links need rights that Windows users rarely have
TEST(Resources, AFaultyFileOfTheWorkingFolderIsNotPassedOver) {
  fixtures::TempDir root("resources");
  fs::create_directories(root.path() / "working");
  fs::create_directories(root.path() / "installed");
  fs::create_symlink("piece.eds", root.path() / "working" / "piece.eds");  // a link to itself
  fixtures::writeFile(root.path() / "installed" / "piece.eds", "i");
  EXPECT_EQ(findResource("piece.eds", {root.path() / "working", root.path() / "installed"}),
            root.path() / "working" / "piece.eds");
}
#endif

// Read where it is found, without a look first: what stands in the working folder is taken, read
// or not, and only what is not there gives way.
TEST(Resources, AResourceIsReadFromWhereItIsFound) {
  fixtures::TempDir root("resources");
  const fs::path working = root.path() / "working";
  const fs::path installed = root.path() / "installed";
  enum Stands { nothing, file, folder, brokenLink };
  const struct {
    const char* label;
    Stands inWorking, inInstalled;
    const char* found;  // relative to root; "" for none
    const char* text;   // read, or the failure's words
    bool read;
  } cases[] = {
      {"a file in both", file, file, "working/piece.eds", "working", true},
      {"in the installed folder only", nothing, file, "installed/piece.eds", "installed", true},
      {"in neither", nothing, nothing, "", "", true},
      {"a folder in the working one", folder, file, "working/piece.eds",
       "is a folder, not a regular file", false},
#ifndef _WIN32  // links need rights that Windows users rarely have
      {"a broken link in the working one", brokenLink, file, "working/piece.eds",
       "cannot be read (No such file or directory)", false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& [dir, stands] :
         {std::pair{working, c.inWorking}, {installed, c.inInstalled}}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      if (stands == file) fixtures::writeFile(dir / "piece.eds", dir.filename().string());
      if (stands == folder) fs::create_directory(dir / "piece.eds");
      if (stands == brokenLink) fs::create_symlink("gone.eds", dir / "piece.eds");
    }
    fs::path found = "stale";
    const Result<std::string> text = readResource("piece.eds", {working, installed}, found);
    EXPECT_EQ(found, *c.found ? root.path() / c.found : fs::path());
    EXPECT_EQ(static_cast<bool>(text), c.read);
    EXPECT_EQ(c.read ? text.value : text.failure.message, c.text);
  }
}

// As a run reads its pieces: the working folder's Resources first, the others past it only when
// the file is not there.
TEST(Resources, ARunReadsTheWorkingFoldersResourceFirst) {
  const fixtures::WorkDir work("resources");
  const fs::path piece = fs::path("Resources") / "eds_blank.eds";
  fs::path found;
  const Result<std::string> text = readResource("eds_blank.eds", found);
  ASSERT_TRUE(text) << text.failure.message;
  EXPECT_EQ(found, piece);
  EXPECT_EQ(text.value, fixtures::readFile(piece));
  fs::remove(piece);
  // Gone from the working folder: found beside this test program, if anywhere.
  readResource("eds_blank.eds", found);
  EXPECT_NE(found.parent_path(), "Resources");
  fs::create_directory(piece);
  EXPECT_EQ(readResource("eds_blank.eds", found).failure.message,
            "is a folder, not a regular file");
  EXPECT_EQ(found, piece);
}

TEST(Resources, TheWorkingFolderComesFirstTheInstalledOneLast) {
  // This test program's own folder stands in for an installed program's.
  const fs::path dir = PRAMO_TEST_DIR;
  std::vector<fs::path> expected = {"Resources", installedResources(dir)};
#ifndef _WIN32
  expected.insert(expected.begin() + 1, deploymentResources(dir));
#endif
  EXPECT_EQ(resourceFolders(), expected);
}

TEST(Resources, TheFoldersFollowThePlatformsLayout) {
  const fs::path bin = fs::path("prefix") / "bin";
#ifdef _WIN32
  EXPECT_EQ(installedResources(bin), bin / "Resources");
  EXPECT_EQ(deploymentResources(bin), fs::path());
#else
  EXPECT_EQ(installedResources(bin), fs::path("prefix/share/pramo-eds/Resources"));
  EXPECT_EQ(deploymentResources(bin), fs::path("prefix/etc/pramo-eds/Resources"));
  // The package's programs: the deployment's pieces in /etc, where dpkg leaves them alone.
  EXPECT_EQ(installedResources("/usr/bin"), fs::path("/usr/share/pramo-eds/Resources"));
  EXPECT_EQ(deploymentResources("/usr/bin"), fs::path("/etc/pramo-eds/Resources"));
#endif
}

// A message that asks to edit a piece of the installed data folder names a place that lasts.
TEST(Resources, AnEditGoesWhereUpdatesLeaveIt) {
  const fs::path bin = fs::path("prefix") / "bin";
  const fs::path installed = installedResources(bin) / "eds_blank.eds";
  // The working folder's in full, which a user who started the window from a menu can find.
  const std::string working = (fs::current_path() / "Resources").string();
#ifdef _WIN32
  EXPECT_EQ(lastingPlace(installed, bin), "; copy eds_blank.eds to " + working +
                                              " and edit it there, as an update replaces "
                                              "this one");
#else
  EXPECT_EQ(lastingPlace("/usr/share/pramo-eds/Resources/eds_blank.eds", "/usr/bin"),
            "; copy eds_blank.eds to " + working +
                " and edit it there (for every user of this computer: /etc/pramo-eds/Resources), "
                "as an update replaces this one");
  EXPECT_EQ(lastingPlace(deploymentResources(bin) / "eds_blank.eds", bin), "");
#endif
  EXPECT_EQ(lastingPlace(fs::path("Resources") / "eds_blank.eds", bin), "");
  EXPECT_EQ(lastingPlace(fs::path("Resources") / "eds_blank.eds", fs::absolute(bin)), "");
  EXPECT_EQ(lastingPlace(fs::absolute(installed), bin), "");
  EXPECT_EQ(lastingPlace(installed, ""), "");
}

TEST(Resources, AListOfFoldersReadsAsText) {
  EXPECT_EQ(listFolders({"a"}), "a");
  EXPECT_EQ(listFolders({"a", "b"}), "a and b");
  EXPECT_EQ(listFolders({"a", "b", "c"}), "a, b and c");
}

}  // namespace
