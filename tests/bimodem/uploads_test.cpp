// The upload folder's file logic on a file system in memory: what each
// failure of a call leaves, and the record it gives.
#include "bimodem/uploads.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "bimodem/session.h"
#include "platform/bytes.h"
#include "platform/runtime_error.h"
#include "tests/support/drive.h"

namespace kx::bimodem {
namespace {

// The DOS spelling of the folder that Bbs makes as FILES/UPLOADS; DOS_DRIVE_C maps drive C to the
// root of the memory drive. Tests hand this spelling to UploadFolder and look at the result
// through drive paths, so the two must change together.
constexpr char kUploads[] = "C:\\FILES\\UPLOADS";

// A drive with an upload folder and a reject folder.
struct Bbs {
  Bbs() : paths(Environment({{"DOS_DRIVE_C", drive.Str()}}), drive.Files()) {
    drive.MakeDir("FILES/UPLOADS");
    drive.MakeDir("FILES/OLD");
  }

  MemoryFileSystem& Files() const { return drive.Files(); }

  // The names in the upload folder but the private folders.
  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    // A private folder lies inside the upload folder, so its files turn up here too, as in
    // ".bimodem-left1/half.zip"; the prefix test drops them.
    for (const auto& [name, bytes] : drive.FilesBelow("FILES/UPLOADS"))
      if (!name.starts_with(".bimodem-")) names.push_back(name);
    return names;
  }

  // `name` as rz leaves it in the private folder, whole.
  Arrival Arrived(UploadFolder& uploads, const std::string& name, const std::string& bytes,
                  std::uint32_t mode = 0644) const {
    Files().WriteFile(uploads.PrivateFolder() + "/" + name, bytes, mode);
    // The announced size is the true size, so Settle sees a whole file: "twelve bytes" announces
    // 12. A test of a cut-off file has to build its own Arrival.
    return {name, Arrival::How::Received, static_cast<long long>(bytes.size()), 100};
  }

