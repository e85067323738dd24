// Display of nested arrays: J boxes drawn with rules, APL nesting with blanks.
//
// The nested display tries, in order: APL arrays of simple scalars (one line
// for a vector, a simple-looking table otherwise); APL nested vectors in
// their line layout; everything else (all of J) in the framed grid.
//
// Nesting depth comes from the data, so the items are walked with an explicit
// stack rather than by recursion: each nested array is a node waiting for the
// blocks of its items (or, for an APL vector, of their cores), and becomes a
// block itself once they are all made. Blocks pass between levels as lines;
// only simple arrays are laid out as text.
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "array/limits.h"
#include "array/nodes.h"
#include "fmt/display.h"
#include "par/interrupt.h"

namespace rarare::fmt {

namespace {

// An item with its rank-0 box levels removed.
struct Core {
  const Array* core;
  size_t levels;
};

bool is_scalar_box(const Array& a) {
  return a.rank() == 0 && a.dtype() == DType::Box && !a.is_sparse() && a.data.len() >= 1;
}

Core unwrap(const Array& item) {
  const Array* a = &item;
  size_t levels = 0;
  while (is_scalar_box(*a)) {
    a = &a->elems<Array>()[0];
    ++levels;
  }
  return {a, levels};
}

// The cores of items, remembered along long chains of scalar boxes: a
// display asks for the core of every level of a chain, and walking each one
// to the end again would take the square of the chain's length.
class Cores {
 public:
  Core of(const Array& item) {
    const Array* a = &item;
    size_t levels = 0;
    for (; levels < kStride; ++levels) {
      if (!is_scalar_box(*a)) return {a, levels};
      a = &a->elems<Array>()[0];
    }
    // From here every level lies in a box's shared storage, which the array
    // displayed keeps alive, so its address names it.
    path_.clear();
    const Array* core = a;
    size_t below = 0;  // the levels from a to the core
    for (;;) {
      if (auto it = known_.find(a); it != known_.end()) {
        core = it->second.core;
        below = it->second.levels;
        break;
      }
      if (!is_scalar_box(*a)) {
        core = a;
        break;
      }
      path_.push_back(a);
      a = &a->elems<Array>()[0];
    }
    // Every kStride-th level is kept, so no later walk goes further than that.
    const size_t n = path_.size();
    for (size_t k = 0; k < n; k += kStride) known_.emplace(path_[k], Core{core, n - k + below});
    return {core, levels + n + below};
  }

