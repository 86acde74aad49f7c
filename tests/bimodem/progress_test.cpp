/*
 * Checks that the text lrzsz prints while it runs becomes a plain list of events. Events feeds a
 * text to a fresh ProgressParser in pieces of a given size, calls Finish for what is left, and
 * returns what came out, in order. The tests run the captured sender and receiver output whole and
 * in small pieces, and the events must not depend on the cuts. Further cases hold the parser to
 * its rule that a file name, which the other side may choose, is never read as a message.
 */
#include "bimodem/progress.h"

#include <gtest/gtest.h>

namespace kx::bimodem {
namespace {

// Standard error of lrzsz 0.12.21 as captured, trimmed to a few updates.
const std::string kSenderText =
    "Sending: a.bin\n"
    "\rBytes Sent:   1024/ 300000   BPS:1448067  ETA 00:00  "
    "\rBytes Sent: 300000   BPS:58229959                        \n"
    "Sending: B.TXT\n"
    "\rBytes Sent:      0/      6   BPS:0        ETA 00:00  "
    "\rBytes Sent:      6   BPS:36578                           \n"
    "sz: cannot open send/missing: No such file or directory\n"
    "Sending: dup.txt\n"
    "sz: skipped: dup.txt\n"
    "\r\nTransfer incomplete\n";

// A carriage return alone also starts a new line here, as the program redraws its count in place.
// The notice about a skipped file has no line of its own: it follows the waiting message directly,
// so the parser has to find it in the middle of a line.
const std::string kReceiverText =
    "rz waiting to receive.\r                                 \rReceiving: a.bin\n"
    "\rBytes received:    1024/ 300000   BPS:12064514 ETA 00:00  "
    "\rBytes received:  300000/ 300000   BPS:69445951                \r\n"
    "\r                                                   \rReceiving: C:\\SBBS\\CONFIG.BBS\n"
    "\rBytes received:       5/      5   BPS:19915                 \r\n"
    "rz waiting to receive.file exists, skipped: dup.txt\n"
    "Skipped\n"
    "\r                                                   \rReceiving: /etc/evil\n"
    "\r\nrz:\tSecurity Violation\r\n"
    "rz: caught signal -1; exiting\n";

// rz -vvv, as bimodem runs it, receiving one file twice: its words on the
// headers come glued to the other lines.
const std::string kVerboseReceiverText =
    "rz 0.12.21rc\n\nmode:1\nrz waiting to receive.zshhdr: ZRINIT 23000000zgethdr: ZRQINIT 0zshhdr: ZRINIT "
    "23000000zgethdr: ZFILE 1000000zrdat32: 39 ZCRCWmode:3\nzmanag=0, Lzmanag=7\nzconv=1\n\r          \r"
    "Receiving: a.bin\nzshhdr: ZRPOS 0zgethdr: ZDATA 0zrdat32: 1024 ZCRCG\rBytes received:    1024/   3000   "
    "BPS:4613283 ETA 00:00  zrdat32: 1024 ZCRCGzrdat32: 952 ZCRCEzgethdr: ZEOF bb8rzfile: normal EOF\n\r"
    "Bytes received:    3000/   3000   BPS:10034220                \r\nzshhdr: ZRINIT 23000000zgethdr: ZFILE "
    "1000000zrdat32: 39 ZCRCWmode:3\nzmanag=0, Lzmanag=7\nzconv=1\nfile exists, skipped: a.bin\n"
    "Skippedzshhdr: ZSKIP 23000000zgethdr: ZFIN 0ackbibi:\nzshhdr: ZFIN 0ackbibi complete\nmode:0\n\r\n"
    "Transfer complete\n";

// The part of an event the tests compare. An event that tells no count has bytes 0, and a total of
// -1 means the size is not known.
struct Ev {
  ProgressKind kind;
  std::string name;
  long long bytes;
  long long total;
  bool operator==(const Ev&) const = default;
};

std::vector<Ev> Events(const std::string& text, std::size_t chunk) {
  ProgressParser parser;
  std::vector<ProgressEvent> all;
  // The last piece may be shorter, since substr stops at the end of the text. A chunk of 0 would
  // never advance.
  for (std::size_t at = 0; at < text.size(); at += chunk)
    for (auto& e : parser.Feed(std::string_view(text).substr(at, chunk))) all.push_back(e);
  // Finish must come after the last Feed: text without a line end may still be waiting in the
  // parser.
  for (auto& e : parser.Finish()) all.push_back(e);
  std::vector<Ev> out;
  for (const auto& e : all) out.push_back({e.kind, e.name, e.bytes, e.total});
  return out;
}

TEST(Progress, SenderFilesStartGrowAndEnd) {
  // A count with a slash and a total is progress; one without, such as the closing 300000, ends
  // the file. B.TXT shows both forms even at its 0 of 6 bytes. The file that could not be opened
  // and the incomplete transfer yield no event, and the skip carries no name because the start
  // before it already gave one.
  const std::vector<Ev> expected = {
      {ProgressKind::FileStart, "a.bin", 0, -1},   {ProgressKind::Bytes, "", 1024, 300000},
      {ProgressKind::FileEnd, "", 300000, -1},     {ProgressKind::FileStart, "B.TXT", 0, -1},
      {ProgressKind::Bytes, "", 0, 6},             {ProgressKind::FileEnd, "", 6, -1},
      {ProgressKind::FileStart, "dup.txt", 0, -1}, {ProgressKind::Skipped, "", 0, -1},
  };
  // Pieces of a pipe may cut a line anywhere.
  for (std::size_t chunk : {kSenderText.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Events(kSenderText, chunk), expected);
  }
}

TEST(Progress, ReceiverAnnouncesTheSizeOfEachFileAndNamesWhatItPassesOver) {
  // Unlike the sender, the receiver yields no FileEnd: its last count keeps the total, as in
  // 300000 of 300000. One duplicate gives two skips, first with its name and then without, from
  // the bare word on the next line. Paths come through as sent; the parser does not judge them.
  const std::vector<Ev> expected = {
      {ProgressKind::FileStart, "a.bin", 0, -1},
      {ProgressKind::Bytes, "", 1024, 300000},
      {ProgressKind::Bytes, "", 300000, 300000},
      {ProgressKind::FileStart, "C:\\SBBS\\CONFIG.BBS", 0, -1},
      {ProgressKind::Bytes, "", 5, 5},
      {ProgressKind::Skipped, "dup.txt", 0, -1},
      {ProgressKind::Skipped, "", 0, -1},
      {ProgressKind::FileStart, "/etc/evil", 0, -1},
      {ProgressKind::Refused, "", 0, -1},
  };
  for (std::size_t chunk : {kReceiverText.size(), std::size_t{1}, std::size_t{5}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Events(kReceiverText, chunk), expected);
  }
}

TEST(Progress, AVerboseReceiverTellsWhenItHasTheSendersEnd) {
  // The sender's ZFIN header gives Closing, well before the final line gives SessionEnd; the
  // receiver's own ZFIN afterwards adds no second Closing. Here the word Skipped runs straight
  // into header text, so it is not counted again and the duplicate gives a single event.
  const std::vector<Ev> expected = {
      {ProgressKind::FileStart, "a.bin", 0, -1},
      {ProgressKind::Bytes, "", 1024, 3000},
      {ProgressKind::Bytes, "", 3000, 3000},
      {ProgressKind::Skipped, "a.bin", 0, -1},
      {ProgressKind::Closing, "", 0, -1},
      {ProgressKind::SessionEnd, "", 0, -1},
  };
  for (std::size_t chunk : {kVerboseReceiverText.size(), std::size_t{1}, std::size_t{5}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Events(kVerboseReceiverText, chunk), expected);
  }
  // Not from a name the sender chose.
  EXPECT_EQ(Events("\rReceiving: zgethdr: ZFIN 0ackbibi:\n", 64),
            (std::vector<Ev>{{ProgressKind::FileStart, "zgethdr: ZFIN 0ackbibi:", 0, -1}}));
  EXPECT_EQ(Events("file exists, skipped: zgethdr: ZFIN 0ackbibi:\n", 64),
            (std::vector<Ev>{{ProgressKind::Skipped, "zgethdr: ZFIN 0ackbibi:", 0, -1}}));
}

TEST(Progress, AFileNameCannotPassForAnotherMarker) {
  // The first marker on the line wins and takes the rest as the name, so the second marker is just
  // part of it.
  EXPECT_EQ(Events("Receiving: xSending: y\n", 64),
            (std::vector<Ev>{{ProgressKind::FileStart, "xSending: y", 0, -1}}));
  EXPECT_EQ(Events("Sending: Bytes Sent: 5\n", 64),
            (std::vector<Ev>{{ProgressKind::FileStart, "Bytes Sent: 5", 0, -1}}));
  EXPECT_EQ(Events("Sending: Transfer complete\n", 64),
            (std::vector<Ev>{{ProgressKind::FileStart, "Transfer complete", 0, -1}}));
  // Only the whole line ends the session; "Transfer incomplete" does not.
  EXPECT_EQ(Events("\r\nTransfer complete\n", 64), (std::vector<Ev>{{ProgressKind::SessionEnd, "", 0, -1}}));
  // Here the phrase has text on both sides of it, so it gives no event at all.
  EXPECT_EQ(Events("sz: Transfer complete soon\n", 64), std::vector<Ev>{});
  // A last line without its end still counts.
  EXPECT_EQ(Events("Bytes received: 7/ 9", 64), (std::vector<Ev>{{ProgressKind::Bytes, "", 7, 9}}));
}

// rz -vvv on a full disk, as captured: the close error ends the last byte
// count's line; a file name that says the same is only a name.
TEST(Progress, AReceiverThatCannotWriteItsFileOutSaysWhy) {
  const std::string text =
      "\rReceiving: big.bin\nzshhdr: ZRPOS 0zgethdr: ZDATA 0zrdat32: 1024 ZCRCG"
      "\rBytes received: 1199104/1200000   BPS:71197716 ETA 00:00  zrdat32: 896 ZCRCEzgethdr: ZEOF 124f80"
      "rz: file close error: No space left on device\nrzfile: closeit returned <> 0\n"
      "rz waiting to receive.file exists, skipped: rz: file close error: x\n"
      "\rReceiving: rz: file close error: y\n";
  // The reason travels in the name field. The count of 1199104 yields no Bytes event, because the
  // error ending the same line takes its place. The last two rows have the error text behind a
  // skip or a start marker, where it stays part of the name.
  const std::vector<Ev> expected = {
      {ProgressKind::FileStart, "big.bin", 0, -1},
      {ProgressKind::WriteFailed, "No space left on device", 0, -1},
      {ProgressKind::Skipped, "rz: file close error: x", 0, -1},
      {ProgressKind::FileStart, "rz: file close error: y", 0, -1},
  };
  // Cut into single bytes, the count arrives long before the error that ends its line, and must
  // still not be reported on its own.
  for (std::size_t chunk : {text.size(), std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Events(text, chunk), expected);
  }
}

}  // namespace
}  // namespace kx::bimodem
