// dialect_of: extensions, the 23 settings by exact spelling, origin, tolerance and trains.
#include "lib/dialect.h"

#include "frontend/j/extensions.h"
#include "lib/errors.h"
#include "lib/quoted.h"

namespace rarare::py {

std::optional<ir::Dialect> dialect_of(const DialectArgs& args) {
  ir::Dialect d;
  if (args.extensions) {
    std::string joined;
    // The names become one string for the parser: "a" and "b" give "a|b". An empty list is still
    // parsed, as "", while an absent one skips this block.
    for (size_t i = 0; i < args.extensions->size(); ++i) {
      if (i) joined += '|';
      joined += (*args.extensions)[i];
    }
    auto set = frontend::j::parse_extensions(joined);
    if (!set) {
      raise_yol(set.error());
      return std::nullopt;
    }
    d.extensions = *set;
  }
  const auto& table = ir::dialect_settings();
  // One index serves both the table and `args.settings`, so the two must keep the same order.
  for (size_t i = 0; i < table.size(); ++i) {
    const ir::DialectSetting& row = table[i];
    const auto& value = args.settings[i];
    // A setting left out keeps the value a fresh `Dialect` has.
    if (!value) continue;
    auto flag = ir::dialect_spelling(row, *value);
    if (!flag) {
      raise_yol("unknown " + std::string(row.name) + ": " + quoted(*value) + " (this dialect setting is one of: " +
                std::string(row.first) + ", " + std::string(row.second) + ")");
      return std::nullopt;
    }
    // `row.flag` is a pointer to member, which lets one loop fill every setting.
    d.*row.flag = *flag;
  }
  // Origin and tolerance may stay unset here; only `trains` gets its default, true, at this point.
  d.index_origin = args.index_origin;
  d.comparison_tolerance = args.comparison_tolerance;
  d.trains = args.trains.value_or(true);
  return d;
}

}  // namespace rarare::py
