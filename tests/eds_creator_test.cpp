#include "generator/eds_creator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "common/display.h"
#include "common/text_file.h"
#include "fixtures.h"
#include "generator/render.h"
#include "generator/selection.h"
#include "generator/signal_tables.h"
#include "generator/summary.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using fixtures::readFile;
using fixtures::selection;
using fixtures::writeFile;

// --- Whole runs --------------------------------------------------------------------------------

// A run against a simulated device on loopback, in a fresh working directory.
class EdsCreatorRun : public ::testing::Test {
 protected:
  // The subindex is part of each name, so a name that ends up in the wrong parameter shows in the
  // file.
  void SetUp() override {
    // Names "Name<subindex>XY", so that help texts read "Name<subindex>".
    for (int s = 2; s <= 27; ++s)
      device.sim.setObject(0x44F1, s, "Name" + std::to_string(s) + "XY");
  }

  // Drops the texts of an earlier run, so that a comparison of the whole list sees this run alone.
  Outcome run() {
    status.texts.clear();
    return EDSCreator(fixtures::tcp()).create_eds(device.address().c_str(), status).outcome;
  }
  std::string eds() const { return readFile(eds_paths::edsFile); }
  // Test pieces; the first gets the sections every EDS file needs in front, so that the run's
  // own check of its file passes.
  void usePieces(std::string_view first, std::string_view second, std::string_view third) {
    // Needed because a run that fails its own check leaves no file, and the short test pieces
    // alone lack the required sections.
    writeFile(eds_paths::firstPiece, std::string(fixtures::requiredSections) + std::string(first));
    writeFile(eds_paths::secondPiece, second);
    writeFile(eds_paths::thirdPiece, third);
  }

  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  fixtures::StatusLog status;
};

// The complete status list of a good run: one text on connecting, one at the end and none in
// between.
const std::vector<std::string> succeeded = {connectingText, successText};

TEST_F(EdsCreatorRun, ReadsTheDevice22TimesInOrderThenDisconnects) {
  // The second selection has no channel at all, and the same reads are still expected: which names
  // are read does not depend on what was selected.
  for (const std::string& chosen : {selection({2, 3, 36, 41}), std::string(44, '0')}) {
    SCOPED_TRACE(chosen);
    device.sim.setObject(0x4C00, 40, chosen);
    // The device is shared by both rounds, so the new session is found by counting from here.
    const auto before = device.sim.sessions().size();
    EXPECT_EQ(run(), Outcome::success);
    EXPECT_EQ(status.texts, succeeded);
    const auto sessions = device.sim.sessions();
    ASSERT_EQ(sessions.size(), before + 1);
    EXPECT_EQ(sessions.back().reads, fixtures::runReads());
    // The connection has to be closed from the client's side; otherwise the device could be left
    // holding the session.
    EXPECT_TRUE(fixtures::closedByClient(device.sim, sessions.size() - 1));
  }
}

