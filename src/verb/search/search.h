// The search family: nub, membership, index of, the set functions, find and interval index, hashed
// and windowed. Calls core, scalar, order, structure, array and par.
//
// Nub, nub sieve, self-classify, membership, index of, the set functions, pattern find and interval index.
//
// Every function takes dense arrays (the primitive tables densify and hand
// row-major arguments; others are converted here) and runs on the calling
// thread, but for the direct routes of long lists (try_char_index,
// try_find_short), which fill their results in parallel chunks. Results are row-major without an extra part. Where a result can
// pass the element ceiling (cells without atoms in a large frame, the
// self-classify table), the Limit error comes before any allocation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "array/array.h"
#include "array/error.h"
#include "array/tol.h"
#include "verb/core/keys.h"
#include "verb/order/order.h"

namespace rarare::verb {

// ---- nub, nub sieve, self-classify

// The distinct items in order of first occurrence (a scalar gives a
// one-item list). Never fails.
Array nub(const Array& y, const Tol& tol);
// 1 at the first occurrence of each distinct unit, 0 at repeats: the
// elements (result shaped like y) when by_elements, else the items (a list).
Result<Array> nub_sieve(const Array& y, const Tol& tol, bool by_elements, Span span = {});
// The table (distinct items) × (items): 1 where the item is of that class.
Result<Array> self_classify(const Array& y, const Tol& tol, Span span = {});

// ---- membership and index of

// J x e. y: per cell of x (of the rank of y's items), whether it is an item of y.
Result<Array> member_j(const Array& x, const Array& y, const Tol& tol, Span span = {});
// APL x ∊ y: per element of x, whether it is an element of y; shape of x.
Array member_apl(const Array& x, const Array& y, const Tol& tol);
// The cell rank k = rank x − 1 after checking that y is made of cells shaped
// like x's major cells; Rank and Length errors name `name` ("⍳", "I.", "⍸").
Result<size_t> major_cell_rank(std::string_view name, const Array& x, const Array& y, Span span);
// x i. y (i: when last) of a character list x and characters y by a table of
// the first 256 code points and a short side list of the others; none when x
// holds more than 256 distinct code points from 256 up, or for other types.
std::optional<Array> try_char_index(const Array& x, const Array& y, int64_t origin, bool last);
// Pattern find of a list or atom x of up to 32 characters or integers in a
// list y of the same type, at least as long; none otherwise.
std::optional<Array> try_find_short(const Array& x, const Array& y);
// x i. y / x ⍳ y: per cell of y, the position of the first matching item of
// x plus origin, or the item count plus origin.
Result<Array> index_of(const Array& x, const Array& y, int64_t origin, bool major_cells, const Tol& tol, Span span);
// APL x ⍳ y with x of rank 2 or more: per element of y a box holding the
// coordinates (plus origin) of its first occurrence in x, or an empty list.
Array index_of_coords(const Array& x, const Array& y, int64_t origin, const Tol& tol);
// x i: y: as index_of, the last matching item; no items give the count plus origin.
Result<Array> index_of_last(const Array& x, const Array& y, int64_t origin, const Tol& tol, Span span = {});

// ---- set functions

// APL: both ranks at most 1, else "<name> takes vectors, not rank <a> and rank <b>".
Result<void> set_rank(bool apl, std::string_view name, const Shape& x, const Shape& y, Span span);
// Per item of the list x, whether it matches a cell of y of the items' rank.
Vec<uint8_t> item_marks(const Array& x, const Array& y, const Tol& tol);
// x without the items that occur in y (after widening an exact x to y's type).
Array set_less(const Array& x, const Array& y, const Tol& tol);
// set_less for integer or Boolean atoms and lists of few pairs, by a plain
// loop; none for anything else (and an empty x).
std::optional<Array> short_less(const Array& x, const Array& y);
// The items of x that occur in y, repeats kept.
Array intersect_items(const Array& x, const Array& y, const Tol& tol);
// x followed by the distinct items of y not in x; the catenation's errors.
Result<Array> union_items(const Array& x, const Array& y, const Tol& tol, Span span);

// ---- pattern find

// x E. y / x ⍷ y: 1 at every position of y where x begins; shape of y. J
// fails when the pattern's rank (a scalar counting as 1) is not y's.
Result<Array> find_seq(const Array& x, const Array& y, const Tol& tol, bool apl, Span span);

// ---- interval index

// The list form (x of rank 0 or 1): per atom of y, offset plus its position
// among the bounds: binary search under bisect, else a count of the bounds
// below it (at most it, when closed). tol for real numbers, cfg for others.
Result<Array> interval_index(const Array& x, const Array& y, int64_t offset, bool closed, bool bisect,
                             const Tol& tol, const OrderCfg& cfg, Span span);
// The list form for elements compared one by one (complex numbers in IEEE
// total order, characters, symbols, boxes under the J order only).
Result<Array> ordered_interval_index(const Array& x, const Array& y, int64_t offset, bool closed, bool bisect,
                                     const OrderCfg& cfg, Span span);
// The cell form (x of rank 2 or more): bounds are x's major cells.
Result<Array> interval_index_cells(std::string_view name, const Array& x, const Array& y, int64_t offset,
                                   bool closed, bool bisect, const OrderCfg& cfg, Span span);
// The float binary search: the insertion point of value among n bounds.
size_t bisect_bounds(size_t n, bool descending, const Tol& tol, double value, const double* bounds);

// ---- primitive-table entries (the routing each row performs)

// IndexOf: align_mixed (APL), then the coordinate form for an APL x of rank
// 2 or more without major_cells, else index_of.
Result<Array> index_of_dyad(const Array& x, const Array& y, int64_t origin, bool major_cells, const SearchCfg& cfg,
                            Span span);
// MemberApl: align_mixed, then member_apl.
Array member_apl_dyad(const Array& x, const Array& y, const SearchCfg& cfg);
// NubSieve: by elements for APL under unique_mask "elements".
Result<Array> nub_sieve_monad(const Array& y, const SearchCfg& cfg, Span span);

enum class SetOp : uint8_t { Less, Union, Intersect };
// Less, Union, Intersect: the rank check, align_mixed, the function.
Result<Array> set_dyad(SetOp op, const Array& x, const Array& y, const SearchCfg& cfg, Span span);
// FindSeq: align_mixed, then find_seq.
Result<Array> find_seq_dyad(const Array& x, const Array& y, const SearchCfg& cfg, Span span);
// IntervalIndex with the code's offset and closed: J bisects exactly
// ("I."); APL counts under the run's tolerance ("⍸"), checking a scalar or
// list x under lookup_left "major-cells".
Result<Array> interval_index_dyad(const Array& x, const Array& y, int64_t offset, bool closed, const SearchCfg& cfg,
                                  Span span);

}  // namespace rarare::verb
