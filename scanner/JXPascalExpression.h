#pragma once
// The conditional expressions of $IF and $ELSEIF, evaluated with three values: what the known
// facts decide is true or false, everything else is unknown and left to the compiler.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TTruth : std::uint8_t { trFalse = 0, trTrue = 1, trUnknown = 2 };

// A value that a conditional expression can use: an integer or a real, or a Boolean (Int 0
// or 1), which Mac Pascal's $SETC gives.
struct TConstValue {
  bool IsReal = false;
  std::int64_t Int = 0;
  double Real = 0;
  bool IsBool = false;
};

// What the evaluator asks about the names of an expression. Called a few times per directive,
// never per character.
class TExpressionFacts {
public:
  virtual ~TExpressionFacts() = default;
  // A conditional symbol: trTrue defined, trFalse undefined, trUnknown not known here.
  virtual TTruth SymbolState(std::u16string_view Name) const = 0;
  // A constant's value, or nullptr when no setting gives it.
  virtual const TConstValue* Constant(std::u16string_view Name) const = 0;
  // SizeOf of a type name, or 0 when the settings do not fix it.
  virtual std::int64_t SizeOf(std::u16string_view TypeName) const = 0;
  // Whether a name that has no constant's value is an error where it stands for a value, as
  // in Free Pascal's mode macpas ("not defined"), rather than a value left to the compiler.
  virtual bool ValueRequired(std::u16string_view /*Name*/) const { return false; }
};

// A Defined(X) or Undefined(X) test in the text of an expression.
struct TDefinedCall {
  std::uint32_t Start = 0;   // offset of the function's name in the text
  std::uint32_t Length = 0;  // through the closing parenthesis (or the symbol, without one)
  std::u16string Symbol;
  bool Negated = false;  // Undefined(X)
};

struct TExpressionResult {
  TTruth Value = trUnknown;
  // The text is no expression of the grammar, or its value is no Boolean; Value is trUnknown.
  bool Malformed = false;
  std::vector<TDefinedCall> DefinedCalls;  // in the order of the text
  // Every symbol and identifier the expression mentions, in the order of the text (function
  // names and the words of the language excluded).
  std::vector<std::u16string> Names;
};

// Parentheses, operators and calls nest at most this deep; deeper text is Malformed, so that no
// input makes the evaluator recurse without bound.
inline constexpr int MaxExpressionDepth = 256;

// Evaluates Text, the argument of a $IF or $ELSEIF directive. Result is cleared first, so one
// result reused for every directive costs no allocation once its vectors have grown.
void EvaluateExpression(std::u16string_view Text, const TExpressionFacts& Facts,
                        TExpressionResult& Result);

// The value of Text as a Boolean or an integer, read as Free Pascal reads the expression of
// Mac Pascal's $SETC: true with Value when the facts decide it. False otherwise, Result's
// Malformed telling a text that the compiler rejects (no expression, or a value of another
// type) from one whose value is not known here.
bool EvaluateConstant(std::u16string_view Text, const TExpressionFacts& Facts,
                      TExpressionResult& Result, TConstValue& Value);
