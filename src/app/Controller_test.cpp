// The controller's decisions on a manual clock: quiet times, notices, deletions, status lines.
#include "app/Controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/RelPath.hpp"
#include "support/Pipe.hpp"

namespace dovrin {
namespace {

// Records what the controller asks for; a scan's result is handed back by the test.
class TFakeActions final : public TControllerActions {
 public:
  // Each call hands back a copy of the peers added so far, so a peer added later shows up in the
  // controller's next lookup or notice.
  TPeerInfoDynArray Peers() override { return FPeers; }
  void StartSync(const TPeerInfo& APeer) override { Calls.push_back("sync " + APeer.Name); }
  // The folder is quoted so that the whole-folder scan, asked for with an empty folder, records as
  // "scan ''".
  void StartScan(const RawUtf8& AFolder) override { Calls.push_back("scan '" + AFolder + "'"); }
  // Only the number of peers is recorded, so a notice with no peer added reads "notify change x0".
  void NotifyChange(const TPeerInfoDynArray& APeers) override {
    Calls.push_back("notify change x" + std::to_string(APeers.size()));
  }
  void NotifyDelete(const RawUtf8& ARelPath, const TPeerInfoDynArray& APeers) override {
    Calls.push_back("notify delete " + ARelPath + " x" + std::to_string(APeers.size()));
  }
  // Deletes only what StateOf reports as an existing file; a folder or a missing path returns
  // false and records nothing. A file it deletes is then marked absent in Disk, so later StateOf
  // calls see it gone.
  bool DeleteForPeer(const RawUtf8& ARelPath) override {
    const TPathState state = StateOf(ARelPath);
    if (!state.Exists || state.IsFolder) return false;
    Calls.push_back("delete " + ARelPath);
    Disk[ARelPath] = {};
    return true;
  }
  void RemoveEmptyFolders(std::vector<RawUtf8> AFolders) override {
    // Sorted so the record does not depend on the order the controller gathered folders in;
    // duplicates are kept, which the peer folder deletion case relies on ('d' twice).
    std::sort(AFolders.begin(), AFolders.end());
    std::string text;
    for (const RawUtf8& folder : AFolders) text += " '" + folder + "'";
    Calls.push_back("remove empty" + text);
  }
  // A path not set in Disk is a file that differs from whatever the list holds.
  TPathState StateOf(const RawUtf8& ARelPath) override {
    const auto found = Disk.find(ARelPath);
    // The default size of -1 is what makes an unset path differ from any listed entry, so the
    // controller treats it as a real change.
    return found != Disk.end() ? found->second : TPathState{true, false, -1, 0.0};
  }
  bool ReportsNewFolderContents() override { return NewFolderContentsReported; }
  // Everything under "build/" is ignored, and "build" itself only when it is a folder; a file
  // named "build" is not.
  bool IsIgnored(const RawUtf8& ARelPath, bool AIsFolder) override {
    return ARelPath.starts_with("build/") || (AIsFolder && ARelPath == "build");
  }
  // Records the reload and returns one unusable line, which the controller is expected to print as
  // a warning.
  std::vector<RawUtf8> ReloadIgnoreRules() override {
    Calls.push_back("reload rules");
    return {".dovrinignore line 2: unclosed [ in \"a[\": skipped"};
  }
  // A default TPathState has Exists false: the path reads as deleted.
  void Gone(const RawUtf8& ARelPath) { Disk[ARelPath] = {}; }
  void Folder(const RawUtf8& ARelPath) { Disk[ARelPath] = {true, true, 0, 0.0}; }

  std::map<RawUtf8, TPathState> Disk;
  bool NewFolderContentsReported = false;

  void AddPeer(const RawUtf8& AName, const RawUtf8& AIP, double ADriftSeconds = 0) {
    // TDateTime counts days, so the drift in seconds is divided by kSecondsPerDay before it is
    // added to the peer's clock.
    FPeers.push_back({AName, AIP, 7732, 0, UtcNow() + ADriftSeconds / kSecondsPerDay});
  }
  // Swapping empties Calls, so each check sees only what was asked for since the previous Take.
  std::vector<std::string> Take() {
    std::vector<std::string> calls;
    calls.swap(Calls);
    return calls;
  }

