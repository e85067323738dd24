// APL system names: constants, system functions, run-time names and the sandbox refusals.
#include "frontend/apl/sysnames.h"

#include <algorithm>
#include <array>
#include <string>

#include "ir/sysvar.h"

namespace rarare::frontend::apl {

namespace {

using verb::DyadOp;
using verb::DyadTag;
using verb::MonadOp;
using verb::MonadTag;
using verb::Verb;

using verb::kWholeRanks;

// Names that would reach the host: files, the shell, the clock, the session.
constexpr std::array<std::string_view, 21> kOutside = {
    "TS", "AI", "TC", "WA", "SI", "LC", "NL", "EX", "NA", "SH", "TZ",
    "DL", "FIO", "CMD", "MAP", "SVO", "SVQ", "SVR", "SVC", "SVE", "SVS",
};

Tok::Node value(Array a) { return Tok::Value{std::move(a)}; }
// The verb takes its arguments whole and counts as depth 1, the bottom level for anything derived
// from it.
Tok::Node func(std::string_view name, MonadOp monad, DyadOp dyad) {
  return Tok::Func{Verb::prim(name, monad, dyad, kWholeRanks), 1};
}

}  // namespace

// The names are compared exactly and in order, and the first match wins. The refusals stand last,
// so a name reaches them only when nothing above provides it.
Result<Tok::Node> quad_name(std::string_view name, int64_t origin, double tolerance, Span span) {
  if (name == "A") return value(Array::from_str("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  if (name == "D") return value(Array::from_str("0123456789"));
  if (name == "AV") return value(sysvar::atomic_vector());
  // The origin and tolerance become literal values in the token, so they are fixed from lexing on;
  // this is why read_only refuses to assign them.
  if (name == "IO") return value(Array::scalar_i64(origin));
  if (name == "CT") return value(Array::scalar_f64(tolerance));
  if (name == "LX") return value(Array::empty(DType::Char));
  if (name == "ET") return value(Array::from_i64(Vec<int64_t>{0, 0}));
  // A character matrix of 3 rows and 0 columns, so its shape is 3 0 although it holds no elements.
  if (name == "EM") return value(Array::make(Shape{3, 0}, Data::empty(DType::Char)));
  // These two stay names instead of becoming values, because a program may assign them and later
  // reads must find the current value.
  if (name == "PP") return Tok::Name{"⎕PP"};
  if (name == "RL") return Tok::Name{"⎕RL"};
  if (name == "FX") return Tok::QuadFx{};
  // Only a monadic meaning is given for this and the next two names; ⎕CR has a dyadic one as well.
  if (name == "UCS") return func("⎕UCS", MonadOp::unicode(false), DyadTag::None);
  if (name == "CC") return func("⎕CC", MonadTag::CharClass, DyadTag::None);
  if (name == "NC") return func("⎕NC", MonadTag::NameClass, DyadTag::None);
  if (name == "CR") return func("⎕CR", MonadTag::CharRep, DyadTag::CharRep);
  const std::string quad = "⎕" + std::string(name);
  // A listed name such as TS fails with a Sandbox error, while an unknown one such as XYZ falls
  // through to the last line and is reported as not yet supported.
  if (std::find(kOutside.begin(), kOutside.end(), name) != kOutside.end())
    return fail(ErrorKind::Sandbox, quad + " reads outside the program", span);
  if (name == "SYL")
    return fail(ErrorKind::Language,
                "⎕SYL reports one interpreter's build limits, which is not something another implementation can "
                "answer",
                span);
  return fail(Error::not_yet("the system name " + quad, span));
}

// Each name gets the same base message; only IO and CT get a note as well, naming the compile
// option that sets the value.
Error read_only(std::string_view name, Span span) {
  Error e(ErrorKind::Parse, "⎕" + std::string(name) + " is read-only: only ⎕PP and ⎕RL may be assigned", span);
  if (name == "IO") e.add_note("the index origin is fixed when the program is compiled: pass index_origin");
  if (name == "CT") e.add_note("the comparison tolerance is fixed when the program is compiled: pass comparison_tolerance");
  return e;
}

}  // namespace rarare::frontend::apl
