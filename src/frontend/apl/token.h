// APL tokens: the token kinds every pass of the APL front end works on, and the operator glyph codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/verb.h"

namespace rarare::frontend::apl {

using verb::VerbPtr;

// How deep the front end lets a statement nest (parentheses and brackets)
// and how deep it lets a derived function grow, so that no walk over what it
// builds can exhaust the stack.
inline constexpr uint32_t kMaxNesting = 400;

// The Limit errors of those bounds.
Error too_deep_nesting(Span span);
// Parentheses or brackets that would overflow the thread's stack before the cap.
Error too_deep_for_stack(Span span);
// The stack one level of parentheses keeps free for the levels below it.
inline constexpr size_t kNestingStack = 128 * 1024;
Error too_deep_function(Span span);
// Dfns or control structures nested more than kMaxNesting deep.
Error too_deep_blocks(Span span);

// The code of a primitive operator glyph, in this fixed order.
enum class OpGlyph : uint8_t {
  Reduce, ReduceFirst, Scan, ScanFirst, Rank, Commute, Power, Outer, Over, Under,
  Stencil, Jot, Each, Before, Key, At, Inner, Variant,
};
inline constexpr int kOpGlyphs = 18;

// The glyph's character: "/", "⌿", ..., "∘" for both Outer and Jot.
std::string_view glyph(OpGlyph g);

// One token kind and its payload; the variants stand in tag order.
struct Tok {
  struct Value { Array value; };        // a character literal, ⍬, a constant system name
  struct Number { Array value; };       // a number or number vector
  struct Hole { size_t index = 0; };    // a {name} parameter
  struct Name { std::string text; };    // a name, ⍺ ⍵ ⍺⍺ ⍵⍵, ⎕PP, ⎕RL
  struct Func {                         // a function with its finished verb
    VerbPtr verb;
    uint32_t depth = 1;                 // the verb tree's nesting depth
  };
  struct Op { OpGlyph glyph = OpGlyph::Reduce; };
  struct Assign {};
  struct Quad { bool quote = false; };  // ⎕ alone (false) or ⍞ (true)
  struct LParen {};
  struct RParen {};
  struct LBracket {};
  struct RBracket {};
  struct Semi {};
  struct LBrace {};
  struct RBrace {};
  struct Sep {};                        // a newline or ⋄ inside braces
  struct Colon {};
  struct Branch {};                     // →
  struct CondThen {};                   // →→
  struct CondElse {};                   // ←→
  struct CondEnd {};                    // ←←
  struct Niladic { VerbPtr verb; };     // a niladic function, named
  struct UserOp {                       // a user-defined operator
    std::shared_ptr<const verb::OpDef> def;
    bool dyadic = false;
  };
  struct Del {};                        // ∇
  struct ControlWord { std::string_view word; };  // canonical spelling, without the colon
  struct QuadFx {};

  enum class Kind : uint8_t {
    Value, Number, Hole, Name, Func, Op, Assign, Quad, LParen, RParen,
    LBracket, RBracket, Semi, LBrace, RBrace, Sep, Colon, Branch, CondThen, CondElse,
    CondEnd, Niladic, UserOp, Del, ControlWord, QuadFx,
  };
  using Node = std::variant<Value, Number, Hole, Name, Func, Op, Assign, Quad, LParen, RParen, LBracket,
                            RBracket, Semi, LBrace, RBrace, Sep, Colon, Branch, CondThen, CondElse, CondEnd,
                            Niladic, UserOp, Del, ControlWord, QuadFx>;

  Node node;
};

// A token and its byte span in the joined source. Copies share arrays,
// verbs and operator definitions, all of which are read-only.
struct Token {
  Tok::Node tok;
  Span span;

  template <class T>
  static Token of(T payload, Span s) { return Token{Tok::Node(std::move(payload)), s}; }
  static Token func(VerbPtr v, Span s, uint32_t depth = 1) { return of(Tok::Func{std::move(v), depth}, s); }

  Tok::Kind kind() const { return static_cast<Tok::Kind>(tok.index()); }
  bool is(Tok::Kind k) const { return kind() == k; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&tok); }
  template <class T>
  T* get_if() { return std::get_if<T>(&tok); }

  // A Value or Number token's array, else null.
  const Array* literal() const;
  // A Func token's verb, else null.
  const VerbPtr* func_verb() const;
  // The Func token's depth, 1 for every other token.
  uint32_t depth() const;
  // Func(+), Number([1, 2]), Name("x"), RParen, ... for tests and Internal messages.
  std::string debug() const;
};

using Line = std::vector<Token>;

// The span from the smallest start to the largest end of two spans.
Span span_join(Span a, Span b);
// The span of tokens [lo, hi) of a line: first start to last end (0..0 for none).
Span span_of(const Line& line, size_t lo, size_t hi);

// Whether a token can end an operand: a value, a hole, a name, a quad, a
// closing parenthesis or bracket, a niladic function.
bool ends_operand(const Token& t);

// The Parse error with this message and span.
Unexpected parse_error(std::string msg, Span span);

// The index of the closing token that matches the opening one at `open`
// (nested pairs counted), or none.
std::optional<size_t> matching_close(const Line& line, size_t open, Tok::Kind opener, Tok::Kind closer);

// Whether a line holds →→ anywhere.
bool holds_cond_then(const Line& line);

// The depth of a verb built over parts of the given depths, or the Limit error.
Result<uint32_t> derived_depth(uint32_t a, uint32_t b, Span span);

}  // namespace rarare::frontend::apl