  std::vector<std::string> Calls;

 private:
  TPeerInfoDynArray FPeers;
};

class ControllerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the pipe before the writer that writes to it, the
  // clock before the loop, and the controller last, after everything it holds references to.
  ControllerTest()
      : FWriter(platform::TConsoleOutput(FPipe.WriteFd(), false)),
        FReport(FWriter),
        FLoop(&FClock),
        FController(FLoop, FActions, FReport, FPublished) {}

  // Timers fire only here: the manual clock moves, then every timer now due runs.
  void Advance(uint64_t AMs) {
    FClock.Advance(AMs);
    FLoop.RunPending();
  }
  // The console lines so far without their time stamps; ends the output.
  std::vector<std::string> Lines() {
    // The write end is closed first so ReadToEnd reaches the end instead of waiting; after this no
    // more output can be captured in the test.
    FPipe.CloseWrite();
    const std::string text = FPipe.ReadToEnd();
    std::vector<std::string> lines;
    size_t start = 0;
    // Lines are split on "\r\n"; any text after the last one is dropped.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = text.substr(start, end - start);
      // A leading "[...] " stamp is cut off so the expected lines need no time.
      if (line.starts_with("[")) line = line.substr(line.find("] ") + 2);
      lines.push_back(line);
    }
    return lines;
  }
  TFileEntries Published() const { return FPublished.Current()->Entries; }

  test::TPipe FPipe;
  TConsoleWriter FWriter;
  TConsoleReport FReport;
  TManualClock FClock;
  TEventLoop FLoop;
  TFakeActions FActions;
  TPublishedFileList FPublished;
  TController FController;
};

using Calls = std::vector<std::string>;

TEST_F(ControllerTest, AChangeOutsideTheQuietTimeIsListedShownAndPassedOnAtOnce) {
  // With one peer and no quiet time running, the first change is passed on at once ("x1").
  FActions.AddPeer("fox", "198.18.0.2");
  FActions.Disk["a.txt"] = {true, false, 1, 45000.0};
  FController.OnFileChange(faModified, "a.txt");
  EXPECT_EQ(FActions.Take(), Calls{"notify change x1"});
  ASSERT_EQ(Published().size(), 1u);
  EXPECT_EQ(Published()[0], (TFileEntry{"a.txt", 1, 45000.0, ""}));
  EXPECT_EQ(Lines(), std::vector<std::string>{"△ a.txt"});
}

TEST_F(ControllerTest, ChangesInsideTheQuietTimeCoalesceIntoOneNoticeAtItsEnd) {
  FController.OnFileChange(faCreated, "a.txt");
  EXPECT_EQ(FActions.Take(), Calls{"notify change x0"});
  // Changes at 100, 200 and 300 ms fall inside the 2000 ms quiet time the first change started;
  // b.txt is reported twice but shown once.
  for (const char* path : {"b.txt", "c.txt", "b.txt"}) {
    Advance(100);
    FController.OnFileChange(faModified, path);
  }
  // 300 + 1699 = 1999 ms, one short of the quiet time's end, so nothing has been passed on yet.
  Advance(1699);  // 1999 ms after the first change
  EXPECT_TRUE(FActions.Take().empty());
  EXPECT_EQ(FController.Entries().size(), 3u);  // listed at once, published and passed on later
  Advance(1);
  // At exactly 2000 ms the held changes go out as a single notice.
  EXPECT_EQ(FActions.Take(), Calls{"notify change x0"});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"△ a.txt", "△ b.txt", "△ c.txt"}));
}

