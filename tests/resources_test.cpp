// Where the programs find their template pieces and icons.
#include "generator/resources.h"

#include <gtest/gtest.h>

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

TEST(Resources, TheWorkingFolderComesBeforeTheInstalledOne) {
  const auto folders = resourceFolders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], fs::path("Resources"));
  // This test program's own folder stands in for an installed program's.
  EXPECT_EQ(folders[1], installedResources(fs::path(PRAMO_TEST_DIR)));
}

TEST(Resources, TheInstalledFolderFollowsThePlatformsLayout) {
  const fs::path bin = fs::path("prefix") / "bin";
#ifdef _WIN32
  EXPECT_EQ(installedResources(bin), bin / "Resources");
#else
  EXPECT_EQ(installedResources(bin), fs::path("prefix/share/pramo-eds/Resources"));
#endif
}

TEST(Resources, AListOfFoldersReadsAsText) {
  EXPECT_EQ(listFolders({"a"}), "a");
  EXPECT_EQ(listFolders({"a", "b"}), "a and b");
  EXPECT_EQ(listFolders({"a", "b", "c"}), "a, b and c");
}

}  // namespace
