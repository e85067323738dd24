// The process-wide symbol table: one 32-bit index per distinct name.
#pragma once
#include <compare>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/dtype.h"

namespace rarare::symbol {

// A name as the table holds it: shared, never changed once made.
using Name = std::shared_ptr<const std::string>;

// The index of `name`, adding it when new. Index 0 is the empty name. Throws
// std::length_error only when the table already holds 2^32 names.
Symbol intern(std::string_view name);

// As intern, but empty instead of throwing when the table is full.
std::optional<Symbol> try_intern(std::string_view name);

// The table's own string for `s` (no copy); an index past the table gives the
// empty name.
Name name(Symbol s);

// The names of `syms` in order, read under one lock, each as `name` gives it.
std::vector<Name> names(std::span<const Symbol> syms);

// Order of the two names, bytes compared as unsigned, a prefix first; equal
// indices are equal without touching the table.
std::strong_ordering cmp(Symbol a, Symbol b);

// Names held so far (at least 1: the empty name).
size_t size();

}  // namespace rarare::symbol
