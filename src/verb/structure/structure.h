// The structure family: index generators, ends, reverse and rotate, reshape, take and drop, catenation,
// copy, transposes, shift, indices, steps and the axis operator. Calls core, search, select, array and par.
//
// The structural primitives of both languages: index generators, ends, reverse and rotate, reshape,
// take and drop, catenation, lamination, copy, transposes, shift, indices and steps.
//
// Every function is a plain function of dense arrays (the primitive tables
// hand row-major arguments; the few that accept column-major data say so)
// and runs on the calling thread, apart from the large copies, which go
// through the parallel fills. Results are row-major without an extra part
// unless a contract says otherwise; a result that is a contiguous run of
// its argument shares the argument's buffer. Sizes are checked against the
// element ceiling before anything is allocated. Every error carries the span
// passed in.
//
// The primitive tables call the `_monad`/`_dyad` entries at the end, which
// read their settings from a StructCfg; other families call the functions
// themselves. Fills and prototypes are in fills.h, axis specifications and
// the axis operator in axis.h, squad and the partitions in select_axis.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "array/tol.h"
#include "ir/rules.h"
#include "verb/core/fills.h"
#include "verb/core/verb.h"

namespace rarare::verb {

class Verb;
struct Ctx;

// What the structural primitives read of the evaluation settings; the
// primitive tables fill one per call with StructCfg::of.
struct StructCfg {
  bool apl = false;                    // the APL rules (the settled language flag)
  int64_t origin = 0;                  // index origin
  NearInt near = NearInt::relative();  // the count rule (EvalCfg::count_rule)
  std::optional<FillAtom> fill;        // the fit conjunction's atom, if any
  Tol tol;                             // comparison rules (raze-in)
  bool per_axis = true;                // axis_counts "per-axis": APL take and drop need one count per axis
  bool by_rank = false;                // where_rank "by-rank"
  bool as_written = false;             // axis_order "as-written"
  Span span;

