// The foreign and service entries: each checks its argument's form with one
// of the readers below, calls the environment, the context or a callback,
// and shapes the result. Every check comes before the change it guards.
//
// Not here: the representations (5!:x), the binary and hexadecimal forms,
// CRC-32 and 8!: formatting, whose families are still to come; their table
// rows answer NotYet with the spelling.
#include "verb/core/foreign_entries.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "fmt/display.h"
#include "verb/core/calls.h"
#include "verb/core/env.h"

namespace rarare::verb {

namespace {

// The caller must have checked that the type is Char, since the elements are read as characters
// without a test.
std::string chars_text(const Array& a) {
  Array c = a.densified().to_row_major();
  return fmt::text_of(c.elems<char32_t>(), false);
}

Array boxed_text(std::string_view text) { return Array::boxed(Array::from_str(text)); }

// ---- argument readers

// y names the one standard stream of the family.
Result<void> stream_number(const Array& y, int64_t stream, std::string_view what, Span span) {
  // Shared by the two refusals that count as reaching outside: a boxed argument, and a number
  // other than the family's stream.
  auto outside = [&] {
    return fail(ErrorKind::Sandbox,
                std::string(what) + " the standard stream " + std::to_string(stream) +
                    " only; a file is outside the program",
                span);
  };
  if (y.dtype() == DType::Box) return outside();
  std::optional<Vec<int64_t>> v;
  // The count is tested first, so a large argument is not converted just to be refused. With
  // stream 1, the argument 3 gives the Sandbox error and 1 2 gives the Domain error.
  if (y.count() == 1) v = y.densified().to_row_major().to_i64_vec();
  if (!v || v->size() != 1) return fail(ErrorKind::Domain, std::string(what) + " one stream number", span);
  if ((*v)[0] != stream) return outside();
  return {};
}

// Takes bare characters or one box holding characters. The message comes from the caller, and the
// spelling hint is added only to this Domain error.
Result<std::string> locale_name_of(const Array& a, std::string_view message, Span span) {
  if (a.dtype() == DType::Char) return chars_text(a);
  if (a.dtype() == DType::Box && a.count() == 1) {
    // The element is copied out, because the converted array it sits in is a temporary that ends
    // with this statement.
    Array inner = a.densified().to_row_major().elems<Array>()[0];
    if (inner.dtype() == DType::Char) return chars_text(inner);
  }
  return fail(ErrorKind::Domain, std::string(message) + ", spelled as characters", span);
}

Result<std::string> one_locale_name(const Array& y, std::string_view message, Span span) {
  // Tested before the name is read, as locale_name_of would report several boxes as a Domain error
  // instead of a Rank error.
  if (y.dtype() == DType::Box && y.count() != 1) return fail(ErrorKind::Rank, std::string(message), span);
  return locale_name_of(y, message, span);
}

// Reads all the names before returning, so one bad box fails the call before its caller changes a
// locale. An empty boxed array gives no names, but an empty argument of another type is a Domain
// error.
Result<std::vector<std::string>> locale_names_arg(const Array& y, std::string_view what, Span span) {
  const std::string message = std::string(what) + " takes boxed locale names";
  if (y.dtype() != DType::Box) return fail(ErrorKind::Domain, message, span);
  std::vector<std::string> out;
  Array boxes = y.densified().to_row_major();
  for (const Array& b : boxes.elems<Array>()) {
    RR_TRY(std::string n, locale_name_of(b, message, span));
    out.push_back(std::move(n));
  }
  return out;
}

Result<std::vector<std::string>> boxed_name_arg(const Array& y, std::string_view what, Span span) {
  // Emptiness is tested before the type, so an empty list of numbers or characters also means no
  // names.
  if (y.count() == 0) return std::vector<std::string>{};
  if (y.dtype() != DType::Box) return fail(ErrorKind::Domain, std::string(what) + " takes boxed names", span);
  std::vector<std::string> out;
  Array boxes = y.densified().to_row_major();
  for (const Array& b : boxes.elems<Array>()) {
    if (b.rank() >= 2)
      return fail(ErrorKind::Rank, std::string(what) + " takes a name per box, which is a character list", span);
    // An empty box of whatever type stands for the empty name, so the count is tested before the
    // type. The output keeps one name per box, which lets callers reuse y's shape.
    if (b.count() == 0) {
      out.emplace_back();
    } else if (b.dtype() == DType::Char) {
      out.push_back(chars_text(b));
    } else {
      return fail(ErrorKind::Domain, std::string(what) + " takes boxed names", span);
    }
  }
  return out;
}

Array boxed_names(const std::vector<std::string>& names) {
  Vec<Array> boxes;
  boxes.reserve(names.size());
  for (const std::string& n : names) boxes.push_back(Array::from_str(n));
  return Array::from_vec<Array>(std::move(boxes));
}

Result<void> empty_argument(const Array& y, std::string_view what, Span span) {
  if (y.count() != 0)
    return fail(ErrorKind::Rank, std::string(what) + " reads a setting, and is written with an empty argument", span);
  return {};
}

// A single item that does not convert is a Domain error; an empty or longer argument is a Rank
// error.
Result<int64_t> whole_setting(const Array& y, Span span) {
  auto v = y.densified().to_row_major().to_i64_vec();
  if (v && v->size() == 1) return (*v)[0];
  if (y.rank() == 0 || y.count() == 1) return fail(ErrorKind::Domain, "9!:11 takes a whole number", span);
  return fail(ErrorKind::Rank, "9!:11 takes one number", span);
}

// A float as the tolerance message writes it: shortest, positional.
std::string plain_float(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // The shortest positional form of a double stays under 400 characters even at the ends of its
  // range, so the buffer holds it.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

Array i64_shaped(const Shape& shape, Vec<int64_t> v) { return Array::from_vec<int64_t>(std::move(v), shape); }

}  // namespace

int64_t type_code(DType t, bool sparse) {
  // The switch has no default: a new element type needs a case here, or its code stays 0.
  int64_t code = 0;
  switch (t) {
    case DType::Bool: code = 1; break;
    case DType::Char: code = 2; break;
    case DType::I64: code = 4; break;
    case DType::F64: code = 8; break;
    case DType::Complex: code = 16; break;
    case DType::Box: code = 32; break;
    case DType::Ext: code = 64; break;
    case DType::Rat: code = 128; break;
    case DType::Symbol: code = 65536; break;
  }
  // A sparse array has the dense code times 1024: floats are 8 dense and 8192 sparse.
  return sparse ? code * 1024 : code;
}

Result<Array> m_echo(const Prim&, const Array& y, Ctx& ctx, Span span) {
  // The text is complete before anything is written, so a display error leaves no partial output.
  RR_TRY(std::string text, fmt::display_text(y, ctx.cfg.display, span));
  ctx.output(text + "\n");
  return Array::empty(DType::I64);
}

Result<Array> m_read_stream(const Prim&, const Array& y, Ctx& ctx, Span span) {
  // Checked before the read, so a refused call consumes no input line.
  RR_CHECK(stream_number(y, 1, "1!:1 reads", span));
  RR_TRY(std::string line, ctx.read_line(span));
  return Array::from_str(line);
}

Result<Array> m_cocurrent(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(std::string name, one_locale_name(y, "cocurrent names one locale", span));
  // Inside a definition the switch lasts until the call leaves, when Env::leave puts back the
  // locale the call began in.
  ctx.env->set_current_locale(name);
  return ir::empty_result();
}

Result<Array> m_locale_kind(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(auto names, locale_names_arg(y, "18!:0", span));
  Vec<int64_t> out;
  for (const std::string& n : names) {
    // Looks in the table directly, so asking about a locale does not create it: -1 is unknown, 0
    // named, 1 numbered.
    auto it = ctx.env->locales.find(n);
    out.push_back(it == ctx.env->locales.end() ? -1 : (it->second.numbered ? 1 : 0));
  }
  return i64_shaped(y.shape, std::move(out));
}

Result<Array> m_locale_names(const Prim&, const Array& y, Ctx& ctx, Span span) {
  std::optional<Vec<int64_t>> v;
  if (y.count() == 1) v = y.densified().to_row_major().to_i64_vec();
  if (!v || v->size() != 1)
    return fail(ErrorKind::Rank, "18!:1 takes a one-item list: `,0` for the named locales, `,1` for the numbered ones",
                span);
  const int64_t k = (*v)[0];
  if (k != 0 && k != 1) return fail(ErrorKind::Domain, "18!:1 knows no locale class " + std::to_string(k), span);
  return boxed_names(ctx.env->locale_names(k == 1));
}

Result<Array> m_locale_path(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(auto names, locale_names_arg(y, "18!:2", span));
  // A single boxed name gives its path as a list; an argument of higher rank gives a table with
  // one row per name.
  if (y.rank() == 0) {
    if (names.empty()) return Array::make(Shape::list(0), Data::empty(DType::Box));
    return boxed_names(ctx.env->locale_path(names[0]));
  }
  std::vector<std::vector<std::string>> paths;
  size_t cols = 0;
  for (const std::string& n : names) {
    paths.push_back(ctx.env->locale_path(n));
    // The longest path sets the width, and shorter ones are padded with empty text. For base with
    // path z and z with no path, the table is 2 by 1 and its second cell is empty.
    cols = std::max(cols, paths.back().size());
  }
  Vec<Array> cells;
  cells.reserve(paths.size() * cols);
  for (const auto& path : paths)
    for (size_t j = 0; j < cols; ++j) cells.push_back(j < path.size() ? Array::from_str(path[j]) : Array::empty(DType::Char));
  return Array::from_vec<Array>(std::move(cells), Shape{paths.size(), cols});
}

Result<Array> m_locale_create(const Prim&, const Array& y, Ctx& ctx, Span span) {
  if (y.count() == 0) return boxed_text(ctx.env->create_locale(std::nullopt));
  RR_TRY(std::string name, one_locale_name(y, "18!:3 names one locale", span));
  // all_of holds for an empty string, so the emptiness test keeps a box of empty text from being
  // refused as a name of digits.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail(ErrorKind::Domain,
                "18!:3 makes a numbered locale from an EMPTY name; a name of digits is not one it will make", span);
  return boxed_text(ctx.env->create_locale(name));
}

Result<Array> m_locale_current(const Prim&, const Array&, Ctx& ctx, Span) {
  return boxed_text(ctx.env->current_locale());
}

Result<Array> m_locale_erase(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(auto names, locale_names_arg(y, "18!:55", span));
  // The names were all read above, so a malformed box erases nothing. The answer is 1 per name,
  // whether or not such a locale existed.
  for (const std::string& n : names) ctx.env->erase_locale(n);
  Vec<int64_t> ones(names.size(), 1);
  return i64_shaped(y.shape, std::move(ones));
}

Result<Array> m_type_code(const Prim&, const Array& y, Ctx&, Span) {
  return Array::scalar_i64(type_code(y.dtype(), y.is_sparse()));
}

Result<Array> m_name_classes(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(auto names, boxed_name_arg(y, "4!:0", span));
  Vec<int64_t> out;
  // The class may be negative, -2 for no name and -1 for none, and is passed on as it is.
  for (const std::string& n : names) out.push_back(ctx.env->name_class(n));
  return i64_shaped(y.shape, std::move(out));
}

Result<Array> m_names_of_class(const Prim&, const Array& y, Ctx& ctx, Span span) {
  if (y.count() == 0) return Array::make(Shape::list(0), Data::empty(DType::Box));
  auto v = y.densified().to_row_major().to_i64_vec();
  if (!v) return fail(ErrorKind::Domain, "4!:1 takes the name classes to list, as numbers", span);
  // The classes are all checked before the listing. Only 0 to 3 can be asked for, though 4!:0 can
  // also answer negative codes.
  for (int64_t c : *v)
    if (c < 0 || c > 3) return fail(ErrorKind::Domain, "4!:1 knows no name class " + std::to_string(c), span);
  return boxed_names(ctx.env->names_of_class(std::vector<int64_t>(v->begin(), v->end())));
}

Result<Array> m_erase_names(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(auto names, boxed_name_arg(y, "4!:55", span));
  Vec<int64_t> out;
  for (const std::string& n : names) {
    ctx.env->erase_name(n);
    // The answer reports whether the text is a well-formed name, not whether it was defined: an
    // unset but valid name still gives 1.
    out.push_back(is_name(n) ? 1 : 0);
  }
  return i64_shaped(y.shape, std::move(out));
}

Result<Array> m_print_precision(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_CHECK(empty_argument(y, "9!:10", span));
  return Array::scalar_i64(ctx.cfg.display.precision);
}

Result<Array> m_set_print_precision(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(int64_t v, whole_setting(y, span));
  // The range also makes the narrowing to uint8_t below lossless. Echo and 1!:2 use the new
  // precision from their next call, as both pass this display setting to the formatter.
  if (v < 1 || v > 17)
    return fail(ErrorKind::Domain, "9!:11 sets a print precision of 1 to 17 digits, not " + std::to_string(v), span);
  ctx.cfg.display.precision = static_cast<uint8_t>(v);
  return ir::empty_result();
}

Result<Array> m_tolerance(const Prim&, const Array& y, Ctx& ctx, Span span) {
  RR_CHECK(empty_argument(y, "9!:18", span));
  return Array::scalar_f64(ctx.cfg.tol.ct);
}

Result<Array> m_set_tolerance(const Prim&, const Array& y, Ctx& ctx, Span span) {
  // A failed conversion is a Domain error and a wrong count a Rank error, so two numbers give
  // Rank.
  auto v = y.densified().to_row_major().to_f64_vec();
  if (!v) return fail(ErrorKind::Domain, "9!:19 takes one number", span);
  if (v->size() != 1) return fail(ErrorKind::Rank, "9!:19 takes one number", span);
  const double t = (*v)[0];
  constexpr double kBound = 0x1p-34;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // The bound is about 5.8e-11 and is itself excluded.
  if (!(t >= 0 && t < kBound))
    return fail(ErrorKind::Domain,
                "9!:19 sets a comparison tolerance from 0 up to but not including " + plain_float(kBound) + ", and " +
                    plain_float(t) + " is outside that",
                span);
  ctx.cfg.tol.ct = t;
  return ir::empty_result();
}

Result<Array> d_write_stream(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  RR_CHECK(stream_number(y, 2, "1!:2 writes", span));
  RR_TRY(std::string text, fmt::display_text(x, ctx.cfg.display, span));
  ctx.output(text + "\n");
  // Returns the written array unchanged, where m_echo returns an empty integer list.
  return x;
}

Result<Array> d_locale_path_set(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  constexpr std::string_view kOne = "x 18!:2 y names one locale";
  // The count is checked here so that several boxes give a Rank error; locale_name_of would call
  // them a Domain error.
  if (y.dtype() == DType::Box && y.count() != 1) return fail(ErrorKind::Rank, std::string(kOne), span);
  RR_TRY(std::string name, locale_name_of(y, kOne, span));
  std::vector<std::string> path;
  // An empty x of whatever type means an empty path. Without this test, empty text would be
  // refused for not being boxed.
  if (x.count() != 0) {
    RR_TRY(path, locale_names_arg(x, "x 18!:2 y", span));
  }
  // Reached only after both arguments have been read, so an error leaves the old path in place.
  ctx.env->set_locale_path(name, std::move(path));
  return ir::empty_result();
}

}  // namespace rarare::verb
