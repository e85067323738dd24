// Ar: the atomic representation of a verb, adverb, conjunction or noun.
#pragma once
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "array/array.h"

namespace rarare {

// Immutable once built; a Direct's inner representation is shared.
struct Ar {
  struct Prim {
    std::string text;  // a primitive's or a name's spelling
  };
  struct Noun {
    Array value;
  };
  struct Derived {
    std::string head;
    std::vector<Ar> parts;
  };
  struct Train {
    std::vector<Ar> parts;
  };
  struct Direct {
    std::string text;
    std::shared_ptr<const Ar> inner;
  };
  using Node = std::variant<Prim, Noun, Derived, Train, Direct>;

  Node node;

  // Diagnostic form: variant and field names.
  std::string debug() const;
};

}  // namespace rarare
