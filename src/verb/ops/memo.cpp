// Memo u M.: a bounded, locked table from argument keys to results; u runs with the lock released.
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "verb/core/keys.h"
#include "verb/ops/ops.h"

namespace rarare::verb {

namespace {

using Key = std::vector<uint64_t>;

struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint64_t w : k) h = (h ^ w) * 0x100000001B3ull + (h >> 29);
    return size_t(h);
  }
};

// Past either bound the table is emptied before the next insertion.
constexpr size_t kMaxEntries = 1 << 16;
constexpr size_t kMaxBytes = size_t(64) << 20;

size_t bytes_of(const Array& a0) {
  size_t n = 0;
  std::vector<Array> work{a0};
  while (!work.empty()) {
    Array a = std::move(work.back());
    work.pop_back();
    n += a.count() * 16 + 64;
    if (a.dtype() == DType::Box)
      for (const Array& b : a.densified().to_row_major().elems<Array>()) work.push_back(b);
  }
  return n;
}

uint64_t float_bits(double d) {
  if (d == 0) d = 0;
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Appends the key of one array; false when it holds extended or rational
// numbers anywhere. Boxes are walked with a stack of their own.
bool array_key(const Array& a0, Key& key) {
  std::vector<Array> work{a0};
  while (!work.empty()) {
    Array a = work.back().densified().to_row_major();
    work.pop_back();
    key.push_back(a.rank());
    for (Dim d : a.shape) key.push_back(d);
    key.push_back(uint64_t(a.dtype()));
    if (a.dtype() == DType::Ext || a.dtype() == DType::Rat) return false;
    if (a.dtype() == DType::Box) {
      auto els = a.elems<Array>();
      for (size_t i = els.size(); i-- > 0;) work.push_back(els[i]);
      continue;
    }
    if (a.dtype() == DType::Complex) {
      for (Complex z : a.elems<Complex>()) key.push_back(float_bits(z.re)), key.push_back(float_bits(z.im));
      continue;
    }
    for (size_t i = 0; i < a.count(); ++i) key.push_back(elem_key(a.data, i));
  }
  return true;
}

}  // namespace

struct MemoTable {
  std::mutex lock;
  std::unordered_map<Key, Array, KeyHash> entries;
  size_t bytes = 0;

  std::optional<Array> find(const Key& k) {
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(k);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void insert(Key k, const Array& r) {
    const size_t b = bytes_of(r) + k.size() * 8;
    if (b > kMaxBytes) return;
    std::lock_guard<std::mutex> g(lock);
    if (entries.size() >= kMaxEntries || bytes + b > kMaxBytes) {
      entries.clear();
      bytes = 0;
    }
    auto [it, fresh] = entries.insert_or_assign(std::move(k), r);
    if (fresh) bytes += b;
  }
  size_t size() {
    std::lock_guard<std::mutex> g(lock);
    return entries.size();
  }
};

std::shared_ptr<MemoTable> new_memo_table() { return std::make_shared<MemoTable>(); }

size_t memo_entries(const MemoTable& t) { return const_cast<MemoTable&>(t).size(); }

Result<Array> memoised(const Verb::Memo& m, const Array* x, const Array& y, Ctx& ctx, Span span) {
  auto direct = [&]() { return x ? m.u->dyad(*x, y, ctx, span) : m.u->monad(y, ctx, span); };
  // Every answer is remembered, also of a verb that reads names or has
  // effects: a remembered argument does not apply u again.
  if (!m.table) return direct();
  Key key{x ? 1u : 0u};
  if (x && !array_key(*x, key)) return direct();
  if (!array_key(y, key)) return direct();
  if (auto hit = m.table->find(key)) return std::move(*hit);
  RR_TRY(Array r, direct());
  m.table->insert(std::move(key), r);
  return r;
}

}  // namespace rarare::verb