TEST_F(ControllerTest, AReportOfAFileAsListedIsNeitherShownNorPassedOn) {
  FActions.Disk["a.txt"] = {true, false, 1, 45000.0};
  FController.OnFileChange(faCreated, "a.txt");
  Advance(500);
  // The second report comes inside the quiet time; when it ends, StateOf still matches the listed
  // entry, so no second notice or line.
  FController.OnFileChange(faModified, "a.txt");  // nothing new on disk
  Advance(5000);
  EXPECT_EQ(FActions.Take(), Calls{"notify change x0"});
  EXPECT_EQ(Lines(), std::vector<std::string>{"△ a.txt"});
}

TEST_F(ControllerTest, AReportedFolderIsScannedAndWhatItHoldsIsPassedOnAsTheFolder) {
  FActions.Folder("d");
  // NewFolderContentsReported is false here, so the folder's report asks for a scan of it.
  FController.OnFileChange(faCreated, "d");
  EXPECT_EQ(FActions.Take(), Calls{"scan 'd'"});
  // The scan's files are listed and published, while the console shows only the folder.
  FController.OnScanDone("d", {{"d/x.txt", 1, 45000.0, ""}, {"d/e/y.txt", 1, 45000.0, ""}});
  EXPECT_EQ(FActions.Take(), Calls{"notify change x0"});
  EXPECT_EQ(Published().size(), 2u);
  EXPECT_EQ(Lines(), std::vector<std::string>{"△ d"});
}

// A folder's report asks for a walk of it unless the system reports each file in a new folder by
// itself; a folder there again after a deletion report is walked either way.
TEST_F(ControllerTest, AFolderIsWalkedOnlyWhereItsFilesAreNotReportedOneByOne) {
  struct Case {
    TFileAction Action;
    bool ContentsReported;
    Calls Expected;
  };
  const Case cases[] = {
      {faCreated, false, {"scan 'd'"}},
      {faCreated, true, {}},
      {faDeleted, true, {"scan 'd'"}},
      {faModified, true, {"scan 'd'"}},
  };
  FActions.Folder("d");
  // One controller handles every case on the same folder. A scan result is handed back after each
  // case that scanned, so the next case starts with no scan outstanding.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Action) + (c.ContentsReported ? " reported" : ""));
    FActions.NewFolderContentsReported = c.ContentsReported;
    FController.OnFileChange(c.Action, "d");
    EXPECT_EQ(FActions.Take(), c.Expected);
    if (!c.Expected.empty()) FController.OnScanDone("d", {});
  }
}

TEST_F(ControllerTest, StopDropsAPendingFlush) {
  FController.OnFileChange(faCreated, "a.txt");
  // The first report is passed on at once; the second is held by the quiet time and is what Stop
  // drops.
  FController.OnFileChange(faCreated, "b.txt");
  FActions.Take();
  FController.Stop();
  Advance(10000);
  // After Stop even a new change leads to nothing.
  FController.OnFileChange(faCreated, "c.txt");
  EXPECT_TRUE(FActions.Take().empty());
}

TEST_F(ControllerTest, AnOverflowScansEverythingAndPassesOnOnlyWhatChanged) {
  FController.SetInitialList({{"a.txt", 1, 45000.0, ""}});
  FController.OnWatcherOverflow();
  EXPECT_EQ(FActions.Take(), Calls{"scan ''"});
  // A scan that finds the file as listed passes nothing on.
  FController.OnScanDone("", {{"a.txt", 1, 45000.0, ""}});
  EXPECT_TRUE(FActions.Take().empty());
  FController.OnWatcherOverflow();
  FController.OnScanDone("", {{"a.txt", 2, 45001.0, ""}});
  // Calls were not taken between, so the second overflow's scan and the notice for the changed
  // size both appear.
  EXPECT_EQ(FActions.Take(), (Calls{"scan ''", "notify change x0"}));
  EXPECT_EQ(Published()[0].Size, 2);
}

