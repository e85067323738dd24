// Calls of explicit definitions: not run yet.
#include "ir/eval.h"
#include "verb/ctx.h"

namespace rarare::ir {

Result<Array> call_explicit(const ExplicitRef& def, const Array* x, const Array& y, verb::Ctx& ctx,
                            Span span) {
  return fail(Error::not_yet("calling explicit definitions", span));
}

}  // namespace rarare::ir
