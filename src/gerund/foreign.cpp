// The representation foreigns: 5!:1 (atomic), 5!:2 (boxed), 5!:5 (linear) and 5!:6 (parenthesised) of named objects.
#include "gerund/gerund.h"
#include "verb/core/apply.h"
#include "verb/core/assemble.h"

namespace rarare::gerund {

namespace {

// The representation of what a name denotes in the run.
Result<Ar> named(const std::string& name, verb::Ctx& ctx, Span span) {
  // Lookup order decides the class of the name: verb first, then modifier, then value. A
  // well-formed name with none of these is represented by its own text as a Prim, while an
  // ill-formed one is a Domain error.
  if (VerbPtr v = ctx.env->verb(name)) {
    RR_TRY(auto a, verb_ar_checked(*v, false, span));
    // A tree past the nesting limit has already left through the line above as an error, so an
    // empty result here means only that the verb has no representation.
    if (!a) return fail(Error::not_yet("the atomic representation of " + v->name(), span));
    return std::move(*a);
  }
  if (auto rep = ctx.env->mod_rep(name)) return *rep;
  if (auto value = ctx.env->get(name)) return Ar{Ar::Noun{std::move(*value)}};
  if (!verb::is_name(name)) return fail(ErrorKind::Domain, "ill-formed name: " + name, span);
  return Ar{Ar::Prim{name}};
}

// Gives none when y is not boxed, or when its box holds something other than a character scalar or
// list. Only element 0 is read, so y must not be empty; per_box guarantees that by handing over
// one box at a time.
std::optional<std::string> boxed_name(const Array& y) {
  if (y.dtype() != DType::Box) return std::nullopt;
  return text_of(y.densified().to_row_major().elems<Array>()[0]);
}

// f applied to each box of y, framed by y's shape.
template <class F>
Result<Array> per_box(const Array& y, F&& f, Span span) {
  // With no boxes f is not called at all, so nothing is looked up and the result is an empty Bool
  // array of y's shape.
  if (y.count() == 0) return Array::make(y.shape, Data::empty(DType::Bool));
  if (y.rank() == 0) return f(y);
  Array r = y.densified().to_row_major();
  std::vector<Array> out;
  for (size_t i = 0; i < r.count(); ++i) {
    // Each element is handed on as a rank-0 box, the same form the scalar case above passes, so f
    // handles a single shape. The first error ends the loop and drops the earlier results.
    RR_TRY(Array one, f(Array::make(Shape(), r.data.slice(i, i + 1))));
    out.push_back(std::move(one));
  }
  return verb::assemble(r.shape.span(), std::move(out), span);
}

}  // namespace

Result<Array> atomic_rep(const Array& y, verb::Ctx& ctx, Span span) {
  return per_box(
      y,
      [&](const Array& box) -> Result<Array> {
        auto name = boxed_name(box);
        if (!name) return fail(ErrorKind::Domain, "5!:1 takes a boxed name", span);
        RR_TRY(Ar a, named(*name, ctx, span));
        return Array::boxed(to_array(a));
      },
      span);
}

Result<Array> representation(verb::MonadTag code, const Array& y, verb::Ctx& ctx, Span span) {
  const std::string what = code == verb::MonadTag::BoxedRep ? "5!:2" : code == verb::MonadTag::LinearRep ? "5!:5" : "5!:6";
  auto one = [&](const Array& box) -> Result<Array> {
    auto name = boxed_name(box);
    if (!name) return fail(ErrorKind::Domain, what + " takes a boxed name", span);
    std::optional<Ar> a;
    // Kept outside the condition because the choice of text and the error message below both
    // depend on whether the name is a verb.
    VerbPtr v = ctx.env->verb(*name);
    if (v) {
      RR_TRY(a, verb_ar_checked(*v, false, span));
      if (!a) return fail(Error::not_yet("the representation of " + v->name(), span));
    } else if (auto value = ctx.env->get(*name)) {
      a = Ar{Ar::Noun{std::move(*value)}};
    } else if (auto rep = ctx.env->mod_rep(*name)) {
      a = *rep;
    } else {
      if (!verb::is_name(*name)) return fail(ErrorKind::Domain, "ill-formed name: " + *name, span);
      a = Ar{Ar::Prim{*name}};
    }
    if (code == verb::MonadTag::BoxedRep) return boxed_rep(*a);
    std::optional<std::string> text;
    // Only verbs get the parenthesised walk. Under 5!:6 a noun, a modifier or an unassigned name
    // falls through to the linear text, as under 5!:5.
    if (code == verb::MonadTag::ParenRep && v) text = paren_text(*a);
    else if (auto sp = spell(*a)) text = sp->text;
    if (text) return Array::from_str(*text);
    // Must be asked right after the failed walk, since the answer lasts only until the next
    // outermost one begins. It separates a tree that is too deep from one with no text.
    if (too_deep()) return fail(verb::nesting_error(span));
    if (v)
      return fail(Error::not_yet(std::string(code == verb::MonadTag::LinearRep ? "the linear" : "the parenthesised") +
                                     " representation of " + v->name(),
                                 span));
    return fail(Error::not_yet("the " + what + " representation of a value of this shape", span));
  };
  return per_box(y, one, span);
}

}  // namespace rarare::gerund