TEST_F(ControllerTest, PeerNoticesShareOneQuietTime) {
  FActions.AddPeer("fox", "198.18.0.2");
  FActions.AddPeer("wren", "198.18.0.3");
  // The unknown address syncs nothing yet starts the 3000 ms quiet time at 0 ms.
  FController.OnChangesNotify("198.18.0.9");  // unknown: nothing, but the quiet time starts
  FController.OnChangesNotify("198.18.0.2");
  Advance(1000);
  FController.OnChangesNotify("198.18.0.3");
  FController.OnChangesNotify("198.18.0.2");
  EXPECT_TRUE(FActions.Take().empty());
  Advance(2000);
  // At 3000 ms each known peer reported in the batch is synced once, though fox reported twice.
  EXPECT_EQ(FActions.Take(), (Calls{"sync fox", "sync wren"}));
  Advance(3000);
  // At 6000 ms no quiet time is running, so wren is synced at once.
  FController.OnChangesNotify("198.18.0.3");
  EXPECT_EQ(FActions.Take(), Calls{"sync wren"});
}

TEST_F(ControllerTest, OnlyADiscoveredPeerDeletesFilesHere) {
  FActions.AddPeer("fox", "198.18.0.2");
  FController.SetInitialList({{"a.txt", 1, 45000.0, ""}, {"b.txt", 1, 45000.0, ""}});
  // A notice from an address not among the peers, or with an empty address, deletes nothing.
  FController.OnDeleteNotify("a.txt", "198.18.0.9");
  FController.OnDeleteNotify("a.txt", "");
  EXPECT_TRUE(FActions.Take().empty());
  FController.OnDeleteNotify("a.txt", "198.18.0.2");
  // After a peer's deletion the emptied folders are offered for removal, starting from the top
  // ('').
  EXPECT_EQ(FActions.Take(), (Calls{"delete a.txt", "remove empty ''"}));
  ASSERT_EQ(Published().size(), 1u);
  EXPECT_EQ(Published()[0].RelPath, "b.txt");
}

TEST_F(ControllerTest, ALocalDeletionIsShownDroppedAndPassedOnAtOnce) {
  FActions.AddPeer("fox", "198.18.0.2");
  FController.SetInitialList({{"a.txt", 1, 45000.0, ""}});
  FController.OnFileChange(faCreated, "b.txt");
  FActions.Take();
  FActions.Gone("a.txt");
  // The deletion is passed on at once although b.txt's quiet time is still running.
  FController.OnFileChange(faDeleted, "a.txt");  // inside the quiet time of the change
  EXPECT_EQ(FActions.Take(), Calls{"notify delete a.txt x1"});
  ASSERT_EQ(Published().size(), 1u);
  EXPECT_EQ(Published()[0].RelPath, "b.txt");
  // c.txt is not in Disk, so it reads as a changed file, but it falls inside b.txt's quiet time
  // and is held back.
  FController.OnFileChange(faRenamed, "c.txt");
  EXPECT_TRUE(FActions.Take().empty());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"△ b.txt", "✕ a.txt"}));
}

TEST_F(ControllerTest, APeerWhoseClockIsOffIsWarnedAboutNotSynced) {
  struct Case {
    double DriftSeconds;
    bool Synced;
  };
  // A drift of exactly 5 seconds is still synced; 6.2 seconds is warned about and shown rounded as
  // 6s.
  for (const Case c : {Case{5, true}, Case{-5, true}, Case{6.2, false}, Case{-6.2, false}}) {
    TFakeActions actions;
    actions.AddPeer("fox", "198.18.0.2", c.DriftSeconds);
    // Each case has its own controller and actions but shares FReport, so all the lines gather in
    // one output.
    TController controller(FLoop, actions, FReport, FPublished);
    controller.OnPeerDiscovered(actions.Peers()[0]);
    EXPECT_EQ(actions.Take(), c.Synced ? Calls{"sync fox"} : Calls{}) << c.DriftSeconds;
  }
  // A peer with too much drift prints only the warning, without the discovery line.
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"● fox (198.18.0.2)", "⇄ fox...", "● fox (198.18.0.2)",
                                      "⇄ fox...", "⚠ fox - clock drift 6s exceeds 5s limit",
                                      "⚠ fox - clock drift 6s exceeds 5s limit"}));
}