// A selection that is no string of 44 zeros and ones, or that selects nothing, still gives its
// file, with a warning that quotes it; the file's own warnings come after it.
TEST_F(EdsCreatorRun, AnOddSelectionIsWarnedOf) {
  fixtures::ownIdentity();
  const std::string prefix =
      eds_paths::edsFile.string() + ": warning: the channel selection (object 0x4C00 sub 40) \"";
  const std::string odd = "; each character other than 1 leaves its channel out";
  const std::string none = "\" selects no channel; the file has no I/O data";
  const struct {
    const char* label;
    std::string selection;
    std::vector<std::string> warnings;  // the selection's, whole
    int fileWarnings;  // of the 0-byte O->T connection, or of members at odd offsets
  } cases[] = {
      {"a word",
       "hello",
       {prefix + "hello\" (5 characters) is not 44 characters of 0 and 1" + odd,
        prefix + "hello" + none},
       1},
      {"all twos",
       std::string(44, '2'),
       {prefix + std::string(44, '2') + "\" (44 characters) is not 44 characters of 0 and 1" + odd,
        prefix + std::string(44, '2') + none},
       1},
      {"empty",
       "",
       {prefix + "\" (0 characters) is not 44 characters of 0 and 1" + odd, prefix + none},
       1},
      {"100 ones",
       std::string(100, '1'),
       {prefix + std::string(48, '1') + "...\" (100 characters) is not 44 characters of 0 and 1" +
        odd + ", and those past the 44th are not read"},
       1},
      {"control bytes",
       "1\x1B[2J\x9B" + std::string(38, '0'),
       {prefix + "1<0x1B>[2J<0x9B>" + std::string(32, '0') +
        "...\" (44 characters) is not 44 characters of 0 and 1" + odd},
       1},
      {"all zeros", std::string(44, '0'), {prefix + std::string(44, '0') + none}, 1},
      {"a selection", selection({2, 36}), {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    device.sim.setObject(0x4C00, 40, c.selection);
    status.texts.clear();
    const RunResult result =
        EDSCreator(fixtures::tcp()).create_eds(device.address().c_str(), status);
    ASSERT_EQ(result.outcome, Outcome::success);
    EXPECT_EQ(status.texts, succeeded);
    ASSERT_EQ(result.warnings.size(), c.warnings.size() + c.fileWarnings);
    EXPECT_EQ(std::vector<std::string>(result.warnings.begin(),
                                       result.warnings.begin() + c.warnings.size()),
              c.warnings);
  }
}

// Whole files, compared byte for byte with reviewed copies in tests/golden: as a run writes them,
// and as the render alone writes them from what the device gives.
TEST_F(EdsCreatorRun, WholeFilesMatchTheReviewedCopies) {
  usePieces("$ first piece\n", "$ second piece\n", "$ third piece\n");
  // The same texts as usePieces() has just written, with the required sections in front of the
  // first, but handed over in memory for the render.
  const Pieces pieces = {fixtures::requiredSections + std::string("$ first piece\n"),
                         "$ second piece\n", "$ third piece\n"};
  const struct {
    const char* golden;
    std::string selection;
  } cases[] = {
      {"all.eds", std::string(44, '1')},
      {"corners.eds", selection({0, 36, 37, 43})},
      {"short.eds", selection({35, 40, 41})},
      {"none.eds", std::string(44, '0')},
  };
  const fs::path goldenDir = fs::path(PRAMO_SOURCE_DIR) / "tests" / "golden";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    device.sim.setObject(0x4C00, 40, c.selection);
    ASSERT_EQ(run(), Outcome::success) << status.texts.back();
    // PRAMO_WRITE_GOLDEN=1 rewrites the copies; review their diff before committing it.
    if (std::getenv("PRAMO_WRITE_GOLDEN")) writeFile(goldenDir / c.golden, eds());
    EXPECT_EQ(eds(), readFile(goldenDir / c.golden));

    // Builds by hand what a run would have read: the selection, and names that must match the ones
    // SetUp() gives the device, or the two results would differ.
    Selection given = fixtures::selectionOf(c.selection);
    for (int i = 0; i < objects::nameCount; ++i)
      given.names[i] = "Name" + std::to_string(objects::nameSubindices[i]) + "XY";
    EXPECT_EQ(render(given, pieces).bytes, readFile(goldenDir / c.golden));
  }
}

TEST_F(EdsCreatorRun, PiecesJoinTheGeneratedText) {
  // Generated text starts with a line end of its own. After a piece that ends its last line this
  // gives a blank line; after "$A\n$B" it ends the line of $B, so Param3 follows without one.
  // Nothing is added behind the third piece, so a file whose third piece ends in $E ends there
  // too. LF in a piece becomes CR LF in the file.
  const struct {
    const char* label;
    const char* first;
    const char* second;
    const char* third;
    const char* param3Joint;    // end of the first piece and the key line of Param3
    const char* assemblyJoint;  // end of Param101, the second piece and the section header
    const char* end;            // end of Assem101 and the third piece
  } cases[] = {
      {"CR LF with final line end", "$A\r\n$B\r\n", "$C\r\n", "$D\r\n$E\r\n",
       "\r\n$A\r\n$B\r\n\r\n        Param3 =\r\n", "0;\r\n$C\r\n\r\n[Assembly]\r\n",
       "Param42;\r\n$D\r\n$E\r\n"},
      {"LF with final line end", "$A\n$B\n", "$C\n", "$D\n$E\n",
       "\r\n$A\r\n$B\r\n\r\n        Param3 =\r\n", "0;\r\n$C\r\n\r\n[Assembly]\r\n",
       "Param42;\r\n$D\r\n$E\r\n"},
      {"no final line end", "$A\n$B", "$C", "$D\n$E", "\r\n$A\r\n$B\r\n        Param3 =\r\n",
       "0;\r\n$C\r\n[Assembly]\r\n", "Param42;\r\n$D\r\n$E"},
      {"empty second and third pieces", "$A\n", "", "", "\r\n$A\r\n\r\n        Param3 =\r\n",
       "0;\r\n\r\n[Assembly]\r\n", "Param42;\r\n"},
  };
  // Channel 41 has a member on both sides, so Param42 is the last line of Assem101 and can be
  // looked for right before the third piece.
  device.sim.setObject(0x4C00, 40, selection({41}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    usePieces(c.first, c.second, c.third);
    ASSERT_EQ(run(), Outcome::success) << status.texts.back();
    const std::string text = eds();
    EXPECT_NE(text.find(c.param3Joint), std::string::npos);
    EXPECT_NE(text.find(c.assemblyJoint), std::string::npos);
    const std::string end = c.end;
    // Keeps the subtraction below from wrapping round on a text shorter than the expected end.
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
  }
}

TEST_F(EdsCreatorRun, TwoRunsWriteTheSameFile) {
  ASSERT_EQ(run(), Outcome::success);
  // A copy is kept because the next run moves this file away. Equal files mean that nothing in
  // them depends on the time or on an earlier run.
  const std::string first = eds();
  ASSERT_EQ(run(), Outcome::success);
  EXPECT_EQ(eds(), first);
  EXPECT_EQ(fixtures::leftovers(), "");
}

TEST_F(EdsCreatorRun, FailedConnectLeavesNoFile) {
  fs::create_directory(eds_paths::outputDir);
  // Any content will do, since it is compared again under the previous file's name.
  writeFile(eds_paths::edsFile, "old");
  device.sim.stop();  // nothing listens on the port any more
  EXPECT_EQ(run(), Outcome::connectionFailed);
  EXPECT_EQ(status.texts, (std::vector<std::string>{connectingText, connectionFailedText}));
  EXPECT_FALSE(fs::exists(eds_paths::edsFile));
  // The old file is moved aside even though the device was never reached, so a failed run cannot
  // leave it looking like a fresh result.
  EXPECT_EQ(readFile(eds_paths::previousFile), "old");
  EXPECT_TRUE(fs::is_directory(eds_paths::outputDir));
  // The icon is copied whether or not the device answers.
  EXPECT_TRUE(fs::exists(eds_paths::iconCopy));
}

// A failed run moves aside only the file it found: one that a run beside it put in place
// meanwhile stays, whether the connect or the reads failed.
TEST_F(EdsCreatorRun, AFailedRunLeavesTheFileOfARunBesideIt) {
  // Puts another run's file in place as this run connects.
  class Beside : public StatusBox {
   public:
    void setText(const std::string& text) override {
      if (text == connectingText) writeFile(eds_paths::edsFile, "beside");
    }
  };
  const struct {
    const char* what;
    std::function<void(Simulator&)> fault;
    Outcome outcome;
  } cases[] = {
      {"connection failed", [](Simulator& sim) { sim.stop(); }, Outcome::connectionFailed},
      {"creation failed", [](Simulator& sim) { sim.setCloseAfter(3); }, Outcome::creationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::WorkDir here;
    fixtures::LoopbackDevice failing;
    fs::create_directory(eds_paths::outputDir);
    writeFile(eds_paths::edsFile, "found");
    c.fault(failing.sim);
    Beside beside;
    EXPECT_EQ(EDSCreator(fixtures::tcp()).create_eds(failing.address().c_str(), beside).outcome,
              c.outcome);
    EXPECT_EQ(readFile(eds_paths::edsFile), "beside");
    EXPECT_FALSE(fs::exists(eds_paths::previousFile));
  }
}

// Each run moves the file it finds over the one kept before: after a failure no
// Output/Pramo.eds is there and the file of before is one rename away, as the report says; after
// a success the report says how its layout differs from the kept file's.
TEST_F(EdsCreatorRun, TheFileOfBeforeIsKeptOneRenameAway) {
  const std::string kept = "No " + eds_paths::edsFile.string() +
                           " is there now; the previous one is " +
                           eds_paths::previousFile.string() + ": rename it back to use it.";
  const std::string changed =
      "the layout changed since " + eds_paths::previousFile.string() +
      ": Assem100 42 -> 8 bytes, Assem101 24 -> 0 bytes; see pramo-eds --diff " +
      eds_paths::previousFile.string() + " " + eds_paths::edsFile.string() +
      ". The identity is the same, and an engineering tool holds one EDS file per identity: a "
      "second amplifier of this identity with another selection belongs in a generic module, "
      "with the values pramo-eds --layout " +
      eds_paths::edsFile.string() + " prints";
  const struct {
    const char* label;
    std::function<void()> arrange;
    std::string address;  // empty: the device's
    Outcome outcome;
    int previous;  // the step whose file Output/Pramo.eds.previous holds afterwards; -1: none
    std::string file, change;  // the report's lines; file "*": any
  } steps[] = {
      {"first run", [] {}, "", Outcome::success, -1, "*", ""},
      {"the same again", [] {}, "", Outcome::success, 0, "*", ""},
      {"connection failed", [] {}, "none", Outcome::connectionFailed, 1, kept, ""},
      {"creation failed", [] { fs::remove(eds_paths::firstPiece); }, "", Outcome::creationFailed, 1,
       kept, ""},
      {"another layout",
       [&] {
         fixtures::shippedIdentity();
         device.sim.setObject(0x4C00, 40, selection({0, 1}));
       },
       "", Outcome::success, 1, "*", changed},
      {"the same again", [] {}, "", Outcome::success, 4, "*", ""},
      // Other bytes, compared by their layout.
      {"another vendor name",
       [] {
         std::string piece = readFile(eds_paths::firstPiece);
         const std::string vendor = "Placeholder Vendor - replace before deployment";
         ASSERT_NE(piece.find(vendor), std::string::npos);
         writeFile(eds_paths::firstPiece, piece.replace(piece.find(vendor), vendor.size(), "Acme"));
       },
       "", Outcome::success, 5, "*", ""},
  };
  std::vector<std::string> files;  // each step's Output/Pramo.eds
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    step.arrange();
    status.texts.clear();
    const std::string address = step.address.empty() ? device.address() : step.address;
    const RunResult result = EDSCreator(fixtures::tcp()).create_eds(address.c_str(), status);
    ASSERT_EQ(result.outcome, step.outcome) << status.texts.back();
    const RunReport report = runReport(result);
    files.push_back(fs::exists(eds_paths::edsFile) ? eds() : "");
    EXPECT_EQ(fs::exists(eds_paths::edsFile), step.outcome == Outcome::success);
    if (step.previous < 0) {
      EXPECT_FALSE(fs::exists(eds_paths::previousFile));
    } else {
      EXPECT_EQ(readFile(eds_paths::previousFile), files[step.previous]);
    }
    if (step.file != "*") {
      EXPECT_EQ(report.file, step.file);
    }
    EXPECT_EQ(report.change, step.change);
    EXPECT_EQ(fixtures::leftovers(), "");
  }
  EXPECT_NE(files[6], files[5]);  // the vendor name is in the file
}

TEST_F(EdsCreatorRun, IconCopyIsMadeOnceAndNeverReplaced) {
  ASSERT_EQ(run(), Outcome::success);
  EXPECT_EQ(readFile(eds_paths::iconCopy), readFile(eds_paths::iconSource));
  // Gives the copy a content that the source does not have, so a second copying would be seen.
  writeFile(eds_paths::iconCopy, "mine");
  ASSERT_EQ(run(), Outcome::success);
  EXPECT_EQ(readFile(eds_paths::iconCopy), "mine");
  fs::remove(eds_paths::iconCopy);
  fs::remove(eds_paths::iconSource);  // a missing icon passes in silence
  EXPECT_EQ(run(), Outcome::success);
  EXPECT_EQ(status.texts, succeeded);
}

// Links planted in Output lead out of it; a run writes through none of them.
TEST_F(EdsCreatorRun, PlantedLinksAreNotWrittenThrough) {
  // A name ending in .part is one the run does not use: the link planted there must still be in
  // Output afterwards, untouched. A link at the file's or the previous file's name must be
  // replaced, and what it pointed to must keep its content. A dangling link must not cause its
  // target to be created.
  const struct {
    const char* label;
    fs::path name;  // in Output
    bool symbolic;
    bool outsideExists;
  } cases[] = {
      {"hard link as the old temporary name", eds_paths::edsFile.string() + ".part", false, true},
      {"hard link as the file", eds_paths::edsFile, false, true},
      {"hard link as the previous file", eds_paths::previousFile, false, true},
#ifndef _WIN32
      {"symbolic link as the previous file", eds_paths::previousFile, true, true},
      {"symbolic link as the old temporary name", eds_paths::edsFile.string() + ".part", true,
       true},
      {"dangling link as the old temporary name", eds_paths::edsFile.string() + ".part", true,
       false},
      {"symbolic link as the file", eds_paths::edsFile, true, true},
      {"dangling link as the icon copy", eds_paths::iconCopy, true, false},
#endif
  };
  // A hard link cannot cross file systems, so this folder and the working directory have to be on
  // the same one.
  const fixtures::TempDir outsideDir("outside");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path outside = outsideDir.path() / "precious";
    fs::remove(outside);
    // Removes links as links and does not follow them, so clearing the folder cannot reach the
    // outside file.
    fs::remove_all(eds_paths::outputDir);
    fs::create_directory(eds_paths::outputDir);
    // Has to come before the link is made, because a hard link needs an existing file to point to.
    if (c.outsideExists) writeFile(outside, "precious");
    if (c.symbolic)
      fs::create_symlink(outside, c.name);
    else
      fs::create_hard_link(outside, c.name);
    // A file of before, which the run moves over the previous file's name.
    if (c.name == eds_paths::previousFile) writeFile(eds_paths::edsFile, "old");
    ASSERT_EQ(run(), Outcome::success) << status.texts.back();
    if (c.name == eds_paths::previousFile) {
      // symlink_status() does not follow links, so a symbolic link left at this name would not
      // count as a regular file. A hard link does look like one; the content "old" here and
      // "precious" outside tell that case apart.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(eds_paths::previousFile)));
      EXPECT_EQ(readFile(eds_paths::previousFile), "old");
    }
    if (c.outsideExists) {
      EXPECT_EQ(readFile(outside), "precious");
    } else {
      EXPECT_FALSE(fs::exists(outside));
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(eds_paths::edsFile)));
    EXPECT_TRUE(eds().find("[Assembly]") != std::string::npos);
    // Lists the planted name where there was one and nothing else, so the run's own temporary file
    // is gone in each case.
    EXPECT_EQ(fixtures::leftovers(), c.name.extension() == ".part" ? "Pramo.eds.part\n" : "");
  }
}

