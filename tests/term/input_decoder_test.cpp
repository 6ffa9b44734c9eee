/*
 * Feeds raw terminal bytes to an InputDecoder and checks the key and mouse events that come out. A
 * table lists the reads of each case in order, so sequences and characters split between reads are
 * covered, and flush() plays the timeout that settles an unfinished one. Two further tests follow
 * pending() while a sequence grows, and compare random streams cut at random places with the same
 * bytes fed at once. Event lists are compared as text made by describe().
 */
#include "term/input_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brenvik::term {
namespace {

InputEvent k(std::string name) { return KeyMsg{std::move(name)}; }
InputEvent mouse(int x, int y, MouseButton b, MouseAction a) { return MouseMsg{x, y, b, a}; }

// Turns events into one string, so that lists compare with a plain == and a mismatch prints
// readably: the keys "up" and "q" give "[up][q]". Whatever is not a key is taken for a mouse
// event, and std::get throws on anything else, so a third kind of event needs a branch here.
std::string describe(const std::vector<InputEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (const auto* key = std::get_if<KeyMsg>(&e)) {
      out += "[" + key->key + "]";
    } else {
      const auto& m = std::get<MouseMsg>(e);
      out += "[mouse " + std::to_string(m.x) + "," + std::to_string(m.y) + " b" +
             std::to_string(static_cast<int>(m.button)) + " a" + std::to_string(static_cast<int>(m.action)) +
             "]";
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> reads;  // fed one after another
  bool flush;                      // the ESC timeout passes after the reads
  std::vector<InputEvent> want;
};

TEST(InputDecoder, DecodesByteSequences) {
  using B = MouseButton;
  using A = MouseAction;
  // Some literals below are split in two, as "\x1b" "1", because a hex escape takes in every hex
  // digit after it: "\x1b1" would be one escape, too big for a char.
  const Case cases[] = {
      {"text keys", {"q1Q é"}, false, {k("q"), k("1"), k("Q"), k(" "), k("é")}},
      {"wide and four-byte runes", {"日🙂"}, false, {k("日"), k("🙂")}},
      {"ctrl keys",
       {"\x01\x03\x1a\r\t\x7f\x08"},
       false,
       {k("ctrl+a"), k("ctrl+c"), k("ctrl+z"), k("enter"), k("tab"), k("backspace"), k("backspace")}},
      {"alt keys",
       {"\x1b"
        "1",
        "\x1bq\x1b\x03\x1b\r"},
       false,
       {k("alt+1"), k("alt+q"), k("alt+ctrl+c"), k("alt+enter")}},
      {"lone esc waits for more", {"\x1b"}, false, {}},
      {"lone esc after its timeout", {"\x1b"}, true, {k("esc")}},
      {"two escs after the timeout", {"\x1b\x1b"}, true, {k("alt+esc")}},
      {"arrows csi and ss3",
       {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD"},
       false,
       {k("up"), k("down"), k("right"), k("left"), k("up"), k("left")}},
      {"named keys",
       {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[5~\x1b[6~\x1b[2~\x1b[3~"},
       false,
       {k("home"), k("end"), k("home"), k("end"), k("pgup"), k("pgdown"), k("insert"), k("delete")}},
      {"function keys",
       {"\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~"},
       false,
       {k("f1"), k("f4"), k("f5"), k("f10"), k("f12")}},
      {"modified keys",
       {"\x1b[1;2A\x1b[1;5C\x1b[1;3D\x1b[3;5~\x1b[Z\x1b\x1b[A"},
       false,
       {k("shift+up"), k("ctrl+right"), k("alt+left"), k("ctrl+delete"), k("shift+tab"), k("alt+up")}},
      {"sgr wheel up and down",
       {"\x1b[<64;10;5M\x1b[<65;3;7M"},
       false,
       {mouse(10, 5, B::kWheelUp, A::kPress), mouse(3, 7, B::kWheelDown, A::kPress)}},
      {"sgr buttons, motion, release",
       {"\x1b[<0;1;2M\x1b[<1;1;2M\x1b[<2;1;2M\x1b[<32;4;4M\x1b[<0;4;4m"},
       false,
       {mouse(1, 2, B::kLeft, A::kPress), mouse(1, 2, B::kMiddle, A::kPress),
        mouse(1, 2, B::kRight, A::kPress), mouse(4, 4, B::kLeft, A::kMotion),
        mouse(4, 4, B::kLeft, A::kRelease)}},
      {"split csi", {"\x1b[", "A"}, false, {k("up")}},
      {"split sgr mouse",
       {"a\x1b[<65;1", "2;30Mb"},
       false,
       {k("a"), mouse(12, 30, B::kWheelDown, A::kPress), k("b")}},
      {"split utf-8", {"\xc3", "\xa9"}, false, {k("é")}},
      {"unknown sequences swallowed",
       {"a\x1b[?1;2c\x1b[200~\x1b[I\x1b[99~\x1b[1;2;3A\x1bOxb"},
       false,
       {k("a"), k("b")}},
      {"broken csi drops only itself", {"\x1b[12\x03q"}, false, {k("ctrl+c"), k("q")}},
      {"x10 mouse report swallowed", {"\x1b[M !!q"}, false, {k("q")}},
      {"invalid utf-8 dropped", {"\xff\xc3q"}, false, {k("q")}},
      {"overlong forms, surrogates and beyond U+10FFFF dropped",
       {"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80q"},
       false,
       {k("q")}},
      {"split surrogate dropped", {"\xed", "\xa0\x80q"}, false, {k("q")}},
      {"split four-byte rune", {"\xf0\x9f", "\x99", "\x82"}, false, {k("🙂")}},
      {"unfinished rune dropped at timeout", {"\xe2\x9c"}, true, {}},
      {"unfinished csi dropped at timeout", {"\x1b[1;"}, true, {}},
  };
  for (const auto& c : cases) {
    // A new decoder for each case, since some end with bytes still waiting, and these would run
    // into the next case's input.
    InputDecoder decoder;
    std::vector<InputEvent> got;
    for (const auto& read : c.reads) {
      auto events = decoder.feed(read);
      got.insert(got.end(), events.begin(), events.end());
    }
    if (c.flush) {
      auto events = decoder.flush();
      got.insert(got.end(), events.begin(), events.end());
    }
    EXPECT_EQ(describe(got), describe(c.want)) << c.name;
    // An empty buffer is required only after a flush: the lone ESC without one is meant to go on
    // waiting.
    if (!c.flush) continue;
    EXPECT_FALSE(decoder.pending()) << c.name;
  }
}

TEST(InputDecoder, PendingUntilSequenceCompletes) {
  InputDecoder decoder;
  // Parameters without a final byte: no event yet, and pending() tells the caller that something
  // waits. The "A" fed below completes it as ctrl+up.
  EXPECT_TRUE(decoder.feed("\x1b[1;5").empty());
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(describe(decoder.feed("A")), describe({k("ctrl+up")}));
  EXPECT_FALSE(decoder.pending());
  // An overlong sequence is not buffered without end, and swallowed whole.
  EXPECT_TRUE(decoder.feed("\x1b[" + std::string(200, '1')).empty());
  // 202 bytes in, nothing counts as pending, yet the decoder must still know it is inside the
  // sequence: the 100 semicolons that follow give no keys either, and only "~" ends it, so "q" is
  // the first key out.
  EXPECT_FALSE(decoder.pending());
  EXPECT_TRUE(decoder.feed(std::string(100, ';')).empty());
  EXPECT_EQ(describe(decoder.feed("~q")), describe({k("q")}));
}

// Random streams of real sequences and stray bytes decode the same however
// the reads split them, and never leave more than a sequence pending.
TEST(InputDecoder, SplitsAnywhereGiveTheSameEvents) {
  // Complete sequences are mixed with cut ones such as "\x1b[12" and "\xc3", so that the next
  // piece may land inside an unfinished one.
  const std::vector<std::string> pieces = {
      "q",           "é",         "日",     "\x03",           "\r",           "\x7f",  "\x1b[A",
      "\x1b[1;5C",   "\x1b[15~",  "\x1bOP", "\x1b[<64;10;5M", "\x1b[<0;1;1m", "\x1bx", "\x1b\x1b[B",
      "\x1b[?1;2c",  "\x1b[M !!", "\xff",   "\xc3",           "\x1b[12",      "\x1b[", "\xed\xa0\x80",
      "\xe0\x80\xaf"};
  // The fixed seed gives the same streams in each run, so a failing round can be repeated.
  std::mt19937 rng(20261220);
  for (int round = 0; round < 500; ++round) {
    std::string stream;
    const int count = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < count; ++i) stream += pieces[rng() % pieces.size()];
    stream += "z";  // ends on a plain key so nothing waits for the timeout

    InputDecoder whole;
    // The decoder supplies its own expected value here: this shows that splitting changes nothing,
    // while the table above shows that the events are right.
    const std::string want = describe(whole.feed(stream));
    InputDecoder split;
    std::vector<InputEvent> got;
    for (size_t pos = 0; pos < stream.size();) {
      // Reads of 1 to 4 bytes, capped by what is left. The five bytes of "\x1b[15~" therefore
      // always arrive in more than one read.
      const size_t n = std::min<size_t>(1 + rng() % 4, stream.size() - pos);
      auto events = split.feed(std::string_view(stream).substr(pos, n));
      got.insert(got.end(), events.begin(), events.end());
      pos += n;
    }
    ASSERT_EQ(describe(got), want) << "round " << round;
    EXPECT_FALSE(split.pending());
  }
}

}  // namespace
}  // namespace brenvik::term