  // Must stay declared before paths: members are built in the order of declaration, and the
  // constructor gives paths the drive's location and file system.
  test::MemoryDrive drive;
  DosPaths paths;
};

TEST(Uploads, AModeThatCannotBeMadePlainRefusesTheUpload) {
  // The first two rows show that an odd mode alone is no reason to refuse: 04755 loses its setuid
  // and execute bits, 0200 gains read access, and both end as 0644.
  const struct {
    const char* what;
    std::uint32_t mode;  // as the sender gave it
    bool fail_set_mode;
    char result;
  } rows[] = {
      {"setuid", 04755, false, TransferLogRecord::kCompleted},
      {"write only", 0200, false, TransferLogRecord::kCompleted},
      {"the mode cannot be set", 0644, true, TransferLogRecord::kRefused},
      {"no access for its owner", 0000, false, TransferLogRecord::kRefused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new drive for each row, so that neither a stored NEW.TXT nor an armed failure carries over
    // to the next one.
    Bbs bbs;
    UploadFolder uploads(bbs.paths, kUploads, {});
    const Arrival arrival = bbs.Arrived(uploads, "new.txt", "twelve bytes", row.mode);
    // Armed only once the private folder and the arrived file exist, so that the failure meets
    // Settle and not the setup.
    if (row.fail_set_mode) bbs.Files().FailCall(FileCall::Attributes, 1, EPERM);
    testing::internal::CaptureStderr();
    const LogEntry log = uploads.Settle(arrival);
    const std::string notes = testing::internal::GetCapturedStderr();

    EXPECT_EQ(log.result, row.result);
    // Path and size are expected in refused rows too: the record names the place the file would
    // have had, though nothing stands there.
    EXPECT_EQ(log.file_path, "C:\\FILES\\UPLOADS\\NEW.TXT");
    EXPECT_EQ(log.file_size, 12);
    // Holds for every row, so a refused file is gone from the private folder as well and cannot be
    // found there later.
    EXPECT_TRUE(uploads.Waiting().empty());
    if (row.result == TransferLogRecord::kCompleted) {
      EXPECT_EQ(bbs.Stored(), std::vector<std::string>{"NEW.TXT"});
      FileInfo info;
      ASSERT_EQ(bbs.Files().Stat(bbs.drive / "FILES/UPLOADS/NEW.TXT", info), 0);
      EXPECT_EQ(info.mode, 0644u);
    } else {
      EXPECT_TRUE(bbs.Stored().empty());
      EXPECT_NE(notes.find("upload \"new.txt\" (NEW.TXT) refused: its mode could not be made 0644"),
                std::string::npos)
          << notes;
    }
  }
}

TEST(Uploads, TheMoveIntoPlaceNeverReplacesAFile) {
  const struct {
    const char* what;
    const char* sent;
    bool no_replace_rename;  // the file system has the rename that never replaces
    int rename_error;        // of the first rename; EEXIST: a file came under that name meanwhile
    char result;
    std::vector<std::string> stored;
  } rows[] = {
      {"a plain move", "NEW.TXT", true, 0, TransferLogRecord::kCompleted, {"NEW.TXT"}},
      {"by a new link where no rename promises it", "NEW.TXT", false, 0, TransferLogRecord::kCompleted, {"NEW.TXT"}},
      {"a name as sent taken meanwhile", "NEW.TXT", true, EEXIST, TransferLogRecord::kDuplicate, {}},
      {"a made name taken meanwhile takes the next", "new file.txt", true, EEXIST, TransferLogRecord::kCompleted,
       {"NEWFIL~1.TXT"}},
      {"a rename that fails", "NEW.TXT", true, EIO, TransferLogRecord::kRefused, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bbs bbs;
    bbs.Files().SetNoReplaceRename(row.no_replace_rename);
    UploadFolder uploads(bbs.paths, kUploads, {});
    const Arrival arrival = bbs.Arrived(uploads, row.sent, "bytes");
    // EEXIST is only the answer of the call; no other file is really put there. That is why the
    // duplicate row expects an empty folder, and why the made name moves on to NEWFIL~1.TXT while
    // a name as sent does not.
    if (row.rename_error != 0) bbs.Files().FailCall(FileCall::Rename, 1, row.rename_error);
    testing::internal::CaptureStderr();
    const LogEntry log = uploads.Settle(arrival);
    // The text is dropped, but the call is needed: googletest allows one stderr capture at a time,
    // and the next row starts another.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.result, row.result);
    EXPECT_EQ(bbs.Stored(), row.stored);
    EXPECT_TRUE(uploads.Waiting().empty());
    if (!row.stored.empty()) {
      EXPECT_EQ(log.file_path, std::string(kUploads) + "\\" + row.stored[0]);
    }
  }
}

TEST(Uploads, AFileThatStandsInARejectFolderOrCameEarlierIsADuplicate) {
  Bbs bbs;
  bbs.drive.Write("FILES/OLD/OLD.ZIP", "an old upload");
  UploadFolder uploads(bbs.paths, kUploads, {"C:\\FILES\\OLD"});
  testing::internal::CaptureStderr();
  // Sent in lower case, yet it matches OLD.ZIP in the reject folder: the comparison is by DOS
  // name, not by the bytes of the name sent.
  EXPECT_EQ(uploads.Settle(bbs.Arrived(uploads, "old.zip", "again")).result, TransferLogRecord::kDuplicate);
  EXPECT_EQ(uploads.Settle(bbs.Arrived(uploads, "NEW.ZIP", "first")).result, TransferLogRecord::kCompleted);
  // rz passes over a name that came earlier: a DOS name as sent is a
  // duplicate, any other is refused.
  EXPECT_EQ(uploads.Settle({"new.zip", Arrival::How::Skipped, std::nullopt, 0}).result,
            TransferLogRecord::kDuplicate);
  // Nothing in this test came under this name. The refusal follows from its being skipped and not
  // being a DOS name, with no look at what is stored.
  EXPECT_EQ(uploads.Settle({"new one.zip", Arrival::How::Skipped, std::nullopt, 0}).result,
            TransferLogRecord::kRefused);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bbs.Stored(), std::vector<std::string>{"NEW.ZIP"});
  EXPECT_EQ(bbs.drive.Read("FILES/UPLOADS/NEW.ZIP"), "first");
}

TEST(Uploads, AFileTimeNotGivenOrStillToComeIsTheTimeItArrived) {
  // Read once before any file arrives, to serve as the lower bound for the replaced times below.
  const std::int64_t now = std::time(nullptr);
  // 315532800 is midnight UTC on 1 January 1980, the earliest time a DOS date can hold, and it is
  // still kept; 100 and -86400 fall before it and are replaced.
  const struct {
    const char* what;
    std::int64_t sent;  // as rz set it
    bool kept;
  } rows[] = {
      {"a time of its own", 762876420, true},
      {"the start of DOS time", 315532800, true},
      // rz makes one up from nothing when the sender gives none.
      {"in 2446", 15034000000, false},
      {"tomorrow", now + 86400, false},
      {"before any DOS date", 100, false},
      {"before 1970", -86400, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bbs bbs;
    UploadFolder uploads(bbs.paths, kUploads, {});
    const Arrival arrival = bbs.Arrived(uploads, "new.txt", "bytes");
    // Has to follow Arrived, which creates the file, and come before Settle, which judges the time
    // found on it.
    bbs.Files().SetModified(uploads.PrivateFolder() + "/new.txt", row.sent, 0);
    const LogEntry log = uploads.Settle(arrival);
    ASSERT_EQ(log.result, TransferLogRecord::kCompleted);
    FileInfo info;
    ASSERT_EQ(bbs.Files().Stat(bbs.drive / "FILES/UPLOADS/NEW.TXT", info), 0);
    if (row.kept) {
      EXPECT_EQ(info.modified_s, row.sent);
    } else {
      // A range and not one value, since the clock may pass to the next second between the reading
      // of now and the end of Settle.
      EXPECT_GE(info.modified_s, now);
      EXPECT_LE(info.modified_s, std::time(nullptr));
    }
    // Compared with the time on the stored file, not the time sent, so record and disk must agree
    // also where the time was replaced.
    EXPECT_EQ(log.file_date, DosDateOf(static_cast<std::time_t>(info.modified_s)));
  }
}

// What the sysop reads for each file rz did not pass on whole: the true
// reason, and for a cut-off file the bytes that came.
TEST(Uploads, EachRefusalOrCutOffSaysWhy) {
  using How = Arrival::How;
  // The two cut-off rows differ in where the count comes from. For gone.zip nothing is on the
  // disk, so rz's figure of 3072 is reported; for left.zip the 22 bytes found there win over the
  // 10 rz told of.
  const struct {
    const char* sent;
    How how;
    long long announced;  // -1: none
    long long received;   // as rz told of it
    const char* bytes_left;  // by rz in the private folder; none: nullptr
    char result;
    const char* note;
  } rows[] = {
      {"/etc/passwd", How::Skipped, -1, 0, nullptr, TransferLogRecord::kRefused,
       "upload \"/etc/passwd\" (PASSWD) refused: its name leads out of the upload folder\n"},
      {"../x.txt", How::Skipped, -1, 0, nullptr, TransferLogRecord::kRefused,
       "(X.TXT) refused: its name leads out of the upload folder\n"},
      {"../../y.txt", How::Refused, 40, 0, nullptr, TransferLogRecord::kRefused,
       "(Y.TXT) refused: its name leads out of the upload folder, and rz ended the batch\n"},
      {"a/../b.txt", How::Received, 40, 40, nullptr, TransferLogRecord::kRefused,
       "(B.TXT) refused: its name leads out of the upload folder\n"},
      {"earlier file.txt", How::Skipped, -1, 0, nullptr, TransferLogRecord::kRefused,
       "refused: a file of that name came earlier in the batch\n"},
      {"sub", How::Skipped, -1, 0, nullptr, TransferLogRecord::kRefused,
       "(SUB) refused: an earlier file of the batch made a folder of that name\n"},
      // rz deletes what it had of a file it gives up on.
      {"gone.zip", How::Received, 5000, 3072, nullptr, TransferLogRecord::kAborted,
       "(GONE.ZIP) cut off: 3072 of 5000 bytes\n"},
      {"left.zip", How::Received, 5000, 10, "22 bytes on the disk..", TransferLogRecord::kAborted,
       "(LEFT.ZIP) cut off: 22 of 5000 bytes\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sent);
    Bbs bbs;
    UploadFolder uploads(bbs.paths, kUploads, {});
    testing::internal::CaptureStderr();
    // These two arrivals set the scene for every row: the first uses up "earlier file.txt", the
    // second makes the folder "sub" that a later file of that name runs into.
    uploads.Settle(bbs.Arrived(uploads, "earlier file.txt", "first"));
    uploads.Settle(bbs.Arrived(uploads, "sub/inner.txt", "in a folder"));
    if (row.bytes_left) bbs.Files().WriteFile(uploads.PrivateFolder() + "/" + row.sent, row.bytes_left);
    Arrival arrival{row.sent, row.how, std::nullopt, 100};
    // A row with -1 keeps announced empty, which is not the same as an announced size of 0.
    if (row.announced >= 0) arrival.announced = row.announced;
    arrival.received = row.received;
    const LogEntry log = uploads.Settle(arrival);
    const std::string notes = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.result, row.result);
    // Searched for and not compared whole, because the capture also spans the two arrivals settled
    // before.
    EXPECT_NE(notes.find(row.note), std::string::npos) << notes;
    EXPECT_EQ(log.sent_name, row.sent);
    // Just the two files from the setup, so the row's own file added nothing. "sub/inner.txt" is
    // stored flat, without its folder.
    EXPECT_EQ(bbs.Stored(), (std::vector<std::string>{"EARLIERF.TXT", "INNER.TXT"}));
  }
}

TEST(Uploads, WhatRzWroteWithoutNamingItIsFoundBelowThePrivateFolderAndLinksAreNot) {
  Bbs bbs;
  UploadFolder uploads(bbs.paths, kUploads, {});
  const std::string inside = uploads.PrivateFolder();
  bbs.Files().WriteFile(inside + "/b.txt", "b");
  bbs.Files().WriteFile(inside + "/sub/a.txt", "a");
  bbs.Files().WriteFile(inside + "/sub/deeper/c.txt", "c");
  bbs.Files().MakeSymlink("../../etc/passwd", inside + "/sub/link.txt");
  // Points at a real folder beside it. Were it followed, a.txt and deeper/c.txt would be listed a
  // second time under folder-link.
  bbs.Files().MakeSymlink("sub", inside + "/folder-link");
  // Names are relative to the private folder and keep their subfolders, with forward slashes.
  EXPECT_EQ(uploads.Waiting(), (std::vector<std::string>{"b.txt", "sub/a.txt", "sub/deeper/c.txt"}));
}

TEST(Uploads, ThePrivateFolderIsNewAndLockedAndGoesWithTheSession) {
  Bbs bbs;
  // Nobody holds a lock on this folder, so the new UploadFolder takes it for a leftover and
  // removes it with its file; .bimodem-inuse differs only in being locked and must survive.
  bbs.drive.Write("FILES/UPLOADS/.bimodem-left1/half.zip", "half an upload");
  bbs.drive.MakeDir("FILES/UPLOADS/.bimodem-inuse");
  // Another session holds this one.
  auto other = bbs.Files().OtherProcess();
  // This descriptor stays open to the end of the test, as the lock is held through it.
  const int held = other->Open(bbs.drive / "FILES/UPLOADS/.bimodem-inuse", open_flag::kRead | open_flag::kDirectory, 0);
  ASSERT_GE(held, 0);
  ASSERT_EQ(other->LockFolder(held), 0);
  // Declared outside the block, so the path can still be checked after uploads is destroyed.
  std::string made;
  {
    testing::internal::CaptureStderr();
    UploadFolder uploads(bbs.paths, kUploads, {});
    testing::internal::GetCapturedStderr();
    made = uploads.PrivateFolder();
    EXPECT_TRUE(made.starts_with(bbs.drive / "FILES/UPLOADS/.bimodem-")) << made;
    EXPECT_FALSE(bbs.drive.Exists("FILES/UPLOADS/.bimodem-left1"));
    EXPECT_TRUE(bbs.drive.Exists("FILES/UPLOADS/.bimodem-inuse"));
    FileInfo info;
    ASSERT_EQ(bbs.Files().Stat(made, info), 0);
    EXPECT_EQ(info.mode, 0700u);
    // A second session cannot take it from us.
    const int fd = other->Open(made, open_flag::kRead | open_flag::kDirectory, 0);
    // File system calls here return a negative errno; this one shows that the lock is refused at
    // once and not waited for.
    EXPECT_EQ(other->LockFolder(fd), -EWOULDBLOCK);
    other->Close(fd);
    // Left unsettled in a subfolder, so that the destructor has a whole tree to remove and not
    // just an empty folder.
    bbs.Files().WriteFile(made + "/sub/left.txt", "not settled");
  }
  EXPECT_FALSE(bbs.Files().Exists(made));
  EXPECT_TRUE(bbs.drive.Exists("FILES/UPLOADS/.bimodem-inuse"));
}

TEST(Uploads, APrivateFolderIsMadeUnderANameNoFileHas) {
  // Only EEXIST leads to another name. The EACCES row fails a single call, so a second try would
  // succeed; the error expected there shows that none is made. With EEXIST every time, the tries
  // must come to an end.
  const struct {
    const char* what;
    long nth;
    int error;
    bool from_then_on;
    bool made;
  } rows[] = {
      {"a name taken once", 1, EEXIST, false, true},
      {"names taken many times over", 1, EEXIST, true, false},
      {"a folder that cannot be written", 1, EACCES, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bbs bbs;
    // The last argument limits the failure to paths with ".bimodem-" in them, so no other folder
    // is affected.
    bbs.Files().FailCall(FileCall::MakeDir, row.nth, row.error, row.from_then_on, ".bimodem-");
    if (row.made) {
      UploadFolder uploads(bbs.paths, kUploads, {});
      EXPECT_TRUE(bbs.Files().Exists(uploads.PrivateFolder()));
    } else {
      try {
        UploadFolder uploads(bbs.paths, kUploads, {});
        // Reached only if the constructor did not throw; without it the row would pass unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("cannot make a private folder in the upload folder: ") + kUploads);
      }
    }
  }
}

TEST(Uploads, ACopyThatDoesNotFitLeavesNothing) {
  Bbs bbs;
  bbs.drive.Write("FROM.BIN", std::string(3000, 'x'));
  // Set after FROM.BIN is written. The first copy takes 3000 of the 4000 bytes, and the 1000 left
  // are too few for the second.
  bbs.Files().SetFreeBytes(4000);
  EXPECT_TRUE(CopyNew(bbs.Files(), bbs.drive / "FROM.BIN", bbs.drive / "ONE.BIN"));
  EXPECT_EQ(bbs.drive.Read("ONE.BIN"), std::string(3000, 'x'));
  EXPECT_FALSE(CopyNew(bbs.Files(), bbs.drive / "FROM.BIN", bbs.drive / "TWO.BIN"));
  EXPECT_FALSE(bbs.drive.Exists("TWO.BIN"));
  // Never over a file that stands.
  bbs.Files().SetFreeBytes(std::nullopt);
  // With the limit lifted, lack of room can no longer be the cause: the copy fails because ONE.BIN
  // is there.
  EXPECT_FALSE(CopyNew(bbs.Files(), bbs.drive / "FROM.BIN", bbs.drive / "ONE.BIN"));
  EXPECT_EQ(bbs.drive.Read("ONE.BIN"), std::string(3000, 'x'));
}

// A sysop's local session, all in memory: a download that does not fit is
// aborted and leaves no part behind, and the uploads go on.
TEST(Uploads, ALocalSessionOnAFullDisk) {
  Bbs bbs;
  bbs.drive.Write("SBBS/KESTRIX.DIR", "C:\\FILES\\GAMES\r\n");
  std::string pth;
  // The list gives bare file names; the folder they are found in comes from KESTRIX.DIR.
  for (const char* name : {"SMALL.ZIP", "BIG.ZIP"})
    pth += "U" + std::string(7, ' ') + Fixed(name, 80) + std::string(160, ' ');
  bbs.drive.Write("SBBS/KESTRIX.PTH", pth);
  bbs.drive.Write("FILES/GAMES/SMALL.ZIP", std::string(100, 's'));
  bbs.drive.Write("FILES/GAMES/BIG.ZIP", std::string(5000, 'b'));
  bbs.drive.Write("LOCAL/UP/new.txt", "local upload");
  bbs.drive.MakeDir("LOCAL/DOWN");
  const Environment env({{"DOS_DRIVE_C", bbs.drive.Str()},
                         {"FOSSIL_PORT0", "local"},
                         {"BIMODEM_UPLOAD_DIR", kUploads},
                         {"BIMODEM_LOCAL_DOWNLOAD_DIR", "C:\\LOCAL\\DOWN"},
                         {"BIMODEM_LOCAL_UPLOAD_DIR", "C:\\LOCAL\\UP"}});
  // The log's records, the small file and the upload fit; the big file not.
  bbs.Files().SetFreeBytes(2000);
  testing::internal::CaptureStdout();
  // An aborted file does not make the session fail: the result is still 0.
  EXPECT_EQ(RunBimodem({"/L", "1", "/S", "100000", "/I", "C:\\SBBS\\KESTRIX.ICL"}, env, bbs.Files()), 0);
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(bbs.drive.FilesBelow("LOCAL/DOWN"), (std::map<std::string, std::string>{{"SMALL.ZIP", std::string(100, 's')}}));
  EXPECT_EQ(bbs.Stored(), std::vector<std::string>{"NEW.TXT"});
  const std::string log = bbs.drive.Read("SBBS/KESTRIX.ICL");
  // An assertion that ends the test, because substr below would throw on a log that is too short.
  ASSERT_EQ(log.size(), 3u * 256);
  const struct {
    const char* path;
    char result;
  } expected[] = {
      {"C:\\FILES\\GAMES\\SMALL.ZIP", TransferLogRecord::kCompleted},
      {"C:\\FILES\\GAMES\\BIG.ZIP", TransferLogRecord::kAborted},
      {"C:\\FILES\\UPLOADS\\NEW.TXT", TransferLogRecord::kCompleted},
  };
  // Records stand in the order of the transfers, the two downloads before the upload.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string record = log.substr(i * 256, 256);
    // The path starts at byte 9 of the record and the result is the one character at byte 88. Only
    // the length of the expected path is compared, so what follows it in the field is not checked.
    EXPECT_EQ(record.substr(9, std::string(expected[i].path).size()), expected[i].path);
    EXPECT_EQ(record[88], expected[i].result) << expected[i].path;
  }
}

}  // namespace
}  // namespace kx::bimodem