#ifndef _WIN32
// An Output that is a link to a folder is the user's choice, as of a shared folder: it is
// followed, and the file and the logo land in the folder it names, the link left as it is.
TEST_F(EdsCreatorRun, ALinkedOutputIsFollowed) {
  const fixtures::TempDir shared("shared");
  // The folder has to go first, or the link could not be made under its name.
  fs::remove_all(eds_paths::outputDir);
  fs::create_directory_symlink(shared.path(), eds_paths::outputDir);
  ASSERT_EQ(run(), Outcome::success) << status.texts.back();
  EXPECT_TRUE(fs::is_symlink(eds_paths::outputDir));
  // Looked up through the shared folder's own path, so a run that had replaced the link by a new
  // folder would not pass.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared.path() / "Pramo.eds")));
  EXPECT_TRUE(fs::is_regular_file(shared.path() / eds_paths::iconCopy.filename()));
  EXPECT_EQ(fixtures::leftovers(), "");
}
#endif

// A piece that is no regular file is refused before it is opened for reading, which could wait
// for ever on a FIFO or a device.
TEST_F(EdsCreatorRun, APieceThatIsNoRegularFileIsRefusedAtOnce) {
  // `make` puts something other than a regular file at the piece's path, after the loop has
  // removed the piece. An ASSERT in it leaves the function alone and not the test, but the failure
  // is still recorded.
  const struct {
    const char* label;
    fs::path piece;
    std::function<void(const fs::path&)> make;
    const char* fault;
  } cases[] = {
      {"folder", eds_paths::secondPiece, [](const fs::path& p) { fs::create_directory(p); },
       "is a folder, not a regular file"},
#ifndef _WIN32
      {"FIFO", eds_paths::thirdPiece,
       [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "is a FIFO, not a regular file"},
      {"socket", eds_paths::firstPiece,
       [](const fs::path& p) {
         const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
         // Zeroed, and the copy below stops one byte short of the array, so the path is always
         // terminated.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         // bind() creates the socket's entry in the file system. Closing the socket does not
         // remove it, so it is still there for the run to find.
         ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(listener);
       },
       "is a socket, not a regular file"},
      {"device", eds_paths::thirdPiece,
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "is a device, not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one folder, so the piece is saved here and written back at the end of the
    // round; a piece left broken would make the next case fail for the wrong reason.
    const std::string kept = readFile(c.piece);
    fs::remove(c.piece);
    c.make(c.piece);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(), Outcome::creationFailed);
    // Opening a FIFO for reading waits for a writer, for ever: any bound tells.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(status.texts.back(), std::string(failurePrefix) + "the template piece " +
                                       c.piece.string() + " " + c.fault);
    EXPECT_FALSE(fs::exists(eds_paths::edsFile));
    EXPECT_EQ(fixtures::leftovers(), "");
    fs::remove(c.piece);
    writeFile(c.piece, kept);
  }
}

