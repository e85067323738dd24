// Agenda m@.v and evoke m`:0 and m`:3: choosing among the verbs of a gerund.
// An atom index (Boolean, integer or whole float) is read directly.
#include <cmath>

#include "verb/core/assemble.h"
#include "verb/ops/ops.h"
#include "verb/reduce/insert.h"

namespace rarare::verb {

namespace {

// The position in a gerund of n verbs that index names.
Result<size_t> gerund_index(size_t n, int64_t index, Span span) {
  // Signed, so that a negative index can count from the end: with 3 verbs, _1 becomes 2 and _3
  // becomes 0. _4 is left negative and fails, as does 3, and an empty gerund fails for any index.
  const int64_t m = int64_t(n);
  int64_t i = index;
  if (i < 0 && i >= -m) i += m;
  if (i < 0 || i >= m)
    return fail(ErrorKind::Domain, "agenda " + std::to_string(index) + " is out of range: the gerund has " +
                                       std::to_string(m) + " verbs",
                span);
  return size_t(i);
}

}  // namespace

Result<VerbPtr> pick_gerund(const std::vector<VerbPtr>& verbs, int64_t index, Span span) {
  RR_TRY(size_t i, gerund_index(verbs.size(), index, span));
  return verbs[i];
}

// The selector gets the same arguments the chosen verb will get. Its answer only picks the verb;
// applying that verb is left to the caller.
Result<VerbPtr> agenda_pick(const std::vector<VerbPtr>& verbs, const Verb& selector, const Array* x,
                            const Array& y, Ctx& ctx, Span span) {
  RR_TRY(Array s, x ? selector.dyad(*x, y, ctx, span) : selector.monad(y, ctx, span));
  RR_TRY(size_t i, agenda_choice(verbs, s, ctx, span));
  return verbs[i];
}

Result<size_t> agenda_choice(const std::vector<VerbPtr>& verbs, const Array& s, const Ctx& ctx, Span span) {
  if (s.rank() == 0 && !s.is_sparse()) {
    if (s.dtype() == DType::Bool) return gerund_index(verbs.size(), int64_t{s.data.as_span<uint8_t>()[0]}, span);
    if (s.dtype() == DType::I64) return gerund_index(verbs.size(), s.data.as_span<int64_t>()[0], span);
    // A whole float (a residue or a half of floats) is its own index.
    if (s.dtype() == DType::F64)
      if (const double d = s.data.as_span<double>()[0]; d == std::trunc(d) && std::fabs(d) < 0x1p53)
        return gerund_index(verbs.size(), int64_t(d), span);
  }
  // A list, or an atom not read above, such as a float near a whole number, is converted under the
  // configured tolerance. Only the first element is used, so an empty index has to be refused
  // here.
  auto ix = s.to_i64_vec_near(ctx.cfg.count_rule());
  if (!ix || ix->empty()) return fail(ErrorKind::Domain, "an agenda index must be an integer", span);
  return gerund_index(verbs.size(), (*ix)[0], span);
}

Result<Array> evoke(const std::vector<VerbPtr>& verbs, int64_t mode, const Array* x, const Array& y, Ctx& ctx,
                    Span span) {
  const size_t n = verbs.size();
  if (n == 0) return fail(ErrorKind::Domain, "an evoked gerund is empty", span);
  if (mode == 0) {
    std::vector<Array> results;
    for (const VerbPtr& v : verbs) {
      RR_TRY(Array r, x ? v->dyad(*x, y, ctx, span) : v->monad(y, ctx, span));
      results.push_back(std::move(r));
    }
    Dim k = n;
    return assemble(std::span<const Dim>(&k, 1), std::move(results), span);
  }
  // Any mode other than 0 is handled as the insert from here on.
  if (x) return fail(ErrorKind::Domain, "m`:3 has no dyadic meaning", span);
  if (y.rank() == 0) return y;
  // With no items there is nothing to combine, so inserting the first verb alone decides the
  // answer.
  if (y.shape[0] == 0) return Verb::make(Verb::Reduce{verbs[0]})->monad(y, ctx, span);
  std::vector<Array> items = y.to_row_major().cells(1);
  Array acc = items.back();
  // Works from the last item back, cycling through the verbs by item position. Four items and two
  // verbs give y0 v0 (y1 v1 (y2 v0 y3)). A single item never enters the loop and is returned as it
  // is.
  for (size_t i = items.size() - 1; i-- > 0;) {
    if (ctx.interrupted()) return fail(ir::interrupt_error());
    RR_TRY(acc, verbs[i % n]->dyad(items[i], acc, ctx, span));
  }
  return acc;
}

}  // namespace rarare::verb
