// Operators: power, obverses and under, folds with their stop, agenda and evoke, memo, levels and b.
// Calls the evaluation core, the reduce family and the J spelling table (obverses are J verbs).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// Counts of a power are at most this large in magnitude; converging modes
// apply their verb at most kConvergeLimit times.
inline constexpr uint64_t kPowerCountLimit = 1000000;
inline constexpr uint64_t kConvergeLimit = 1u << 20;
// The atoms that a converging power may make and compare in all its steps: a
// value that grows at every step costs more each time, so the step bound
// alone does not bound the time.
inline constexpr uint64_t kConvergeWork = uint64_t(1) << 32;

// ---- power (power.cpp)

// u^:n under a settled mode; x may be null.
Result<Array> power_n(const VerbPtr& u, const Power& mode, const Array* x, const Array& y, Ctx& ctx, Span span);
// u^:v: the mode comes from v's result.
Result<Array> power_v(const VerbPtr& u, const Verb& v, const Array* x, const Array& y, Ctx& ctx, Span span);
// APL f⍣g, monadic.
Result<Array> power_until(const Verb& f, const Verb& g, const Array& y, Ctx& ctx, Span span);
// The verb that undoes u (x&u when x is given), or the Language error.
Result<VerbPtr> inverse_of(const VerbPtr& u, const Array* x, Span span);
// The refusal of a count past kPowerCountLimit.
Error count_bound_error(Span span);

// ---- obverses (obverse.cpp, prim_obverse.cpp, bond_obverse.cpp)

// The obverse of a verb, or none.
std::optional<VerbPtr> obverse(const VerbPtr& v);
// The obverse, or the error: Language "the obverse of <name> is not
// defined", or Limit for a tree deeper than the nesting limit.
Result<VerbPtr> obverse_or_error(const VerbPtr& v, std::string_view name, Span span);
// "the obverse of <name> is not defined", kind Language.
Error no_obverse(std::string_view name, Span span);
// p when x is the obverse of q and w is p&:q (the two halves of an under).
const VerbPtr* under_parts(const VerbPtr& x, const VerbPtr& w);
VerbPtr atop(VerbPtr u, VerbPtr v);
std::optional<Array> negated(const Array& noun);
std::optional<Array> turned(const Array& noun);
// The J primitive of a spelling, for the trees the obverses build.
VerbPtr j_prim(std::string_view spelling);

std::optional<VerbPtr> prim_obverse(const VerbPtr& v, const Prim& p);
std::optional<VerbPtr> scan_obverse(const VerbPtr& u, bool suffix);
std::optional<VerbPtr> bond_obverse(const Array& noun, const VerbPtr& v, bool left);
// The factorial inverse of one float (by_smaller: the J reading of NaN).
double factorial_inverse(bool by_smaller, double y);
// The monadic code FactorialInverse.
Result<Array> factorial_inverse_monad(const Array& y, Ctx& ctx, Span span);

// Whether two verb trees are the same verb: kinds, codes, ranks and every
// noun compared exactly. Deep trees are walked with a stack of their own.
bool same_verb(const Verb& a, const Verb& b);

// ---- folds (fold.cpp)

Result<Array> fold_family(const Verb::Fold& f, const Array* x, const Array& y, Ctx& ctx, Span span);
Result<Array> fold_stop(const Verb::FoldStop& s, const Array* x, const Array& y, Ctx& ctx, Span span);

// ---- agenda and evoke (agenda.cpp)

Result<VerbPtr> agenda_pick(const std::vector<VerbPtr>& verbs, const Verb& selector, const Array* x,
                            const Array& y, Ctx& ctx, Span span);
// The position of the verb the selector's answer s picks.
Result<size_t> agenda_choice(const std::vector<VerbPtr>& verbs, const Array& s, const Ctx& ctx, Span span);
Result<VerbPtr> pick_gerund(const std::vector<VerbPtr>& verbs, int64_t index, Span span);
Result<Array> evoke(const std::vector<VerbPtr>& verbs, int64_t mode, const Array* x, const Array& y, Ctx& ctx,
                    Span span);

// ---- memo (memo.cpp)

// A new, empty memo table.
std::shared_ptr<MemoTable> new_memo_table();
// The number of results a table holds now.
size_t memo_entries(const MemoTable& t);
Result<Array> memoised(const Verb::Memo& m, const Array* x, const Array& y, Ctx& ctx, Span span);

// ---- levels (level.cpp)

// The boxing level of an array (0 for unboxed or empty boxed arrays).
uint64_t boxing_level(const Array& a);
Result<Array> boxing_level_monad(const Array& y);
Result<Array> at_level(const Verb::Level& l, const Array& y, Ctx& ctx, Span span);
Result<Array> at_level_dyad(const Verb::Level& l, const Array& x, const Array& y, Ctx& ctx, Span span);

// ---- verb characteristics (traits.cpp)

Result<Array> characteristics(const VerbPtr& u, const Array& y, Ctx& ctx, Span span);


}  // namespace rarare::verb