TEST_F(EdsCreatorRun, PiecesAndFilesBeyondTheBoundAreTooLarge) {
  { std::ofstream(eds_paths::secondPiece, std::ios::trunc); }
  // One byte more than is allowed, so this also tests where exactly the bound lies.
  fs::resize_file(eds_paths::secondPiece, text_file::maxSize + 1);  // sparse where it can be
  EXPECT_EQ(run(), Outcome::creationFailed);
  EXPECT_NE(status.texts.back().find("the template piece " + eds_paths::secondPiece.string() +
                                     " is too large: more than 16 MiB"),
            std::string::npos)
      << status.texts.back();
  EXPECT_FALSE(fs::exists(eds_paths::edsFile));
  EXPECT_EQ(fixtures::leftovers(), "");
  // Pieces within the bound that make a file beyond it.
  const std::string comments = "$" + std::string(text_file::maxSize / 2, 'x') + "\n";
  // Each piece is half of 16 MiB and 2 bytes for the $ and the line end, well within the bound.
  // The two together are 4 bytes over it before anything else is added, so the bound has to be
  // tested again on the joined file.
  writeFile(eds_paths::secondPiece, comments);
  writeFile(eds_paths::thirdPiece, comments);
  EXPECT_EQ(run(), Outcome::creationFailed);
  EXPECT_EQ(status.texts.back(), std::string(failurePrefix) +
                                     "the new file is too large: more than 16 MiB; check the "
                                     "template pieces in Resources");
  EXPECT_FALSE(fs::exists(eds_paths::edsFile));
  EXPECT_EQ(fixtures::leftovers(), "");
}

