// Verb application: the two entry points, the nesting limit and the dispatch over kinds of verb.
#pragma once
#include <cstdint>
#include <string_view>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// Verb applications nest at most this deep on one thread.
inline constexpr uint32_t kMaxNesting = 400;

// The applications in progress on this thread.
uint32_t nesting();
// Where this thread keeps that count.
uint32_t* nesting_count();

// Raises the thread's nesting count for its life; ok() is false (and the
// count unchanged) when that would pass the limit. The count is found once:
// with a context, through its environment, without reading thread-local storage.
class NestingGuard {
 public:
  NestingGuard();
  explicit NestingGuard(const Ctx& ctx) : NestingGuard(ctx.env->nesting_count()) {}
  explicit NestingGuard(uint32_t* count) : count_(count), ok_(*count < kMaxNesting) {
    if (ok_) ++*count;
  }
  ~NestingGuard() {
    if (ok_ && *count_ > 0) --*count_;
  }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  uint32_t* count_;
  bool ok_;
};

// The Limit error of the 401st nested application.
Error nesting_error(Span span);

// Saves this thread's evaluation state around one pool job and puts it back
// afterwards, whatever the job did. A job counts its nesting on from the
// worker's current count.
class JobScope {
 public:
  JobScope() : JobScope(nesting_count()) {}
  explicit JobScope(uint32_t* count) : count_(count), nesting_(*count) {}
  ~JobScope() { *count_ = nesting_; }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 protected:
  uint32_t* count_;

 private:
  uint32_t nesting_;
};

// The body of an explicit definition counts its nesting from 0, the depth of
// calls being bounded by the stack instead; the count is put back afterwards.
class CallScope : JobScope {
 public:
  explicit CallScope(Env& env) : JobScope(env.nesting_count()) { *count_ = 0; }
};

// The entry points are Verb::monad and Verb::dyad (verb.h). These free forms
// read the same.
inline Result<Array> monad(const Verb& v, const Array& y, Ctx& ctx, Span span) { return v.monad(y, ctx, span); }
inline Result<Array> dyad(const Verb& v, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return v.dyad(x, y, ctx, span);
}

// The dispatch over kinds for dense arguments; only the entry points call them.
Result<Array> monad_rows(const Verb& v, const Array& y, Ctx& ctx, Span span);
Result<Array> dyad_rows(const Verb& v, const Array& x, const Array& y, Ctx& ctx, Span span);

// A deferred verb: evaluate its operand, build the verb, apply it (x may be null).
Result<Array> apply_deferred(const Deferred& d, const Array* x, const Array& y, Ctx& ctx, Span span);
// u applied with the axis value waiting in ctx.axis; the old value is put back.
Result<Array> apply_bound_axis(const Verb& u, const Array& axis, const Array* x, const Array& y, Ctx& ctx,
                               Span span);
// The definition running at the innermost level, for $:.
Result<ir::ExplicitRef> self_ref(const Env& env, Span span);
// The verb defined under the name as written.
Result<VerbPtr> named_verb(const Env& env, const Verb::Named& named, Span span);

}  // namespace rarare::verb
