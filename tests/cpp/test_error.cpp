// Errors: rendering against a source, builders, debug form; the element ceiling.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "array/error.h"
#include "array/limits.h"

namespace rarare {
namespace {

// One row of the rendering table. The test builds a Domain error with the message "bad" from span
// and notes, renders it against source, and compares the whole text with want.
struct RenderCase {
  const char* what;
  std::string_view source;
  // Byte offsets, end exclusive. In the two-line row, Span{12, 14} covers "-3": the second line
  // starts at byte 7, so the caret follows 5 columns plus the 2-space indent.
  std::optional<Span> span;
  std::vector<std::string> notes;
  std::string_view want;
};

// Offsets count bytes but carets count characters. With two 2-byte characters in front, a start at
// byte 4 is column 2, and a 6-byte span over two 3-byte characters gets two carets. An end that is
// too far is clamped to the line, and at least one caret is drawn. A start past the source or
// inside a character loses the excerpt but keeps the header and the notes.
const RenderCase kRenderCases[] = {
    {"no span, no notes", "1+2", std::nullopt, {}, "domain error: bad"},
    {"no span, two notes in order", "1+2", std::nullopt, {"first", "second"},
     "domain error: bad\nnote: first\nnote: second"},
    {"second line of two", "abcdef\nx =: -3 + y", Span{12, 14}, {"n"},
     "domain error: bad\n  x =: -3 + y\n       ^^\nnote: n"},
    {"empty span", "abcdef", Span{3, 3}, {}, "domain error: bad\n  abcdef\n     ^"},
    {"end before start", "abcdef", Span{3, 1}, {}, "domain error: bad\n  abcdef\n     ^"},
    {"span over lines cut at the first line", "ab\ncd\nef", Span{1, 7}, {},
     "domain error: bad\n  ab\n   ^"},
    {"end past the source", "abc", Span{1, 99}, {}, "domain error: bad\n  abc\n   ^^"},
    {"start at the very end", "ab", Span{2, 2}, {}, "domain error: bad\n  ab\n    ^"},
    {"start at the end after a newline", "ab\n", Span{3, 3}, {}, "domain error: bad\n  \n  ^"},
    {"start on a newline", "ab\ncd", Span{2, 4}, {}, "domain error: bad\n  ab\n    ^"},
    {"carriage return stays in the line", "ab\r\ncd", Span{0, 1}, {}, "domain error: bad\n  ab\r\n  ^"},
    {"two-byte characters before the span count once", "\xC3\xA9\xC3\xA9+1", Span{4, 5}, {},
     "domain error: bad\n  \xC3\xA9\xC3\xA9+1\n    ^"},
    {"width counts characters", "a\xE2\x8D\xB3\xE2\x8D\xB3" "b", Span{1, 7}, {},
     "domain error: bad\n  a\xE2\x8D\xB3\xE2\x8D\xB3" "b\n   ^^"},
    {"end inside a character gives one caret", "a\xC3\xA9xyz", Span{0, 2}, {},
     "domain error: bad\n  a\xC3\xA9xyz\n  ^"},
    {"a tab is one column", "\tx", Span{1, 2}, {}, "domain error: bad\n  \tx\n   ^"},
    {"start past the end drops the source", "abc", Span{4, 5}, {"n"}, "domain error: bad\nnote: n"},
    {"start inside a character drops the source", "\xC3\xA9", Span{1, 2}, {}, "domain error: bad"},
    {"a note may hold line breaks", "x", std::nullopt, {"a\nb"}, "domain error: bad\nnote: a\nb"},
};

TEST(ErrorRender, Table) {
  for (const RenderCase& c : kRenderCases) {
    Error e(ErrorKind::Domain, "bad", c.span);
    for (const std::string& n : c.notes) e.add_note(n);
    // The comparison is exact, so a trailing newline after the last line or note would fail here.
    EXPECT_EQ(e.render(c.source), c.want) << c.what;
  }
}

TEST(ErrorRender, EmptyMessageAndEveryKindHeader) {
  // The colon and space stay even when the message is empty.
  EXPECT_EQ(Error(ErrorKind::Parse, "").render(""), "parse error: ");
  // The order must follow the values of ErrorKind, and there must be one entry for each of the
  // kErrorKinds values, because the loop below casts its index to the enum.
  const std::string_view words[] = {
      "parse error",       "rank error",          "length error",          "shape error",
      "domain error",      "type error",          "value error",           "NaN error",
      "not supported yet", "not in the language", "closed by the sandbox", "limit error",
      "uncaught throw",    "internal error"};
  for (int k = 0; k < kErrorKinds; ++k) EXPECT_EQ(kind_words(static_cast<ErrorKind>(k)), words[k]);
  // The name is the enumerator's spelling, unlike the words shown to a user: "Nan" here against
  // "NaN error" above.
  EXPECT_EQ(kind_name(ErrorKind::NotYet), "NotYet");
  EXPECT_EQ(kind_name(ErrorKind::Nan), "Nan");
}

TEST(ErrorBuild, NotYetAndNoteChain) {
  std::string feature = "the feature";
  // The factory adds " is not supported yet" to the feature text, so callers pass only the
  // subject. Chained notes keep their call order.
  Error e = Error::not_yet(std::move(feature), Span{0, 1}).note("one").note("two");
  EXPECT_EQ(e.kind, ErrorKind::NotYet);
  EXPECT_EQ(e.msg, "the feature is not supported yet");
  // The extra parentheses keep the preprocessor from splitting the braces at the comma into two
  // macro arguments.
  EXPECT_EQ(e.span, (Span{0, 1}));
  EXPECT_EQ(e.render("ab"),
            "not supported yet: the feature is not supported yet\n  ab\n  ^\nnote: one\nnote: two");
}

TEST(ErrorBuild, DebugForm) {
  // Quotes and the newline must come out escaped, so that the debug form stays on one line.
  Error e(ErrorKind::Domain, "say \"hi\"\n", Span{1, 2});
  e.add_note("n");
  EXPECT_EQ(e.debug(),
            "Error { kind: Domain, msg: \"say \\\"hi\\\"\\n\", span: Some(Span { start: 1, end: 2 }), "
            "notes: [\"n\"] }");
  EXPECT_EQ(Error(ErrorKind::Limit, "x").debug(), "Error { kind: Limit, msg: \"x\", span: None, notes: [] }");
}

// The operand has to be 128 bits wide before the shift, since shifting a 64-bit value by 64 is
// undefined.
constexpr limits::u128 kTwo64 = limits::u128{1} << 64;

TEST(Ceiling, Elements) {
  struct Case {
    std::vector<size_t> dims;
    size_t want;
  };
  // No dimensions give the empty product, 1. 65536 × 65536 is exactly the ceiling and is still
  // allowed. A zero gives 0 wherever it stands, even after 2^40 × 2^40, which no longer fits in 64
  // bits.
  const Case ok[] = {
      {{}, 1},
      {{7}, 7},
      {{65536, 65536}, 4294967296},
      {{size_t{1} << 40, size_t{1} << 40, 0}, 0},
      {{0, size_t(-1), size_t(-1)}, 0},
      {{4294967296, 1, 1}, 4294967296},
  };
  for (const Case& c : ok) {
    auto r = limits::elements(c.dims, Span{});
    ASSERT_TRUE(r.has_value()) << r.error().msg;
    EXPECT_EQ(*r, c.want);
  }
}

TEST(Ceiling, ElementsRefusesWithRunningProduct) {
  struct Case {
    std::vector<size_t> dims;
    // The running product at the first dimension that passes the ceiling, not the full product:
    // 100000 × 100000 × 3 reports 10000000000. Empty marks a row that must succeed with 0
    // elements.
    std::string count;
    std::string shape;
  };
  const Case bad[] = {
      {{65536, 65537}, "4295032832", "65536 65537"},
      {{100000, 100000, 3}, "10000000000", "100000 100000 3"},
      {{4294967297}, "4294967297", "4294967297"},
      {{size_t{1} << 63, size_t{1} << 63, 5}, "9223372036854775808", "9223372036854775808 9223372036854775808 5"},
      {{65536, 65536, 2, 0}, "", ""},  // a zero anywhere wins
  };
  for (const Case& c : bad) {
    auto r = limits::elements(c.dims, Span{3, 5});
    if (c.count.empty()) {
      // The fallback 99 makes a refusal show up as a mismatch instead of passing for 0.
      EXPECT_EQ(r.value_or(99), 0u);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    const Error& e = r.error();
    EXPECT_EQ(e.kind, ErrorKind::Limit);
    EXPECT_EQ(e.msg, "a result of " + c.count + " elements is past the 4294967296-element ceiling");
    EXPECT_EQ(e.span, (Span{3, 5}));
    ASSERT_EQ(e.notes.size(), 1u);
    EXPECT_EQ(e.notes[0], "the shape asked for is " + c.shape);
  }
}

TEST(Ceiling, Count) {
  EXPECT_EQ(limits::count(4294967296, Span{}).value(), 4294967296u);
  EXPECT_EQ(limits::count(0, Span{}).value(), 0u);
  struct Case {
    limits::u128 n;
    const char* digits;
  };
  // The digits must print at full 128-bit width. Cut to 64 bits, 2^64 would become 0 and slip
  // under the ceiling.
  const Case bad[] = {
      {4294967297, "4294967297"},
      {kTwo64, "18446744073709551616"},
      {~limits::u128{0}, "340282366920938463463374607431768211455"},
  };
  for (const Case& c : bad) {
    auto r = limits::count(c.n, Span{1, 2});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().msg,
              std::string("a result of ") + c.digits + " elements is past the 4294967296-element ceiling");
    EXPECT_TRUE(r.error().notes.empty());
    EXPECT_EQ(r.error().span, (Span{1, 2}));
  }
}

TEST(Ceiling, TooManyRendered) {
  const std::vector<size_t> shape = {65536, 65537};
  // too_many only builds the error; comparing against the ceiling is left to its caller. Without a
  // shape it adds no note.
  EXPECT_EQ(limits::too_many(4295032832, shape, Span{2, 5}).render("x=:65536 65537$0"),
            "limit error: a result of 4295032832 elements is past the 4294967296-element ceiling\n"
            "  x=:65536 65537$0\n    ^^^\nnote: the shape asked for is 65536 65537");
  EXPECT_TRUE(limits::too_many(5000000000, std::nullopt, Span{}).notes.empty());
}

// A request that would take nearly all the memory the system has left is
// refused: the rest is a reserve for the kernel and other processes.
TEST(MemoryCheck, KeepsAReserve) {
  std::ifstream info("/proc/meminfo");
  std::string key;
  uint64_t kb = 0, avail = 0, swap = 0;
  while (info >> key >> kb) {
    if (key == "MemAvailable:") avail = kb << 10;
    if (key == "SwapFree:") swap = kb << 10;
    // Skips the unit and the line end, so that the next read starts at a key. Lines without a unit
    // work too.
    info.ignore(64, '\n');
  }
  // Guarantees that the subtraction below cannot wrap, and stops the test if the file could not be
  // read and avail is still 0.
  ASSERT_GT(avail, uint64_t{1} << 28);
  // 64 MiB less than memory and swap together, so the request would fit on paper and only the
  // reserve can refuse it.
  const uint64_t ask = avail + swap - (uint64_t{64} << 20);
  auto r = limits::check_memory(ask, 1, Span{0, 1});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  EXPECT_EQ(r.error().msg, "not enough memory for this operation");
  // A modest request must still pass, but that is checked only with more than 4 GiB available,
  // where the reserve cannot plausibly get in the way.
  if (avail > uint64_t{4} << 30) EXPECT_TRUE(limits::check_memory(uint64_t{100} << 20, 1, Span{0, 1}).has_value());
}

}  // namespace
}  // namespace rarare