// A byte-order mark and lone CRs are named before anything is written; LF and CR LF pass.
TEST_F(EdsCreatorRun, AMarkOrLoneCrsInAPieceAreNamed) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* label;
    std::string first, second, third;
    std::string failure;  // "" for a run that succeeds
  } cases[] = {
      {"mark in the first piece", bom + fixtures::requiredSections, "", "",
       "the template piece " + eds_paths::firstPiece.string() +
           " begins with a UTF-8 byte-order mark; save it as plain ASCII"},
      {"mark in the third piece", fixtures::requiredSections, "", bom + "$ third\n",
       "the template piece " + eds_paths::thirdPiece.string() +
           " begins with a UTF-8 byte-order mark; save it as plain ASCII"},
      {"lone CR line ends", fixtures::requiredSections, "$ one\r$ two\r", "",
       "the template piece " + eds_paths::secondPiece.string() +
           " has lone CR line ends (the first ends line 1); use CR LF or LF"},
      {"one lone CR at the end", fixtures::requiredSections, "", "$ one\n$ two\r",
       "the template piece " + eds_paths::thirdPiece.string() +
           " has lone CR line ends (the first ends line 2); use CR LF or LF"},
      {"LF", fixtures::requiredSections, "$ one\n", "$ two\n", ""},
      {"CR LF", fixtures::requiredSections, "$ one\r\n", "$ two\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(eds_paths::firstPiece, c.first);
    writeFile(eds_paths::secondPiece, c.second);
    writeFile(eds_paths::thirdPiece, c.third);
    const auto before = device.sim.sessions().size();
    // A device that never answers: the fault is said without waiting for its answer.
    device.sim.setMute(!c.failure.empty());
    const auto start = std::chrono::steady_clock::now();
    const Outcome result = run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, fixtures::loopbackDeadlines.reply);
    device.sim.setMute(false);
    if (c.failure.empty()) {
      EXPECT_EQ(result, Outcome::success) << status.texts.back();
      const std::string text = eds();
      EXPECT_EQ(text.substr(text.size() - 7), "$ two\r\n");
      continue;
    }
    EXPECT_EQ(result, Outcome::creationFailed);
    EXPECT_EQ(status.texts.back(), failurePrefix + c.failure);
    EXPECT_FALSE(fs::exists(eds_paths::edsFile));
    EXPECT_EQ(fixtures::leftovers(), "");
    ASSERT_TRUE(fixtures::closedByClient(device.sim, before));
    // Said before the device is read: at most the first request, sent before the pieces are
    // taken so that they are taken while the device answers, reached it.
    EXPECT_LE(device.sim.sessions()[before].reads.size(), 1u);
  }
}

