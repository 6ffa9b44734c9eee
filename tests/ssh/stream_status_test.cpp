/*
 * Feeds line counts, stderr chunks and end reasons into StreamStatus and checks what it reports
 * back. Stderr arrives in arbitrary pieces, is joined into lines at each line feed, shortened to
 * kStderrLineBytes and kept as a bounded tail, while a separate total still counts the lines that
 * dropped out. Finishing the stream turns leftover stderr text into a last line and fixes the end
 * reason.
 */
#include "ssh/stream_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::ssh {
namespace {

TEST(StreamStatus, StderrIsCutIntoBoundedLinesKeepingTheLast) {
  StreamStatus st;
  st.addStderr("tail: cannot open 'a'");
  EXPECT_TRUE(st.stderrTail().empty());  // its line feed has not come yet
  st.addStderr(" for reading\r\nsec");
  st.addStderr("ond\n" + std::string(1000, 'x') + "\n");
  EXPECT_EQ(st.stderrTail(), (std::vector<std::string>{"tail: cannot open 'a' for reading", "second",
                                                       std::string(StreamStatus::kStderrLineBytes, 'x')}));
  for (int i = 0; i < 30; ++i) st.addStderr("line " + std::to_string(i) + "\n");
  const StreamSnapshot snap = st.snapshot();
  EXPECT_EQ(snap.stderrTotal, 33u);
  ASSERT_EQ(snap.stderrTail.size(), StreamStatus::kStderrKeep);
  EXPECT_EQ(snap.stderrTail.front(), "line 10");
  EXPECT_EQ(snap.stderrTail.back(), "line 29");
}

// The limit counts bytes, so a two-byte character starting at byte max - 1 would end one past it;
// it is dropped whole and the kept line is one byte short of the limit.
TEST(StreamStatus, TheCutNeverSplitsACharacter) {
  const size_t max = StreamStatus::kStderrLineBytes;
  struct Case {
    const char* name;
    std::string line;
    std::string kept;
  } cases[] = {
      {"ascii", std::string(max + 5, 'a'), std::string(max, 'a')},
      {"two-byte character across the cut", std::string(max - 1, 'a') + "\u00e9z", std::string(max - 1, 'a')},
      {"three-byte character across the cut", std::string(max - 2, 'a') + "\u20acz",
       std::string(max - 2, 'a')},
      {"character that ends at the cut", std::string(max - 2, 'a') + "\u00e9z",
       std::string(max - 2, 'a') + "\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamStatus st;
    st.addStderr(c.line + "\n");
    EXPECT_EQ(st.stderrTail(), std::vector<std::string>{c.kept});
  }
}

TEST(StreamStatus, TheFirstEndStaysAndFlushesAnUnfinishedStderrLine) {
  StreamStatus st;
  st.addLines(2, 10);
  st.addSkipped(1, 0);
  st.addLines(1, 2000);  // the line after the skipped one carries its bytes
  st.addStderr("no line feed");
  st.finish(StreamEnd{StreamEndReason::kExited, Error("Process exited with status 1"), 1, {}});
  // A second end must change nothing: the exit status and message checked below come from the
  // first call.
  st.finish(StreamEnd{StreamEndReason::kLinkLost, Error("connection lost"), {}, {}});
  const StreamSnapshot snap = st.snapshot();
  EXPECT_EQ(snap.lines, 3u);
  EXPECT_EQ(snap.skippedLines, 1u);
  EXPECT_EQ(snap.consumedBytes, 2010u);
  EXPECT_EQ(snap.stderrTail, std::vector<std::string>{"no line feed"});
  ASSERT_TRUE(snap.end);
  EXPECT_EQ(snap.end->reason, StreamEndReason::kExited);
  EXPECT_EQ(snap.end->exitStatus, 1);
  EXPECT_EQ(snap.end->why.what(), "Process exited with status 1");
}

}  // namespace
}  // namespace brenvik::ssh