  static StructCfg of(const ir::Rules& rules, const Tol& tol, const NearInt& near,
                      const std::optional<FillAtom>& fill, Span span);
  // The fill choice of take: the atom, else the prototype (APL) or the default.
  TakeFill take_fill() const;
};

// ---- index generators

// J i. y: integers 0.. laid out in the shape |y; a negative length reverses
// its axis. Ext lengths give Ext data.
Result<Array> iota_j(const Array& y, const NearInt& near, Span span);
// APL ⍳y: one length gives origin.. as a list; two or more a boxed array of
// index vectors.
Result<Array> iota_apl(const Array& y, int64_t origin, const NearInt& near, Span span);
// J i: y: the list from -y to y in steps of one (floats when y is fractional).
Result<Array> steps(const Array& y, Span span);

// ---- ends (views; never fail)

// The first item; an empty y gives a fill item (of the fill atom's type when given).
Result<Array> head(const Array& y, const std::optional<FillAtom>& fill, Span span = {});
// The last item; an empty y gives a fill item of y's type.
Result<Array> tail(const Array& y, Span span = {});
// All items but the first; all but the last.
Array behead(const Array& y);
Array curtail(const Array& y);

// ---- reverse and rotate

// The items in the opposite order.
Array reverse(const Array& y);
// J x |. y: y rotated along its leading axes, one count per axis.
Result<Array> rotate(const Array& x, const Array& y, const NearInt& near, Span span);
// APL x⌽y (last) and x⊖y: one count, or one count per row of the axis.
Result<Array> rotate_apl(const Array& x, const Array& y, bool last, const NearInt& near, Span span);

// ---- lengths left arguments and reshape

// A scalar or list read as 64-bit lengths; errors name `name`.
Result<Vec<int64_t>> axis_counts(const Array& x, std::string_view name, const NearInt& near, Span span);
// As axis_counts, with infinite (and 9.3e18 and beyond) counts as INT64_MAX / INT64_MIN.
Result<Vec<int64_t>> axis_counts_reaching(const Array& x, std::string_view name, const NearInt& near, Span span);
// The lengths with a reshape's one infinite length resolved, or none when x
// holds no infinity (or is not numeric).
Result<std::optional<Array>> infinite_length(const Array& x, const Array& y, bool by_items, Span span);
// x $ y (by_items, J) and x⍴y (APL): cyclic reuse of y's items or atoms,
// fills past y's atoms when a fill atom is given; a view when y holds enough.
Result<Array> reshape(const Array& x, const Array& y, bool by_items, bool apl, const std::optional<FillAtom>& fill,
                      const NearInt& near, Span span);
// y's atoms under new lengths whose product is y's atom count (the caller's
// obligation): the buffer shared, row-major (converted when needed), no extra.
Array reshaped(const Array& y, std::span<const Dim> lengths);

// ---- take and drop

// x {. y / x↑y with overtake fills; a view when only the first axis is cut.
Result<Array> take(const Array& x, const Array& y, const TakeFill& fill, bool apl, bool per_axis, const NearInt& near,
                   Span span);
// x }. y / x↓y; a view when only the first axis is cut.
Result<Array> drop_(const Array& x, const Array& y, bool apl, bool per_axis, const NearInt& near, Span span);

// ---- catenation and lamination

// The element type of empty arguments of a join, by the empty-type order.
std::optional<DType> empty_type(const Array& x, const Array& y);
// a brought to rank r for a join along `axis` with an array of shape `other`.
Result<Array> cat_promote(const Array& a, std::span<const Dim> other, size_t r, size_t axis, bool several, Span span);
// x and y joined along `axis` of the result: the J rule (extend_leading) or the APL rule.
Result<Array> catenate_at(const Array& x, const Array& y, size_t axis, bool extend_leading,
                          const std::optional<FillAtom>& fill, Span span);
// Joined along the first (leading) or the last axis.
Result<Array> catenate(const Array& x, const Array& y, bool leading, bool extend_leading, Span span);
Result<Array> catenate_filled(const Array& x, const Array& y, bool leading, bool extend_leading,
                              const std::optional<FillAtom>& fill, Span span);
// Whether a join along the first axis takes the short route: two atoms or
// lists, dense and row-major, of Boolean, integer, float or character type
// (numbers widening to the higher), at most 256 atoms, and no empty side of
// another type than the other's (the two languages type those differently).
// Then the joined list, built in one pass.
bool short_join_fits(const Array& x, const Array& y);
Array short_join(const Array& x, const Array& y);
// y , x written into y's own storage, grown by doubling (copied first when
// another handle shares it): only where the join needs no padding, no
// nesting and no change of y's type, y dense and not empty, x not empty, and
// for the last axis (APL) y a list. False, y untouched, otherwise.
bool append_into(Array& y, const Array& x, bool leading);
// The list y , x1 , x2 , ... (atoms and lists of y's own type, joined in
// order) in y's storage as append_into would add each: all of them, or none
// (false, y untouched).
bool append_all_into(Array& y, std::span<const Array> xs, bool leading);
// J x ,: y: the two as the items of a new leading axis.
Result<Array> laminate(const Array& x, const Array& y, const std::optional<FillAtom>& fill, Span span);
// J { y: the Cartesian product of the opened items, boxed.
Result<Array> catalogue(const Array& y, Span span);
// J e. y: for each element of y, which items of its raze occur in it.
Result<Array> raze_in(const Array& y, const Tol& tol, Span span);
// The raze of a dense row-major value whose pieces need no padding and
// share one plain type after widening, copied a box at a time into one
// allocation; none where the general raze must place or refuse pieces.
std::optional<Result<Array>> try_raze_blocks(const Array& value, Span span);
// APL ,/ or ⍪/ of a list of boxes holding non-empty simple scalars and lists,
// as the enclosed raze; none where the fold must run.
std::optional<Result<Array>> try_join_boxed_list(const Verb& u, const Array& y, Span span);
// The item shape of a raze of these opened boxes: the longest item rank, each
// axis the largest length there (1 for a box whose items lack the axis).
std::vector<Dim> item_shape(std::span<const Array> boxes);

// ---- copy

// Whether x is a dense Boolean list, read by the mask routes below.
bool bool_mask_list(const Array& x);
// The positions (plus origin) of the set bytes of such a list, in order.
Result<Array> mask_positions(const Array& m, int64_t origin, Span span);
// The items of a dense row-major y (rank >= 1, as many items as m has bytes)
// whose bytes in m are set.
Result<Array> mask_compress(const Array& m, const Array& y, Span span);
// Whether mask_compress(m, y) takes the short route (y a list of at most 256
// plain atoms; the fast routes on), and that route, which cannot fail.
bool short_compress_fits(const Array& m, const Array& y);
Array short_compress(const Array& m, const Array& y);

// x # y / x/y: each item repeated by its count; J complex counts and APL
// negative counts insert fill items.
Result<Array> copy_items(const Array& x, const Array& y, bool apl, const std::optional<FillAtom>& fill,
                         const NearInt& near, Span span);

// ---- transposes

// |: y / ⍉y: the shape reversed over the same buffer, the layout flipped
// (any layout accepted); rank below 2 unchanged.
Array transpose_axes(const Array& y);
// J x |: y: the named axes (groups run along their diagonal) go last.
Result<Array> transpose_j(const Array& x, const Array& y, const NearInt& near, Span span);
// APL x⍉y: argument axis i goes to result axis x[i] − origin.
Result<Array> transpose_apl(const Array& x, const Array& y, int64_t origin, const NearInt& near, Span span);
// Argument axis i goes to result axis positions[i] (one entry per axis of y);
// repeated positions take diagonals.
Result<Array> transpose_to(const Array& y, std::span<const size_t> positions, Span span);
// Result axis j is y's axis perm[j]; perm a permutation of y's axes (any layout).
Array permute_axes(const Array& y, std::span<const size_t> perm);
// The last axis of y moved back to position k.
Array back_to_axis(const Array& y, size_t k);

// ---- shift with fill

// x |.!.f y: shifted along the leading axes, vacated positions get the fill.
Result<Array> shift_fill(const Array& x, const Array& y, const Array& fill, const NearInt& near, Span span);

// ---- indices

// I. y / ⍸y: each position (plus origin) repeated by its count; boxed
// coordinates under boxed_coords for rank 2 or more (and a scalar by_rank).
Result<Array> where_indices(const Array& y, int64_t origin, bool boxed_coords, bool by_rank, const NearInt& near,
                            Span span);
// The obverse of I.: how often each index 0..max occurs.
Result<Array> indices_inverse(const Array& y, const NearInt& near, Span span);

// ---- the column-major path of monadic application

// v y computed on y's column-major data as stored, or none when the case is
// declined (the caller then converts y and takes the ordinary path).
std::optional<Result<Array>> monad_columns(const Verb& v, const Array& y, Ctx& ctx, Span span);

// ---- primitive-table entries (the routing each row performs)

Result<Array> transpose_monad(const Array& y, const StructCfg& c);  // TransposeAxes
Result<Array> catalogue_monad(const Array& y, const StructCfg& c);  // Catalogue
Result<Array> raze_in_monad(const Array& y, const StructCfg& c);    // RazeIn
Result<Array> head_monad(const Array& y, const StructCfg& c);       // Head
Result<Array> behead_monad(const Array& y, const StructCfg& c);     // Behead
Result<Array> tail_monad(const Array& y, const StructCfg& c);       // Tail
Result<Array> curtail_monad(const Array& y, const StructCfg& c);    // Curtail
Result<Array> reverse_monad(const Array& y, const StructCfg& c);    // Reverse
Result<Array> iota_j_monad(const Array& y, const StructCfg& c);     // IotaJ
// IotaApl and Indices carry their own origin in the code.
Result<Array> iota_apl_monad(const Array& y, int64_t origin, const StructCfg& c);
Result<Array> indices_monad(const Array& y, int64_t origin, bool boxed_coords, const StructCfg& c);
Result<Array> indices_inverse_monad(const Array& y, const StructCfg& c);  // IndicesInverse
Result<Array> steps_monad(const Array& y, const StructCfg& c);            // Steps

Result<Array> reshape_dyad(const Array& x, const Array& y, const StructCfg& c);  // Reshape
Result<Array> take_dyad(const Array& x, const Array& y, const StructCfg& c);     // Take
Result<Array> drop_dyad(const Array& x, const Array& y, const StructCfg& c);     // Drop
Result<Array> rotate_dyad(const Array& x, const Array& y, const StructCfg& c);   // Rotate
// RotateApl carries `last` in the code.
Result<Array> rotate_apl_dyad(const Array& x, const Array& y, bool last, const StructCfg& c);
// AppendLeading (leading set) and AppendLast.
Result<Array> append_dyad(const Array& x, const Array& y, bool leading, const StructCfg& c);
Result<Array> laminate_dyad(const Array& x, const Array& y, const StructCfg& c);   // Laminate
Result<Array> copy_dyad(const Array& x, const Array& y, const StructCfg& c);       // Copy
Result<Array> transpose_j_dyad(const Array& x, const Array& y, const StructCfg& c);  // TransposeJ
Result<Array> transpose_apl_dyad(const Array& x, const Array& y, const StructCfg& c);  // TransposeApl
// ShiftFill (a verb kind, not a code): dyadic x |.!.f y, monadic with x = -1.
Result<Array> shift_fill_dyad(const Array& x, const Array& y, const Array& fill, const StructCfg& c);
Result<Array> shift_fill_monad(const Array& y, const Array& fill, const StructCfg& c);

}  // namespace rarare::verb