TEST_F(ControllerTest, TheStatusLineIsPrintedWhenTheCountChanges) {
  FController.Start();
  // The first status comes at 100 ms: no peers, so "Waiting for peers...".
  Advance(100);
  // At 5100 ms the peer count is unchanged, so nothing is printed.
  Advance(5000);
  FActions.AddPeer("fox", "198.18.0.2");
  FActions.AddPeer("wren", "198.18.0.3");
  // At 10100 ms two peers are online, a new count, so one line; at 15100 ms it is unchanged again.
  Advance(5000);
  Advance(5000);
  // A sync outcome with files received prints a receipt line; a default outcome prints "Up to
  // date".
  FController.OnSyncDone({}, TSyncOutcome{3, 0, true, 0, "", "", ""});
  FController.OnSyncDone({}, TSyncOutcome{});
  FController.Stop();
  // After Stop the status timer no longer fires.
  Advance(10000);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"○ Waiting for peers...", "● 2 online: fox, wren",
                                               "✓ 3 received, 0 sent (0 B in 0.0s)",
                                               "✓ Up to date (0.0s)"}));
}

// Report sequences of the watcher and the peers, and what each must lead to.
struct DeletionCase {
  const char* Name;
  std::vector<TFileEntry> Listed;
  // The watcher and peer reports of the case, sent to a fresh controller that starts from Listed.
  std::function<void(TController&, TFakeActions&)> Events;
  Calls Expected;
  std::vector<std::string> Lines;
  // Paths published before or after the pull publishing timer, sorted and without duplicates.
  std::vector<std::string> ListedAfter;
};