 private:
  static constexpr size_t kStride = 16;
  std::unordered_map<const Array*, Core> known_;
  std::vector<const Array*> path_;
};

// Polls for Ctrl-C every so many steps of a walk.
void poll(size_t& steps) {
  if (++steps % 4096 == 0) par::check_interrupt();
}

bool is_simple_core(const Array& c) {
  return c.rank() == 0 && c.dtype() != DType::Box && !c.is_sparse() && c.data.len() >= 1;
}

bool is_control(char32_t c) { return c == 0x00 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D; }

// Appends line y of a block (nothing past its end) padded with blanks to the
// display width w.
void pad_to(std::string& line, const Block& b, size_t y, size_t w) {
  size_t pw = 0;
  if (y < b.lines.size()) {
    line += b.lines[y];
    pw = b.widths[y];
  }
  if (w > pw) line.append(w - pw, ' ');
}

std::string join_lines(const std::vector<std::string>& lines) {
  size_t n = 0;
  for (const auto& l : lines) n += l.size() + 1;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The block of a laid-out text.
Block text_block(std::string_view text, const PrintOptions& o) {
  Block b;
  if (text.empty()) {
    b.lines.emplace_back();
    b.widths.push_back(0);
    return b;
  }
  for (std::string_view l : split_lines(text)) {
    b.lines.emplace_back(l);
    b.widths.push_back(width(l, o));
    b.width = std::max(b.width, b.widths.back());
  }
  return b;
}

// The block of a layout given as lines (with their widths) whose "\n"-join
// is its text: the same block as text_block of that text.
Block lines_block(Block b, const PrintOptions& o) {
  for (const auto& l : b.lines)
    if (l.find('\n') != std::string::npos || (!l.empty() && l.back() == '\r'))
      return text_block(join_lines(b.lines), o);
  if (b.lines.size() > 1 && b.lines.back().empty()) {
    b.lines.pop_back();
    b.widths.pop_back();
  }
  if (b.lines.empty()) {
    b.lines.emplace_back();
    b.widths.push_back(0);
  }
  b.width = *std::max_element(b.widths.begin(), b.widths.end());
  return b;
}

// The lines of the framed grid; a plane without lines counts as one empty line.
Block framed_lines(const Array& a, const std::vector<Block>& blocks, const PrintOptions& o) {
  const size_t rank = a.rank();
  const size_t c = rank >= 1 ? a.shape[rank - 1] : 1;
  const size_t r = rank >= 2 ? a.shape[rank - 2] : 1;
  const bool apl = o.apl_boxes;

  std::vector<size_t> colw(c, 0), rowh(r, 0);
  for (size_t p = 0; p < blocks.size(); ++p) {
    colw[p % c] = std::max(colw[p % c], blocks[p].width);
    const size_t i = (p / c) % r;
    rowh[i] = std::max(rowh[i], blocks[p].lines.size());
  }
  std::string rule;
  if (!apl) {
    rule = "+";
    for (size_t w : colw) {
      rule.append(w, '-');
      rule += '+';
    }
  }

  // Every rule and content line has the same width.
  size_t line_w = 1 + c;
  for (size_t w : colw) line_w += w;

  const size_t planes = blocks.size() / (r * c);
  const std::span<const Dim> lead(a.shape.data(), rank >= 2 ? rank - 2 : 0);
  Block out;
  auto push = [&](std::string line, size_t w) {
    out.lines.push_back(std::move(line));
    out.widths.push_back(w);
  };
  for (size_t pl = 0; pl < planes; ++pl) {
    if (pl)
      for (size_t k = plane_break(lead, pl) - 1; k > 0; --k) push(std::string(), 0);
    const size_t first = out.lines.size();
    for (size_t i = 0; i < r; ++i) {
      if (!apl) push(rule, line_w);
      for (size_t y = 0; y < rowh[i]; ++y) {
        std::string line;
        line.reserve(line_w + 8);
        line += apl ? ' ' : '|';
        for (size_t j = 0; j < c; ++j) {
          if (apl && j) line += ' ';
          pad_to(line, blocks[(pl * r + i) * c + j], y, colw[j]);
          if (!apl) line += '|';
        }
        if (apl) line += ' ';
        push(std::move(line), line_w);
      }
    }
    if (!apl) push(rule, line_w);
    if (out.lines.size() == first) push(std::string(), 0);
  }
  return out;
}

// The lines of an APL nested vector from the blocks of its items' cores.
Block vector_lines(const std::vector<Core>& cores, const std::vector<Block>& blocks) {
  size_t height = 0;
  for (const Block& b : blocks) height = std::max(height, b.lines.size());
  // Blanks between neighbours: none between two character scalars, else one
  // more than the larger of their ranks (a character array's less one).
  auto w = [](const Array& c) -> size_t {
    if (c.rank() == 0) return 0;
    return c.rank() - (c.dtype() == DType::Char ? 1 : 0);
  };
  const size_t left = std::max<size_t>(cores.front().levels, 1);
  const size_t right = std::max<size_t>(cores.back().levels, 1);
  std::vector<std::string> lines(height, std::string(left, ' '));
  size_t line_w = left + right;
  for (size_t k = 0; k < cores.size(); ++k) {
    if (k) {
      const Array& pa = *cores[k - 1].core;
      const Array& pb = *cores[k].core;
      const bool two_chars = pa.rank() == 0 && pb.rank() == 0 && pa.dtype() == DType::Char &&
                             pb.dtype() == DType::Char;
      const size_t gap = two_chars ? 0 : std::max(w(pa), w(pb)) + 1;
      for (auto& l : lines) l.append(gap, ' ');
      line_w += gap;
    }
    const Block& b = blocks[k];
    for (size_t y = 0; y < height; ++y) pad_to(lines[y], b, y, b.width);
    line_w += b.width;
  }
  for (auto& l : lines) l.append(right, ' ');
  Block out;
  out.widths.assign(height, line_w);
  out.lines = std::move(lines);
  if (out.lines.empty()) {
    out.lines.emplace_back();
    out.widths.push_back(0);
  }
  return out;
}

// A nested array waiting for the blocks of its parts.
struct Node {
  Array held;                     // the row-major array the parts point into
  const Array* source = nullptr;  // the array as its parent holds it
  bool vector = false;  // APL vector line (parts are cores) or framed grid (parts are items)
  std::vector<Core> parts;
  std::vector<Block> blocks;
};
using NodePtr = std::unique_ptr<Node>;

// How a row-major box array is laid out: simple scalars in one layout, an APL
// vector line of its items' cores, or the framed grid of its items.
enum class Kind : uint8_t { Simple, Vector, Grid };

Kind parts_of(const Array& x, const PrintOptions& o, Cores& cores, std::vector<Core>& parts) {
  const std::span<const Array> items = x.elems<Array>();
  parts.clear();
  parts.reserve(items.size());
  bool simple = true;
  for (const Array& it : items) {
    const Core c = cores.of(it);
    simple = simple && is_simple_core(*c.core);
    parts.push_back(c);
  }
  if (o.apl_boxes && simple) return Kind::Simple;
  if (o.apl_boxes && x.rank() == 1) return Kind::Vector;
  for (size_t i = 0; i < items.size(); ++i) parts[i] = Core{&items[i], 0};
  return Kind::Grid;
}

// Whether a part is laid out from parts of its own.
bool is_nested(const Array& a) { return a.dtype() == DType::Box && !a.is_sparse() && a.count() > 0; }

// The blocks of nested parts met more than once (boxes share their
// contents), each built once and kept until its last use.
class SharedBlocks {
 public:
  // Counts the uses of every nested part below the root's parts.
  SharedBlocks(const std::vector<Core>& root_parts, const PrintOptions& o, Cores& cores) : slots_(16) {
    std::deque<Array> held;  // row-major forms whose items are still to count
    std::vector<const Array*> todo;
    auto count = [&](const std::vector<Core>& parts) {
      for (const Core& c : parts) {
        if (!is_nested(*c.core)) continue;
        Slot& s = slot(nodes::key_of(*c.core));
        if (s.uses == UINT32_MAX) continue;
        if (s.uses++ == 0) todo.push_back(c.core);
        shared_ = shared_ || s.uses == 2;
      }
    };
    count(root_parts);
    std::vector<Core> parts;
    size_t steps = 0;
    while (!todo.empty()) {
      poll(steps);
      const Array* a = todo.back();
      todo.pop_back();
      if (a->layout == Layout::ColMajor) {
        held.push_back(a->to_row_major());
        a = &held.back();
      }
      if (parts_of(*a, o, cores, parts) != Kind::Simple) count(parts);
    }
    if (!shared_) slots_.clear();
  }

  // The kept block of a, if any: a copy, or the block itself at its last use.
  std::optional<Block> take(const Array& a) {
    if (!shared_ || !is_nested(a)) return std::nullopt;
    Slot& s = slot(nodes::key_of(a), false);
    if (s.kept < 0) return std::nullopt;
    Block& b = kept_[static_cast<size_t>(s.kept)];
    if (s.left == UINT32_MAX - 1 || --s.left > 0) return b;
    s.kept = -1;
    return std::move(b);
  }

  // Keeps a's block when a is met again.
  void keep(const Array& a, const Block& b) {
    if (!shared_ || !is_nested(a)) return;
    Slot& s = slot(nodes::key_of(a), false);
    if (s.uses < 2 || s.left != 0) return;
    s.left = s.uses - 1;
    s.kept = static_cast<int64_t>(kept_.size());
    kept_.push_back(b);
  }

 private:
  // An open-addressed table: no allocation a key.
  struct Slot {
    nodes::Key key;
    uint32_t uses = 0;  // 0: a free slot (saturates: a part met that often is kept to the end)
    uint32_t left = 0;  // the uses still to take the kept block
    int64_t kept = -1;
  };

  // The slot of k: found, or (when `add` is set) a free one for it.
  Slot& slot(const nodes::Key& k, bool add = true) {
    if (add && 2 * (filled_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    uint64_t h = nodes::KeyHash{}(k);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.uses != 0 && s.key == k) return s;
      if (s.uses == 0) {
        if (add) {
          s.key = k;
          ++filled_;
        }
        return s;
      }
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    filled_ = 0;
    for (Slot& s : old)
      if (s.uses != 0) slot(s.key) = std::move(s);
  }

  std::vector<Slot> slots_;
  size_t filled_ = 0;
  bool shared_ = false;  // some part is met twice
  std::vector<Block> kept_;
};

// The simple-scalar layout of a nested array as text, or the node to finish.
std::variant<std::string, NodePtr> nested_start(Array a, const PrintOptions& o, Cores& cores) {
  if (a.layout == Layout::ColMajor) a = a.to_row_major();
  auto node = std::make_unique<Node>();
  node->held = std::move(a);
  const Array& x = node->held;
  const Kind kind = parts_of(x, o, cores, node->parts);
  if (kind == Kind::Simple) {
    std::vector<std::string> texts;
    texts.reserve(node->parts.size());
    for (const Core& c : node->parts) texts.push_back(format_atom(c.core->data, 0, o));
    if (x.rank() == 1) return mixed_vector_line(x, texts);
    return laid_out(x.shape, std::move(texts), LayoutMode::Right, o);
  }
  node->vector = kind == Kind::Vector;
  return node;
}

// The block of a, or the node that will make it.
std::variant<Block, NodePtr> block_start(const Array& a, const PrintOptions& o, Cores& cores) {
  const size_t rank = a.rank();
  if (a.count() == 0) {
    Block b;
    b.width = rank >= 1 ? a.shape[rank - 1] : 0;
    size_t n = 0;
    if (rank == 1) {
      n = 1;
    } else if (rank == 2) {
      n = a.shape[0];
    } else if (rank >= 3) {
      const Dim rows = a.shape[rank - 2];
      Dim planes = 1;
      for (size_t k = 0; k + 2 < rank; ++k) planes *= a.shape[k];
      const std::span<const Dim> lead(a.shape.data(), rank - 2);
      if (rows != 0 && planes != 0) {
        n = rows;
        for (Dim l = 1; l < planes; ++l) n += rows + plane_break(lead, l) - 1;
      }
    }
    b.lines.assign(n, std::string(b.width, ' '));
    b.widths.assign(n, b.width);
    return b;
  }
  if (a.dtype() == DType::Char) {
    const auto cs = a.elems<char32_t>();
    if (std::any_of(cs.begin(), cs.end(), is_control)) {
      Vec<char32_t> copy(cs.begin(), cs.end());
      for (char32_t& ch : copy)
        if (is_control(ch)) ch = U' ';
      Array blanked = a;
      blanked.data = Data::from_vec<char32_t>(std::move(copy));
      return text_block(format_raw(blanked, o), o);
    }
  }
  if (a.dtype() != DType::Box || a.is_sparse()) return text_block(format_raw(a, o), o);
  auto started = nested_start(a, o, cores);
  if (auto* text = std::get_if<std::string>(&started)) return text_block(*text, o);
  return std::move(std::get<NodePtr>(started));
}

// Finishes a node: every part's block, level by level on an explicit stack;
// a part met again takes the block kept from its first build.
Block finish(NodePtr root, const PrintOptions& o, Cores& cores) {
  SharedBlocks shared(root->parts, o, cores);
  std::vector<NodePtr> stack;
  stack.push_back(std::move(root));
  size_t steps = 0;
  for (;;) {
    poll(steps);
    Node& top = *stack.back();
    if (top.blocks.size() < top.parts.size()) {
      const Array& part = *top.parts[top.blocks.size()].core;
      if (auto kept = shared.take(part)) {
        top.blocks.push_back(std::move(*kept));
        continue;
      }
      auto next = block_start(part, o, cores);
      if (auto* b = std::get_if<Block>(&next)) {
        shared.keep(part, *b);
        top.blocks.push_back(std::move(*b));
      } else {
        std::get<NodePtr>(next)->source = &part;
        stack.push_back(std::move(std::get<NodePtr>(next)));
      }
      continue;
    }
    Block lines = top.vector ? vector_lines(top.parts, top.blocks) : framed_lines(top.held, top.blocks, o);
    const Array* source = top.source;
    stack.pop_back();
    if (stack.empty()) return lines;
    Block b = lines_block(std::move(lines), o);
    if (source) shared.keep(*source, b);
    stack.back()->blocks.push_back(std::move(b));
  }
}

// ---- lower bounds on the size of a nested display and on the text built to
// make it, found without building either

using limits::u128;

// Width and height of a block; each saturates well past the ceiling.
struct Extent {
  u128 width = 0, height = 0;
};

// A block's extent, and the characters of every block laid out to make it
// (each distinct nested array's block is built once from its items' blocks).
struct Measured {
  Extent e;
  u128 work = 0;
};

constexpr u128 kSaturated = u128{1} << 40;
u128 sat(u128 v) { return std::min(v, kSaturated); }
u128 area(const Extent& e) { return sat(e.width * e.height); }

// Nesting depth comes from the data, so the walk keeps its own stack.
class Measure {
 public:
  explicit Measure(const PrintOptions& o) : o_(o) {}

  Measured of(const Array& root) {
    std::vector<Frame> stack;
    std::optional<Measured> done = enter(root, stack);
    size_t steps = 0;
    while (!stack.empty()) {
      poll(steps);
      if (done) {
        add(stack.back(), *done);
        done.reset();
      }
      Frame& f = stack.back();
      if (f.next < f.items.size()) {
        const Array& it = f.items[f.next++];
        done = enter(f.vector ? *cores_.of(it).core : it, stack);
        continue;
      }
      Measured m = close(f);
      memo_.emplace(std::move(f.key), m);
      stack.pop_back();
      done = m;
    }
    return *done;
  }

 private:
  // A nested array whose items are being measured.
  struct Frame {
    nodes::Key key;
    std::span<const Array> items;
    bool vector = false;  // APL vector line, else the framed grid
    size_t next = 0;
    u128 c = 1, r = 1;
    std::vector<u128> colw, rowh;
    Measured m;
  };

  // The measure of a, or none with a's frame pushed.
  std::optional<Measured> enter(const Array& a, std::vector<Frame>& stack) {
    const size_t rank = a.rank();
    const u128 c = rank >= 1 ? a.shape[rank - 1] : 1;
    u128 rows = 1;
    for (size_t k = 0; k + 1 < rank; ++k) rows = sat(rows * a.shape[k]);
    // An empty last axis still shows a line for every row of the frame.
    if (a.count() == 0) return Measured{{rank >= 1 ? c : 0, c == 0 ? rows : 0}, 0};
    // A simple array: at least one character an atom, a blank between columns.
    if (a.dtype() != DType::Box || a.is_sparse()) {
      const Extent e{a.dtype() == DType::Char ? 0 : 2 * c - 1, rows};
      return Measured{e, area(e)};
    }
    // Past the walk's budget every block counts as empty, which stays a lower bound.
    if (visited_ > 10'000'000) return Measured{};
    const std::span<const Array> items = a.elems<Array>();
    nodes::Key key = nodes::key_of(a);
    // A shared array's block is built once: its work counts at its first meeting.
    if (auto it = memo_.find(key); it != memo_.end()) return Measured{it->second.e, 0};
    visited_ += items.size();
    // Only APL's boxes ask (unwrapping walks every scalar box below).
    bool simple = o_.apl_boxes;
    for (size_t k = 0; simple && k < items.size(); ++k) simple = is_simple_core(*cores_.of(items[k]).core);
    if (simple) {
      const Extent e{c, rows};
      Measured m{e, area(e)};
      memo_.emplace(std::move(key), m);
      return m;
    }
    Frame f;
    f.key = std::move(key);
    f.items = items;
    f.vector = o_.apl_boxes && rank == 1;
    f.c = c;
    if (!f.vector) {
      f.r = rank >= 2 ? a.shape[rank - 2] : 1;
      f.colw.assign(static_cast<size_t>(c), 0);
      f.rowh.assign(static_cast<size_t>(f.r), 0);
    }
    stack.push_back(std::move(f));
    return std::nullopt;
  }

  // The measure of the item just entered joins its array's frame.
  static void add(Frame& f, const Measured& b) {
    f.m.work = sat(f.m.work + b.work);
    if (f.vector) {
      f.m.e.width = sat(f.m.e.width + b.e.width);
      f.m.e.height = std::max(f.m.e.height, b.e.height);
      return;
    }
    const size_t p = f.next - 1, cols = f.colw.size(), r = f.rowh.size();
    f.colw[p % cols] = std::max(f.colw[p % cols], b.e.width);
    f.rowh[(p / cols) % r] = std::max(f.rowh[(p / cols) % r], b.e.height);
  }

  Measured close(const Frame& f) const {
    Measured m = f.m;
    if (f.vector) {
      m.e.width = sat(m.e.width + 2);  // at least a blank at each end
    } else {
      m.e.width = 1 + f.c;
      for (u128 w : f.colw) m.e.width = sat(m.e.width + w);
      u128 plane = o_.apl_boxes ? 0 : f.r + 1;
      for (u128 h : f.rowh) plane = sat(plane + h);
      m.e.height = sat(plane * (f.items.size() / (f.r * f.c)));
    }
    m.work = sat(m.work + area(m.e));
    return m;
  }

  const PrintOptions& o_;
  Cores cores_;
  std::unordered_map<nodes::Key, Measured, nodes::KeyHash> memo_;
  size_t visited_ = 0;
};

}  // namespace

std::string nested_display(const Array& a, const PrintOptions& o) {
  if (a.count() == 0) return {};
  Cores cores;
  auto started = nested_start(a, o, cores);
  if (auto* text = std::get_if<std::string>(&started)) return std::move(*text);
  return join_lines(finish(std::move(std::get<NodePtr>(started)), o, cores).lines);
}

DisplaySize least_display_size(const Array& a, const PrintOptions& o) {
  if (a.dtype() != DType::Box || a.is_sparse() || a.count() == 0) return {};
  const Array row_major = a.layout == Layout::ColMajor ? a.to_row_major() : a;
  const Measured m = Measure(o).of(row_major);
  return {m.e.width * m.e.height, m.work};
}

std::string mixed_vector_line(const Array& v, std::span<const std::string> texts) {
  const std::span<const Array> items = v.elems<Array>();
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) {
      const bool chars = unwrap(items[i - 1]).core->dtype() == DType::Char &&
                         unwrap(items[i]).core->dtype() == DType::Char;
      if (!chars) out += ' ';
    }
    out += texts[i];
  }
  return out;
}

std::string nested_vector_line(const Array& v, const PrintOptions& o) {
  if (v.count() == 0) return {};
  auto node = std::make_unique<Node>();
  node->held = v.layout == Layout::ColMajor ? v.to_row_major() : v;
  node->vector = true;
  Cores cores;
  for (const Array& it : node->held.elems<Array>()) node->parts.push_back(cores.of(it));
  return join_lines(finish(std::move(node), o, cores).lines);
}

Block block(const Array& a, const PrintOptions& o) {
  Cores cores;
  auto started = block_start(a, o, cores);
  if (auto* b = std::get_if<Block>(&started)) return std::move(*b);
  return lines_block(finish(std::move(std::get<NodePtr>(started)), o, cores), o);
}

}  // namespace rarare::fmt