// A fault in a piece is named by the piece and its own line, whatever its line ends, as the line
// ends turned into CR LF keep the count of lines.
TEST_F(EdsCreatorRun, AFaultInAPieceIsNamedAtThePiecesLine) {
  const std::string required = fixtures::requiredSections;
  // Counted from the text rather than written as a number, so the first case still holds when the
  // required sections get another line.
  const auto requiredLines = std::count(required.begin(), required.end(), '\n');
  const std::string open = "  X = \"open";
  const std::string fault = ": a string is not closed by '\"' on its line";
  const struct {
    const char* label;
    std::string first, second, third;
    std::string failure;
  } cases[] = {
      {"first piece, CR LF and LF", required + "$ a\r\n$ b\n" + open + "\n", "", "",
       eds_paths::firstPiece.string() + ":" + std::to_string(requiredLines + 3) + fault},
      {"second piece without a last line end", required, "$ a\r\n$ b\n" + open, "",
       eds_paths::secondPiece.string() + ":3" + fault},
      {"third piece, first line", required, "$ a\n", open + "\r\n$ b\n",
       eds_paths::thirdPiece.string() + ":1" + fault},
      {"third piece after an empty second", required, "", "\n\r\n$ a\n" + open,
       eds_paths::thirdPiece.string() + ":4" + fault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(eds_paths::firstPiece, c.first);
    writeFile(eds_paths::secondPiece, c.second);
    writeFile(eds_paths::thirdPiece, c.third);
    EXPECT_EQ(run(), Outcome::creationFailed);
    EXPECT_EQ(status.texts.back(), failurePrefix + c.failure);
    EXPECT_FALSE(fs::exists(eds_paths::edsFile));
  }
}

// Every status text, with the temporary files in Output as it is shown.
class LeftoversLog : public fixtures::StatusLog {
 public:
  // Looks at the folder at the moment a text is shown, since a look after the run could not tell
  // whether a temporary file was removed before or after the failure was reported. Both lists grow
  // together, so leftovers[i] belongs to texts[i].
  void setText(const std::string& text) override {
    StatusLog::setText(text);
    leftovers.push_back(fixtures::leftovers());
  }
  std::vector<std::string> leftovers;
};

// Every way a run can fail after connecting: a failure text shown once no file is left, and a
// disconnect.
TEST(EdsCreatorFailure, FailuresLeaveNoFile) {
  const struct {
    const char* label;
    std::function<void(Simulator&)> arrange;
    const char* reason;  // a part of the failure text
    // The device itself hangs up, which leaves nothing for the client to close.
    bool deviceHangsUp = false;
  } cases[] = {
      {"first piece missing", [](Simulator&) { fs::remove(eds_paths::firstPiece); },
       "eds_blank.eds"},
      {"second piece missing", [](Simulator&) { fs::remove(eds_paths::secondPiece); },
       "static_param.eds"},
      {"third piece missing", [](Simulator&) { fs::remove(eds_paths::thirdPiece); },
       "eds_blank_end.eds"},
      {"piece is a folder",
       [](Simulator&) {
         fs::remove(eds_paths::thirdPiece);
         fs::create_directory(eds_paths::thirdPiece);
       },
       "eds_blank_end.eds"},
      {"output cannot be created", [](Simulator&) { writeFile(eds_paths::outputDir, "a file"); },
       "Output is not a folder; rename or remove the file of that name"},
#ifndef _WIN32
      {"piece is a link to itself",
       [](Simulator&) {
         fs::remove(eds_paths::thirdPiece);
         fs::create_symlink(eds_paths::thirdPiece.filename(), eds_paths::thirdPiece);
       },
       "eds_blank_end.eds"},
#endif
      {"file cannot be put in place",
       [](Simulator&) { fs::create_directories(eds_paths::edsFile / "in-the-way"); }, "in place"},
      {"selection read aborted", [](Simulator& sim) { sim.setAbort(0x4C00, 40, 0x06020000); },
       "channel selection"},
      {"connection lost during the name reads", [](Simulator& sim) { sim.setCloseAfter(6); },
       "sub 7", true},
      {"garbage reply to a name read",
       [](Simulator& sim) { sim.setRawReply(0x44F1, 23, "garbage\r\n"); }, "sub 23"},
      // The device's own text is shown with its C1 CSI escaped.
      {"abort text with control bytes",
       [](Simulator& sim) {
         sim.setRawReply(0x4C00, 40,
                         "[1] ERROR:0x06020000 #gone\x9B"
                         "2J\r\n");
       },
       "SDO abort code 0x06020000 (gone<0x9B>2J)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::WorkDir dir;
    fixtures::LoopbackDevice device;
    c.arrange(device.sim);
    LeftoversLog status;
    const RunResult result =
        EDSCreator(fixtures::tcp()).create_eds(device.address().c_str(), status);
    EXPECT_EQ(result.outcome, Outcome::creationFailed);
    ASSERT_EQ(status.texts.size(), 2u);
    EXPECT_EQ(status.texts[1], failurePrefix + display::escaped(result.reason));
    EXPECT_EQ(status.texts[0], connectingText);
    EXPECT_EQ(status.texts[1].rfind(failurePrefix, 0), 0u) << status.texts[1];
    EXPECT_NE(status.texts[1].find(c.reason), std::string::npos) << status.texts[1];
    EXPECT_EQ(status.leftovers[1], "");
    EXPECT_FALSE(fs::is_regular_file(eds_paths::edsFile));
    EXPECT_EQ(fixtures::leftovers(), "");
    if (!c.deviceHangsUp) {
      EXPECT_TRUE(fixtures::closedByClient(device.sim, 0));
    }
    EXPECT_EQ(device.sim.sessions().size(), 1u);
  }
}

}  // namespace