TEST_F(ControllerTest, DeletionsAndTheirReports) {
  static constexpr double t = 45000.0;
  const DeletionCase cases[] = {
      {"a peer's deletion is not echoed, however late its report",
       {{"sub/inner.txt", 1, t, ""}, {"keep.txt", 1, t, ""}},
       [](TController& AController, TFakeActions&) {
         // The peer's deletion comes first, so the watcher's later report of the same deletion is
         // neither shown nor passed on.
         AController.OnDeleteNotify("sub/inner.txt", "198.18.0.2");
         AController.OnFileChange(faDeleted, "sub/inner.txt");
       },
       {"delete sub/inner.txt", "remove empty 'sub'"},
       {},
       {"keep.txt"}},
      {"a path that is there again when its deletion is reported is a change",
       {{"a.txt", 1, t, ""}},
       [](TController& AController, TFakeActions&) {
         // a.txt is not set in Disk, so StateOf reports a file there, and the deletion report
         // becomes a change.
         AController.OnFileChange(faDeleted, "a.txt");
       },
       {"notify change x1"},
       {"△ a.txt"},
       {"a.txt"}},
      {"a folder deleted or renamed away passes on each listed file, then itself",
       {{"proj/a.txt", 1, t, ""}, {"proj/b/c.txt", 1, t, ""}, {"project.txt", 1, t, ""}},
       [](TController& AController, TFakeActions& AActions) {
         AActions.Gone("proj");
         // Each listed file under proj is passed on, then proj itself; project.txt shares the
         // prefix but is not inside it.
         AController.OnFileChange(faDeleted, "proj");
       },
       {"notify delete proj/a.txt x1", "notify delete proj/b/c.txt x1", "notify delete proj x1"},
       {"✕ proj"},
       {"project.txt"}},
      {"a deletion of something never listed is not passed on",
       {{"a.txt", 1, t, ""}},
       [](TController& AController, TFakeActions& AActions) {
         AActions.Gone("other.txt");
         // other.txt was never listed, so its deletion leads to nothing.
         AController.OnFileChange(faDeleted, "other.txt");
       },
       {},
       {},
       {"a.txt"}},
      {"a peer's deletion of a folder deletes the files listed in it and emptied folders",
       {{"d/a.txt", 1, t, ""}, {"d/e/b.txt", 1, t, ""}, {"da.txt", 1, t, ""}},
       [](TController& AController, TFakeActions& AActions) {
         AActions.Folder("d");
         // DeleteForPeer on the folder itself returns false; the files listed under it are
         // deleted, while da.txt, which only shares the prefix, stays.
         AController.OnDeleteNotify("d", "198.18.0.2");
       },
       {"delete d/a.txt", "delete d/e/b.txt", "remove empty 'd' 'd' 'd/e'"},
       {},
       {"da.txt"}},
      {"a folder a pull made is no change of the user's",
       {{"d05/a.txt", 1, t, ""}},
       [](TController& AController, TFakeActions& AActions) {
         AActions.Folder("d05");
         AController.OnFileChange(faCreated, "d05");
         // The scan found exactly what was listed, so no change is passed on and no line shown.
         AController.OnScanDone("d05", {{"d05/a.txt", 1, t, ""}});
       },
       {"scan 'd05'"},
       {},
       {"d05/a.txt"}},
      {"the report of a file this copy pulled matches the list and is ours",
       {},
       [](TController& AController, TFakeActions& AActions) {
         AController.OnPulled({{"got.txt", 7, t, ""}});
         AActions.Disk["got.txt"] = {true, false, 7, t};
         // Disk matches the pulled entry, so both reports are taken as this copy's own write.
         AController.OnFileChange(faCreated, "got.txt");
         AController.OnFileChange(faModified, "got.txt");
       },
       {},
       {},
       {"got.txt"}},
      {"a user's edit right after a pull is passed on",
       {},
       [](TController& AController, TFakeActions& AActions) {
         AController.OnPulled({{"got.txt", 7, t, ""}});
         // The size (8 against 7) and a time 2 seconds later differ from the pulled entry, so the
         // edit is the user's.
         AActions.Disk["got.txt"] = {true, false, 8, t + 2.0 / kSecondsPerDay};
         AController.OnFileChange(faModified, "got.txt");
       },
       {"notify change x1"},
       {"△ got.txt"},
       {"got.txt"}},
  };
  for (const DeletionCase& c : cases) {
    test::TPipe pipe;
    TConsoleWriter writer(platform::TConsoleOutput(pipe.WriteFd(), false));
    TConsoleReport report(writer);
    TFakeActions actions;
    actions.AddPeer("fox", "198.18.0.2");
    TPublishedFileList published;
    // A fresh pipe, report, actions and published list per case, but the same FLoop as the
    // fixture.
    TController controller(FLoop, actions, report, published);
    controller.SetInitialList(c.Listed);
    c.Events(controller, actions);
    EXPECT_EQ(actions.Take(), c.Expected) << c.Name;
    std::vector<std::string> listed;
    // Read before the publishing timer, because a pulled entry reaches the published list only
    // when it fires.
    for (const TFileEntry& entry : published.Current()->Entries) listed.push_back(entry.RelPath);
    // Moving the clock by kPublishPulledEveryMs lets that timer run, and what it published is
    // added to the list.
    FClock.Advance(kPublishPulledEveryMs);
    FLoop.RunPending();
    for (const TFileEntry& entry : published.Current()->Entries)
      if (std::find(listed.begin(), listed.end(), entry.RelPath) == listed.end())
        listed.push_back(entry.RelPath);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.ListedAfter) << c.Name;
    pipe.CloseWrite();
    const std::string text = pipe.ReadToEnd();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = text.substr(start, end - start);
      if (line.starts_with("[")) line = line.substr(line.find("] ") + 2);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.Lines) << c.Name;
    // Stopped before it goes out of scope, so no timer it set on the shared FLoop runs afterwards.
    controller.Stop();
  }
}

