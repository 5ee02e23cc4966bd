#include "gnss/RinexEpochOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gnss::RinexEpochOrder;
using Kind = RinexEpochOrder::Kind;

struct Epoch {
  int sec;           // seconds after the stream's start
  uint64_t content;  // what the epoch holds, as its hash
};

// epochs from..to (seconds, both included) of one content
std::vector<Epoch> Span(int from, int to, uint64_t content) {
  std::vector<Epoch> v;
  for (int s = from; s <= to; ++s) v.push_back({s, content + uint64_t(s)});
  return v;
}

std::vector<Epoch> operator+(std::vector<Epoch> a, const std::vector<Epoch>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

char Letter(Kind k) {
  switch (k) {
    case Kind::Next: return 'n';
    case Kind::Repeat: return 'r';
    case Kind::Jump: return 'J';
    case Kind::Late: return 'l';
  }
  return '?';
}

}  // namespace

// What a stream's epochs do to one file: a file never holds an epoch time
// twice and never goes back in time. An epoch within the span its file holds
// is late (left out, counted); only one before the file's first epoch is time
// going back and starts the next file of the name. A late frame or a stream
// played again from a while back with other content started a second file
// holding times the first held already.
TEST(RinexEpochOrder, LateEpochsStayOutAndOnlyTimeBeforeTheFileStartsAnother) {
  struct Row {
    const char* what;
    std::vector<Epoch> epochs;
    std::string kinds;  // n next, r repeat, J time went back, l late
    int lastGen;
    int64_t jumps, repeats, late;
    std::string text;  // a part of Text (empty: Text is empty)
  };
  const Row rows[] = {
      {"in order", Span(0, 5, 100), "nnnnnn", 0, 0, 0, 0, ""},
      {"one frame of an earlier epoch come late", Span(0, 5, 100) + std::vector<Epoch>{{2, 7}} + Span(6, 7, 100),
       "nnnnnnlnn", 0, 0, 0, 1,
       "1 epochs left out, late: the files of their name hold their time already or epochs on both sides of it: "
       "\"f\" 1"},
      {"late at the file's first epoch", Span(0, 3, 100) + std::vector<Epoch>{{0, 7}}, "nnnnl", 0, 0, 0, 1,
       "1 epochs left out, late"},
      {"more of the last epoch's time", Span(0, 3, 100) + std::vector<Epoch>{{3, 7}}, "nnnnl", 0, 0, 0, 1,
       "1 epochs left out, late"},
      {"played again from the middle, other content", Span(0, 5, 100) + Span(3, 8, 900), "nnnnnnlllnnn", 0, 0, 0, 3,
       "3 epochs left out, late"},
      {"played again from the middle, the same content", Span(0, 5, 100) + Span(3, 8, 100), "nnnnnnrrrnnn", 0, 0, 3, 0,
       "3 repeated epochs left out"},
      {"halves the wrong way round", Span(4, 7, 100) + Span(0, 3, 100), "nnnnJnnn", 1, 1, 0, 0,
       "went back in time at 1 place(s)"},
      // the new file takes the times before the first file's, not those it holds
      {"played again from before the file's first epoch", Span(4, 7, 100) + Span(2, 8, 900), "nnnnJnlllln", 1, 1, 0,
       4, "each started a new file; 4 epochs left out, late"},
      // after time went back the span is the new file's too: an epoch
      // between its epochs is late, one after its last goes on in it
      {"late in the file begun where time went back",
       Span(4, 7, 100) + Span(0, 2, 100) + std::vector<Epoch>{{1, 7}, {3, 7}, {6, 7}, {9, 7}}, "nnnnJnnlnln", 1, 1, 0,
       2, "2 epochs left out, late"},
      // the spans of the earlier files, joined where they meet
      {"time going back twice", Span(6, 8, 100) + Span(3, 4, 100) + std::vector<Epoch>{{9, 7}} + Span(0, 10, 900),
       "nnnJnnJnnllllllln", 2, 2, 0, 7, "went back in time at 2 place(s)"},
  };
  const utils::Time t0 = utils::Time::Unix(1750000000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RinexEpochOrder order;
    std::string kinds;
    int gen = -1;
    for (const Epoch& e : row.epochs) {
      const RinexEpochOrder::Step s = order.Take("f", t0.Add(utils::kSecond * e.sec), e.content);
      kinds += Letter(s.kind);
      gen = s.gen;
    }
    EXPECT_EQ(kinds, row.kinds);
    EXPECT_EQ(gen, row.lastGen);
    EXPECT_EQ(order.Jumps(), row.jumps);
    EXPECT_EQ(order.Repeats(), row.repeats);
    EXPECT_EQ(order.Late(), row.late);
    if (row.text.empty())
      EXPECT_EQ(order.Text(), "");
    else
      EXPECT_NE(order.Text().find(row.text), std::string::npos) << order.Text();
  }
}

// Each name keeps its own span: an epoch late for one file is in order for
// another name's.
TEST(RinexEpochOrder, SpansAreByName) {
  RinexEpochOrder order;
  const utils::Time t0 = utils::Time::Unix(1750000000);
  for (int s = 0; s < 5; ++s) EXPECT_EQ(order.Take("a", t0.Add(utils::kSecond * s), 1).kind, Kind::Next);
  EXPECT_EQ(order.Take("b", t0.Add(utils::kSecond * 2), 2).kind, Kind::Next);
  EXPECT_EQ(order.Take("a", t0.Add(utils::kSecond * 2), 2).kind, Kind::Late);
  EXPECT_EQ(order.Take("b", t0.Add(utils::kSecond * 3), 3).kind, Kind::Next);
  EXPECT_EQ(order.Take("b", t0.Add(utils::kSecond * 1), 3).kind, Kind::Jump);
  EXPECT_NE(order.Text().find("\"a\" 1"), std::string::npos) << order.Text();
}
