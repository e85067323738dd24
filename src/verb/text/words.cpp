// Word formation (;: y) and the sequential machine (x ;: y).
#include "verb/text/words.h"

#include <string>
#include <vector>

#include "array/limits.h"
#include "par/interrupt.h"

namespace rarare::verb {

namespace {

// Cuts a character list into boxed words by lexical rules, and runs a state machine that cuts its
// argument by a transition table passed in. The word former is one left-to-right scan in which the
// first character of a word picks the branch that finds its end. For the machine, read_machine
// turns the boxed description into checked values, sequential_machine steps over the argument
// while gathering flat lists of words and trace rows, and sequential_result shapes one of them
// into the form asked for. Arguments are first made dense and row-major, so positions found in a
// scan index the elements directly.
Array char_list(std::span<const char32_t> cs, size_t from, size_t to) {
  Vec<char32_t> v(cs.begin() + static_cast<std::ptrdiff_t>(from), cs.begin() + static_cast<std::ptrdiff_t>(to));
  return Array::from_chars(std::move(v));
}

bool letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

// Each branch leaves k just past its word, so the box is cs[start .. k - 1]. A newline is not
// skipped like a space or tab: it reaches the last branch and starts a word. For example, a=: 3 4
// gives the three words a, =: and 3 4.
Result<Array> words(const Array& y0, Span span) {
  const Array y = y0.densified().to_row_major();
  // Tested before the type, so an empty numeric argument gives an empty list of boxes and not a
  // domain error.
  if (y.count() == 0) return Array::make(Shape::list(0), Data::empty(DType::Box));
  if (y.dtype() != DType::Char) return fail(ErrorKind::Domain, "words reads a character list", span);
  const auto cs = y.elems<char32_t>();
  for (char32_t c : cs)
    if (c > 255)
      return fail(ErrorKind::Domain, "words reads bytes, and " + std::to_string(uint32_t(c)) + " is no byte", span);
  const size_t n = cs.size();
  Vec<Array> out;
  size_t k = 0;
  while (k < n) {
    const char32_t c = cs[k];
    if (c == U' ' || c == U'\t') {
      ++k;
      continue;
    }
    // out.size() grows by one per word, so this polls once in 4096 words; blanks do not count.
    if (out.size() % 4096 == 4095) par::check_interrupt();
    const size_t start = k;
    if (c == U'\'') {
      ++k;
      for (;;) {
        while (k < n && cs[k] != U'\'') ++k;
        if (k >= n) return fail(ErrorKind::Parse, "a word list ends inside a string", span);
        // A doubled quote is a quote inside the string, so both are stepped over and the search
        // goes on: 'it''s' is one word, outer quotes included.
        if (k + 1 < n && cs[k + 1] == U'\'') {
          k += 2;
          continue;
        }
        ++k;
        break;
      }
    } else if (letter(c)) {
      while (k < n && (letter(cs[k]) || digit(cs[k]) || cs[k] == U'_')) ++k;
      // A name takes at most one trailing dot or colon, unlike the symbols below, which take a
      // whole run: i.: splits into i. and a lone colon.
      if (k < n && (cs[k] == U'.' || cs[k] == U':')) ++k;
      // The length test keeps longer names that merely begin with NB out. The comment word runs up
      // to the newline but leaves it for the next round.
      if (k - start == 3 && cs[start] == U'N' && cs[start + 1] == U'B' && cs[start + 2] == U'.')
        while (k < n && cs[k] != U'\n') ++k;
    } else if (digit(c) || c == U'_') {
      for (;;) {
        while (k < n && (digit(cs[k]) || letter(cs[k]) || cs[k] == U'.' || cs[k] == U'_')) ++k;
        // Looks past spaces without moving k, so trailing spaces stay out of the word. Only when
        // another number follows does k jump there: 3 _4 + 5 yields 3 _4, then +, then 5. A tab
        // ends the list.
        size_t b = k;
        while (b < n && cs[b] == U' ') ++b;
        if (b > k && b < n && (digit(cs[b]) || cs[b] == U'_')) {
          k = b;
          continue;
        }
        break;
      }
    } else {
      ++k;
      while (k < n && (cs[k] == U'.' || cs[k] == U':')) ++k;
    }
    out.push_back(char_list(cs, start, k));
  }
  return Array::from_vec<Array>(std::move(out));
}

// An empty text gives an empty vector, not none, because words succeeds on it.
std::optional<std::vector<std::string>> words_of(std::string_view text) {
  auto r = words(Array::from_str(text), Span{});
  if (!r) return std::nullopt;
  std::vector<std::string> out;
  for (const Array& box : r->elems<Array>()) {
    std::string s;
    for (char32_t c : box.elems<char32_t>()) {
      if (c > 255) return std::nullopt;
      s += static_cast<char>(c);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// ---- the sequential machine

namespace {

// The checked description. Row r and column c of the p by q table hold a pair: next state, then
// output code.
struct Machine {
  int64_t f = 0;
  std::vector<int64_t> s;  // p x q x 2
  int64_t p = 0, q = 0;
  std::optional<std::vector<int64_t>> map;
  // Starting position, word start, state and end class. A j of -1 means no word is open; a
  // negative d means no extra step is taken at the end of the argument.
  int64_t i = 0, j = -1, r = 0, d = -1;
};

std::optional<std::vector<int64_t>> whole(const Array& a) {
  auto v = a.densified().to_row_major().to_i64_vec();
  if (!v) return std::nullopt;
  return std::vector<int64_t>(v->begin(), v->end());
}

// Checks what can be known before the run. The state r, the end class d and the table's contents
// are left to the run, which tests them as each step uses them.
Result<Machine> read_machine(const Array& x0, const Array& y, Span span) {
  const Array x = x0.densified().to_row_major();
  if (x.dtype() != DType::Box) return fail(ErrorKind::Domain, "a sequential machine is a boxed description", span);
  const size_t boxes = x.count();
  if (x.rank() >= 2 || boxes < 2 || boxes > 4)
    return fail(ErrorKind::Domain, "a sequential machine is 2 to 4 boxes: f ; s ; m ; ijrd", span);
  const auto b = x.elems<Array>();
  Machine m;
  auto f = whole(b[0]);
  if (!f) return fail(ErrorKind::Domain, "a sequential machine's result form is whole numbers", span);
  if (f->empty()) return fail(ErrorKind::Domain, "a sequential machine needs a result form", span);
  m.f = (*f)[0];
  if (m.f < 0 || m.f > 5) return fail(ErrorKind::Domain, std::to_string(m.f) + " is not a result form of 0 to 5", span);
  const Array& s = b[1];
  if (s.rank() != 3 || s.shape[2] != 2)
    return fail(ErrorKind::Rank, "a sequential machine's transition table is shaped p q 2", span);
  auto sv = whole(s);
  if (!sv) return fail(ErrorKind::Domain, "a transition table is whole numbers", span);
  m.s = std::move(*sv);
  m.p = static_cast<int64_t>(s.shape[0]);
  m.q = static_cast<int64_t>(s.shape[1]);
  // An empty fourth box keeps the defaults, just as an empty third box below means no map.
  if (boxes == 4 && b[3].count() > 0) {
    auto v = whole(b[3]);
    if (!v) return fail(ErrorKind::Domain, "a sequential machine's starting values is whole numbers", span);
    if (v->size() != 4) return fail(ErrorKind::Length, "a sequential machine starts from four values: i j r d", span);
    m.i = (*v)[0];
    m.j = (*v)[1];
    m.r = (*v)[2];
    m.d = (*v)[3];
  }
  if (boxes >= 3 && b[2].count() > 0) {
    auto v = whole(b[2]);
    if (!v) return fail(ErrorKind::Domain, "a sequential machine's map is whole numbers", span);
    if (y.dtype() != DType::Char)
      return fail(ErrorKind::Domain, "a sequential machine's map reads characters, and this argument is numeric", span);
    if (v->size() != 256)
      return fail(ErrorKind::Length, "a sequential machine's map has 256 entries, not " + std::to_string(v->size()),
                  span);
    m.map = std::move(*v);
  } else if (y.count() > 0 && (y.dtype() == DType::Char || !whole(y))) {
    // Without a map the atoms themselves are the classes, so they must be whole numbers.
    // sequential_machine relies on this when it dereferences whole(y).
    return fail(ErrorKind::Domain, "a sequential machine over characters needs a map", span);
  }
  // The run reads positions i .. n - 1 and words from j: both must lie in y.
  const auto n = static_cast<int64_t>(y.count());
  // i may equal n, which starts the run at its end step. Keeping j <= i makes the word length i -
  // j non-negative.
  if (m.i < 0 || m.i > n || m.j < -1 || m.j > m.i)
    return fail(ErrorKind::Domain,
                "a sequential machine starts at position " + std::to_string(m.i) + " with word start " +
                    std::to_string(m.j) + "; it needs 0 <= i <= " + std::to_string(n) + " and -1 <= j <= i",
                span);
  return m;
}

Array i64_table(Vec<int64_t> v, size_t cols) {
  const size_t rows = v.size() / cols;
  return Array::from_vec<int64_t>(std::move(v), Shape{rows, cols});
}

}  // namespace

Result<Array> sequential_machine(const Array& x, const Array& y0, Span span) {
  const Array y = y0.densified().to_row_major();
  RR_TRY(Machine m, read_machine(x, y, span));
  const auto n = static_cast<int64_t>(y.count());
  std::vector<int64_t> classes;
  if (!m.map && n > 0) classes = *whole(y);
  const auto chars = m.map ? y.elems<char32_t>() : std::span<const char32_t>();

  Vec<int64_t> words, trace;  // start, length, cell; i, j, r, c, next, code
  int64_t i = m.i, j = m.j, r = m.r;
  // A word covers j up to but not including i: with j = 2 and i = 5 it is start 2, length 3.
  auto emit = [&](int64_t cell) -> Result<void> {
    if (j < 0) return fail(ErrorKind::Domain, "a sequential machine ended a word before one had begun", span);
    words.insert(words.end(), {j, i - j, cell});
    return {};
  };
  for (;;) {
    int64_t c;
    const bool last = i >= n;
    if (last) {
      // With no end class, a word still open is closed here under column 0 of the current state,
      // and no trace row is added. With one, a last step runs at i = n, and an open word is
      // emitted only if that step's code says so.
      if (m.d < 0) {
        if (j >= 0) RR_CHECK(emit(r * m.q));
        break;
      }
      c = m.d;
    } else if (m.map) {
      const auto code = static_cast<int64_t>(chars[static_cast<size_t>(i)]);
      if (code >= 256)
        return fail(ErrorKind::Domain, std::to_string(code) + " is outside a map of 256 entries", span);
      c = (*m.map)[static_cast<size_t>(code)];
    } else {
      c = classes[static_cast<size_t>(i)];
    }
    // Guards the table index below against bad classes from the map, the argument or d, and
    // against bad states from the start values or the table.
    if (c < 0 || c >= m.q || r < 0 || r >= m.p)
      return fail(ErrorKind::Domain,
                  "state " + std::to_string(r) + " and class " + std::to_string(c) + " are outside a " +
                      std::to_string(m.p) + " by " + std::to_string(m.q) + " table",
                  span);
    // Two entries per cell: with q = 4, state 1 and class 2 make cell 6, so the next state is at
    // 12 and the code at 13.
    const size_t at = static_cast<size_t>((r * m.q + c) * 2);
    const int64_t next = m.s[at], code = m.s[at + 1];
    // Recorded before the code acts, so j is the word start as the step found it, and a stopping
    // step is traced too.
    trace.insert(trace.end(), {i, j, r, c, next, code});
    const int64_t cell = r * m.q + c;
    r = next;
    bool stop = false;
    switch (code) {
      case 0: break;
      case 1: j = i; break;
      case 2:
        // Emitting must come before j moves, and cell was computed before r changed, so the word
        // carries the cell that ended it.
        RR_CHECK(emit(cell));
        j = i;
        break;
      case 3:
        RR_CHECK(emit(cell));
        j = -1;
        break;
      case 4:
      case 5: return fail(Error::not_yet("a sequential machine's vector output (codes 4 and 5)", span));
      case 6: stop = true; break;
      default: return fail(ErrorKind::Domain, std::to_string(code) + " is not a sequential machine output code", span);
    }
    if (stop || last) break;
    ++i;
  }
  return sequential_result(m.f, std::move(words), std::move(trace), y);
}

// Start and length index y's data directly, so y must be the row-major array the machine ran over.
// With words 0 3 5 4 2 7, form 2 gives rows 0 3 and 4 2, form 3 gives 5 7, and form 4 gives both
// triples.
Array sequential_result(int64_t f, Vec<int64_t> words, Vec<int64_t> trace, const Array& y) {
  const size_t count = words.size() / 3;
  switch (f) {
    case 0: {
      Vec<Array> out;
      for (size_t w = 0; w < count; ++w) {
        const size_t start = static_cast<size_t>(words[3 * w]), len = static_cast<size_t>(words[3 * w + 1]);
        out.push_back(Array::make(Shape::list(len), y.data.slice(start, start + len)));
      }
      return Array::from_vec<Array>(std::move(out));
    }
    case 1: {
      // Starting from y's type keeps that type even when there are no words.
      Data out = Data::empty(y.dtype());
      for (size_t w = 0; w < count; ++w) {
        const size_t start = static_cast<size_t>(words[3 * w]), len = static_cast<size_t>(words[3 * w + 1]);
        out.extend_from(y.data.slice(start, start + len));
      }
      const size_t total = out.len();
      return Array::make(Shape::list(total), std::move(out));
    }
    case 2: {
      Vec<int64_t> v;
      for (size_t w = 0; w < count; ++w) v.insert(v.end(), {words[3 * w], words[3 * w + 1]});
      return i64_table(std::move(v), 2);
    }
    case 3: {
      Vec<int64_t> v;
      for (size_t w = 0; w < count; ++w) v.push_back(words[3 * w + 2]);
      return Array::from_i64(std::move(v));
    }
    case 4: return i64_table(std::move(words), 3);
    default: return i64_table(std::move(trace), 6);
  }
}

}  // namespace rarare::verb