TEST_F(ControllerTest, DeletionsAreRememberedInThePublishedList) {
  FActions.AddPeer("fox", "198.18.0.2");
  FController.SetInitialList({{"mine.txt", 1, 45000.0, ""}, {"theirs.txt", 1, 45000.0, ""}});
  FActions.Gone("mine.txt");
  FController.OnFileChange(faDeleted, "mine.txt");
  FController.OnDeleteNotify("theirs.txt", "198.18.0.2");
  // Deletions are keyed by folded path, and each keeps its path and a time within 60 seconds of
  // now.
  const TDeletions deleted = *FPublished.Current()->Deleted;
  EXPECT_EQ(deleted.size(), 2u);
  for (const char* path : {"mine.txt", "theirs.txt"}) {
    ASSERT_EQ(deleted.count(FoldedPathKey(path)), 1u) << path;
    EXPECT_EQ(deleted.at(FoldedPathKey(path)).RelPath, path);
    EXPECT_NEAR(deleted.at(FoldedPathKey(path)).DeletedUtc, UtcNow(), 60.0 / kSecondsPerDay);
  }
  // Listed again (pulled here): no longer deleted.
  FController.OnPulled({{"theirs.txt", 1, 45001.0, ""}});
  // The pulled entry clears the deletion only once the publishing timer has run.
  FClock.Advance(kPublishPulledEveryMs);
  FLoop.RunPending();
  EXPECT_EQ(FPublished.Current()->Deleted->count(FoldedPathKey("theirs.txt")), 0u);
  EXPECT_EQ(FPublished.Current()->Deleted->count(FoldedPathKey("mine.txt")), 1u);
}

TEST_F(ControllerTest, AScanKeepsWhatWasPulledAndDeletedWhileItRan) {
  FActions.AddPeer("fox", "198.18.0.2");
  FController.SetInitialList({{"old.txt", 1, 45000.0, ""}, {"gone.txt", 1, 45000.0, ""}});
  FController.OnWatcherOverflow();  // starts a scan of everything
  EXPECT_EQ(FActions.Take(), Calls{"scan ''"});
  // The scan had already passed this file, so its result below does not include late.txt.
  FController.OnPulled({{"late.txt", 1, 45000.0, ""}});  // after the scan passed its folder
  FActions.Gone("gone.txt");
  FController.OnFileChange(faDeleted, "gone.txt");  // after the scan saw it
  // The result still holds gone.txt; the later deletion wins, and late.txt stays listed though the
  // scan never saw it.
  FController.OnScanDone("", {{"old.txt", 1, 45000.0, ""}, {"gone.txt", 1, 45000.0, ""}});
  std::vector<std::string> listed;
  for (const TFileEntry& entry : Published()) listed.push_back(entry.RelPath);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"late.txt", "old.txt"}));
  EXPECT_EQ(FPublished.Current()->Deleted->count(FoldedPathKey("gone.txt")), 1u);
}

TEST_F(ControllerTest, ASyncThatDidNotCompleteIsTriedAgainWithGrowingPauses) {
  FActions.AddPeer("fox", "198.18.0.2");
  // Kept so the same peer can be given to each OnSyncDone.
  const TPeerInfo fox = FActions.Peers()[0];
  TSyncOutcome noList;
  noList.ListFetched = false;
  TSyncOutcome someFailed;
  someFailed.Received = 2;
  someFailed.Failed = 3;
  someFailed.FirstFailedPath = "d/a.txt";
  someFailed.FirstFailedReason = "gone";
  struct Step {
    TSyncOutcome Outcome;
    uint64_t WaitMs;  // then the retry is due
  };
  // The pauses double from 2000 to 4000 and 8000 ms; a sync where some files failed counts as not
  // complete, just as one with no list.
  for (const Step& step : {Step{noList, 2000}, Step{someFailed, 4000}, Step{noList, 8000}}) {
    FController.OnSyncDone(fox, step.Outcome);
    // One millisecond short of the pause nothing is synced; at the pause the retry starts.
    Advance(step.WaitMs - 1);
    EXPECT_TRUE(FActions.Take().empty()) << step.WaitMs;
    Advance(1);
    EXPECT_EQ(FActions.Take(), Calls{"sync fox"}) << step.WaitMs;
  }
  // A complete sync resets the pause, so the next failure waits 2000 ms again, then 4000.
  FController.OnSyncDone(fox, TSyncOutcome{});  // complete: the pauses start over
  FController.OnSyncDone(fox, noList);
  Advance(2000);
  EXPECT_EQ(FActions.Take(), Calls{"sync fox"});
  FController.OnSyncDone(fox, noList);
  FActions.Take();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "⚠ fox - file list could not be fetched; trying again in 2s",
                         "⇄ fox...",
                         "⚠ 3 files could not be pulled from fox (first: d/a.txt, gone); trying "
                         "again in 4s",
                         "✓ 2 received, 0 sent (0 B in 0.0s)",
                         "⇄ fox...",
                         "⚠ fox - file list could not be fetched; trying again in 8s",
                         "⇄ fox...",
                         "✓ Up to date (0.0s)",
                         "⚠ fox - file list could not be fetched; trying again in 2s",
                         "⇄ fox...",
                         "⚠ fox - file list could not be fetched; trying again in 4s",
                     }));
}

TEST_F(ControllerTest, NoRetryForAPeerThatWentAway) {
  TFakeActions actions;
  actions.AddPeer("fox", "198.18.0.2");
  const TPeerInfo fox = actions.Peers()[0];
  // The controller is given FActions, which has no peers, so fox is not found online when its
  // retry falls due.
  TController controller(FLoop, FActions, FReport, FPublished);  // FActions knows no peer
  TSyncOutcome noList;
  noList.ListFetched = false;
  controller.OnSyncDone(fox, noList);
  // 60000 ms covers the longest pause, yet no sync is started.
  Advance(60000);
  EXPECT_TRUE(FActions.Take().empty());
  controller.Stop();
}

TEST_F(ControllerTest, AFileAScanFoundGoneIsPassedOnWhenItsDeletionIsReported) {
  FActions.AddPeer("fox", "198.18.0.2");
  FController.SetInitialList({{"readme.txt", 1, 45000.0, ""}, {"d/a.txt", 1, 45000.0, ""}});
  FController.OnWatcherOverflow();
  // An empty result: the scan no longer finds either listed file.
  FController.OnScanDone("", {});  // it ran after both files were deleted
  FActions.Take();
  FActions.Gone("readme.txt");
  FActions.Gone("d");
  FController.OnFileChange(faDeleted, "readme.txt");
  FController.OnFileChange(faDeleted, "d");
  // The deletion was already passed on by the first report, so this one adds nothing.
  FController.OnFileChange(faDeleted, "readme.txt");  // a second report: passed on once
  // The folder's report passes on the file that was listed under it, then the folder.
  EXPECT_EQ(FActions.Take(), (Calls{"notify delete readme.txt x1", "notify delete d/a.txt x1",
                                    "notify delete d x1"}));
}

TEST_F(ControllerTest, IgnoredPathsAreNeitherListedNorPassedOnNorDeletedForAPeer) {
  FActions.AddPeer("fox", "198.18.0.2");
  FController.SetInitialList({{"keep.txt", 1, 45000.0, ""}});
  FActions.Folder("build");
  // The ignored folder is not scanned, a file under it is not listed, and its deletion is not
  // passed on.
  FController.OnFileChange(faCreated, "build");
  FController.OnFileChange(faModified, "build/out.o");
  FActions.Gone("build/old.o");
  FController.OnFileChange(faDeleted, "build/old.o");
  FActions.Disk["build/x.o"] = {true, false, 1, 45000.0};
  // The file exists on disk, yet an ignored path is not deleted for a peer.
  FController.OnDeleteNotify("build/x.o", "198.18.0.2");
  EXPECT_TRUE(FActions.Take().empty());
  EXPECT_EQ(FController.Entries().size(), 1u);
}

TEST_F(ControllerTest, AChangedIgnoreFileIsReadAgainAndTheFolderWalkedUnderItsRules) {
  FController.OnFileChange(faModified, ".dovrinignore");
  // The changed rules are read again, the whole folder is scanned under them, and the ignore file
  // itself is passed on as a change.
  EXPECT_EQ(FActions.Take(), (Calls{"reload rules", "scan ''", "notify change x0"}));
  // Each line the reload could not use is printed as a warning before the change line.
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"⚠ .dovrinignore line 2: unclosed [ in \"a[\": skipped",
                                      "△ .dovrinignore"}));
}

}  // namespace
}  // namespace dovrin
