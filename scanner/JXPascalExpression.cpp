#include "scanner/JXPascalExpression.h"

#include "scanner/JXPascalTokens.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

enum TExprToken : std::uint8_t {
  etEnd = 0,
  etInt = 1,
  etReal = 2,
  etNumberOverflow = 3,  // a well-formed number that no 64-bit integer or double holds
  etString = 4,          // quoted text and #char codes, in any sequence
  etIdent = 5,
  etLParen = 6,
  etRParen = 7,
  etLBracket = 8,
  etRBracket = 9,
  etComma = 10,
  etDotDot = 11,
  etPlus = 12,
  etMinus = 13,
  etStar = 14,
  etSlash = 15,
  etEq = 16,
  etNe = 17,
  etLt = 18,
  etGt = 19,
  etLe = 20,
  etGe = 21,
  etAt = 22,
  etNot = 23,
  etAnd = 24,
  etOr = 25,
  etXor = 26,
  etDiv = 27,
  etMod = 28,
  etShl = 29,
  etShr = 30,
  etIn = 31,
  etIs = 32,
  etTrue = 33,
  etFalse = 34,
  etOther = 35,  // a character that starts no token of an expression
  etBad = 36,    // a broken literal: an open string, `$` without digits
};
inline constexpr int ExprTokenCount = 37;

// Binary priorities, Pascal's four levels: a left-associative operator climbs while its
// priority is above the caller's limit. Unary operators bind tighter than all of them.
constexpr std::uint8_t BinaryPriority[ExprTokenCount] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2,                    // + (12)
    2,                    // -
    3,                    // *
    3,                    // /
    1, 1, 1, 1, 1, 1,     // = <> < > <= >= (16..21)
    0, 0,                 // @ not
    3, 2, 2, 3, 3, 3, 3,  // and or xor div mod shl shr (24..30)
    1, 1,                 // in is
    0, 0, 0, 0,
};
inline constexpr int UnaryPriority = 4;

struct TWord {
  const char* Lower;
  TExprToken Kind;
};
constexpr TWord Words[] = {
    {"not", etNot}, {"and", etAnd}, {"or", etOr},     {"xor", etXor},
    {"div", etDiv}, {"mod", etMod}, {"shl", etShl},   {"shr", etShr},
    {"in", etIn},   {"is", etIs},   {"true", etTrue}, {"false", etFalse},
};

enum TFunction : std::uint8_t { fnNone = 0, fnDefined, fnUndefined, fnDeclared, fnSizeOf };
struct TFunctionWord {
  const char* Lower;
  TFunction Kind;
};
constexpr TFunctionWord FunctionWords[] = {
    {"defined", fnDefined},
    {"undefined", fnUndefined},
    {"declared", fnDeclared},
    {"sizeof", fnSizeOf},
};

// Whether P[0..Len) is Lower ignoring ASCII case (the words of expressions are ASCII).
bool IsWord(const char16_t* P, std::size_t Len, const char* Lower) {
  std::size_t I = 0;
  for (; I < Len; ++I)
    if (Lower[I] == 0 || (P[I] | 0x20) != char16_t(static_cast<unsigned char>(Lower[I])))
      return false;
  return Lower[I] == 0;
}

// The names of conditions are the words of the token grammar, and take the characters from
// 0x80 on as letters too.
bool IsIdentStart(char16_t C) {
  const TCharClass Class = ByteRule(C).Class;
  return Class == ccLetter || Class == ccHigh;
}
bool IsIdentChar(char16_t C) { return IsWordChar(C) || ByteRule(C).Class == ccHigh; }

int DigitValue(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return 99;
}

// What a subexpression is worth. vkInvalid is a known type error (`True + 'a'` is not, since a
// string's value is never known here): the compiler rejects it unless a short-circuit skips it.
enum TValueKind : std::uint8_t {
  vkUnknown = 0,
  vkInvalid = 1,
  vkBool = 2,
  vkInt = 3,
  vkReal = 4,
  vkMembership = 5,  // a set literal right of `in`: Member is the answer of the test
};

struct TValue {
  TValueKind Kind = vkUnknown;
  bool Bool = false;
  TTruth Member = trUnknown;
  std::int64_t Int = 0;
  double Real = 0;
};

TValue Unknown() { return {}; }
TValue Invalid() { return {vkInvalid}; }
TValue MakeBool(bool B) { return {vkBool, B}; }
TValue MakeInt(std::int64_t I) { return {vkInt, false, trUnknown, I}; }
TValue MakeReal(double R) {
  if (!std::isfinite(R)) return Unknown();
  return {vkReal, false, trUnknown, 0, R};
}
TValue FromTruth(TTruth T) { return T == trUnknown ? Unknown() : MakeBool(T == trTrue); }

// Where an integer meets `not`, `and`, `or` or `xor`, the compilers read the text two ways.
// Free Pascal takes the integers 0 and 1 as Booleans there (and as the value of the whole
// condition); Pascal's types keep Booleans and integers apart, and its operators on integers
// are bitwise. The expression is evaluated in each reading, and only an answer that the other
// reading does not contradict is taken (see EvaluateExpression).
struct TReading {
  // false: Free Pascal's reading, 0 and 1 are Booleans to the logical operators; true:
  // Pascal's, an integer is never a Boolean and `not 0` is -1.
  bool Typed = false;
  // Set where the two readings part: an integer 0 or 1 where a Boolean may stand, a Boolean
  // compared with or combined bit by bit with an integer. Without it both give one answer.
  bool Parted = false;
};

bool IsBoolish(const TValue& V, TReading& Reading) {
  if (V.Kind == vkBool) return true;
  if (V.Kind != vkInt || (V.Int != 0 && V.Int != 1)) return false;
  Reading.Parted = true;
  return !Reading.Typed;
}
bool AsBool(const TValue& V) { return V.Kind == vkBool ? V.Bool : V.Int != 0; }
bool IsNumber(const TValue& V) { return V.Kind == vkInt || V.Kind == vkReal; }
double AsReal(const TValue& V) { return V.Kind == vkReal ? V.Real : double(V.Int); }
bool IsVague(const TValue& V) { return V.Kind == vkUnknown || V.Kind == vkMembership; }

// Whether the left side of a logical operator makes it a bitwise one: an integer, which in
// Free Pascal's reading is one other than 0 and 1 (whose right side may then be any ordinal,
// a Boolean counting as 0 or 1). A Boolean left side needs a Boolean right side.
bool IsBitwise(const TValue& L, const TValue& R, TReading& Reading) {
  if (L.Kind != vkInt || IsBoolish(L, Reading)) return false;
  if (R.Kind != vkBool) return R.Kind == vkInt;
  Reading.Parted = true;
  return !Reading.Typed;
}
std::int64_t AsOrdinal(const TValue& V) { return V.Kind == vkBool ? std::int64_t(V.Bool) : V.Int; }

// `and` and `or` short-circuit on a Boolean left side, as the compilers do, and a Boolean right
// side decides an unknown left side too (Kleene logic).
TValue AndOr(bool IsOr, const TValue& L, const TValue& R, TReading& Reading) {
  const bool Decider = IsOr;
  if (L.Kind == vkInvalid) return L;
  if (IsBoolish(L, Reading) && AsBool(L) == Decider) return MakeBool(Decider);
  if (IsVague(L)) return R.Kind == vkBool && R.Bool == Decider ? R : Unknown();
  if (L.Kind == vkReal) return Invalid();
  if (R.Kind == vkInvalid) return R;
  if (IsVague(R)) return Unknown();
  if (IsBitwise(L, R, Reading)) {
    const std::int64_t A = L.Int, B = AsOrdinal(R);
    return MakeInt(IsOr ? A | B : A & B);
  }
  if (!IsBoolish(L, Reading) || !IsBoolish(R, Reading)) return Invalid();
  return MakeBool(IsOr ? AsBool(L) || AsBool(R) : AsBool(L) && AsBool(R));
}

TValue Xor(const TValue& L, const TValue& R, TReading& Reading) {
  if (L.Kind == vkInvalid || R.Kind == vkInvalid) return Invalid();
  if (L.Kind == vkReal || R.Kind == vkReal) return Invalid();
  if (IsVague(L) || IsVague(R)) return Unknown();
  if (IsBitwise(L, R, Reading)) return MakeInt(L.Int ^ AsOrdinal(R));
  if (!IsBoolish(L, Reading) || !IsBoolish(R, Reading)) return Invalid();
  return MakeBool(AsBool(L) != AsBool(R));
}

TValue Compare(TExprToken Op, const TValue& L, const TValue& R, TReading& Reading) {
  if (L.Kind == vkInvalid || R.Kind == vkInvalid) return Invalid();
  if (IsVague(L) || IsVague(R)) return Unknown();
  // Free Pascal compares any two ordinals; Pascal's types do not compare a Boolean with an integer.
  if ((L.Kind == vkBool) != (R.Kind == vkBool)) {
    Reading.Parted = true;
    if (Reading.Typed) return Invalid();
  }
  int Order;  // -1, 0, 1
  if (L.Kind == vkReal || R.Kind == vkReal) {
    if (!IsNumber(L) || !IsNumber(R)) return Invalid();
    const double A = AsReal(L), B = AsReal(R);
    Order = A < B ? -1 : A > B ? 1 : 0;
  } else {
    // Integers, and Booleans as the ordinals 0 and 1.
    const std::int64_t A = AsOrdinal(L), B = AsOrdinal(R);
    Order = A < B ? -1 : A > B ? 1 : 0;
  }
  switch (Op) {
  case etEq: return MakeBool(Order == 0);
  case etNe: return MakeBool(Order != 0);
  case etLt: return MakeBool(Order < 0);
  case etGt: return MakeBool(Order > 0);
  case etLe: return MakeBool(Order <= 0);
  default: return MakeBool(Order >= 0);
  }
}

// + - * / div mod shl shr. Whatever would overflow 64 bits, divide by zero or shift by 64 or
// more is unknown: the compiler decides it, this program never computes it.
TValue Arithmetic(TExprToken Op, const TValue& L, const TValue& R) {
  if (L.Kind == vkInvalid || R.Kind == vkInvalid) return Invalid();
  const bool IntegerOnly = Op == etDiv || Op == etMod || Op == etShl || Op == etShr;
  if (IntegerOnly && (L.Kind == vkReal || R.Kind == vkReal)) return Invalid();
  if (!IsNumber(L) || !IsNumber(R)) return Unknown();
  if (Op == etSlash) {
    const double B = AsReal(R);
    return B == 0 ? Unknown() : MakeReal(AsReal(L) / B);
  }
  if (L.Kind == vkReal || R.Kind == vkReal) {
    const double A = AsReal(L), B = AsReal(R);
    return MakeReal(Op == etPlus ? A + B : Op == etMinus ? A - B : A * B);
  }
  const std::int64_t A = L.Int, B = R.Int;
  std::int64_t Out = 0;
  switch (Op) {
  case etPlus: return __builtin_add_overflow(A, B, &Out) ? Unknown() : MakeInt(Out);
  case etMinus: return __builtin_sub_overflow(A, B, &Out) ? Unknown() : MakeInt(Out);
  case etStar: return __builtin_mul_overflow(A, B, &Out) ? Unknown() : MakeInt(Out);
  case etDiv:
  case etMod:
    if (B == 0 || (A == std::numeric_limits<std::int64_t>::min() && B == -1)) return Unknown();
    return MakeInt(Op == etDiv ? A / B : A % B);
  default:  // shl, shr: on the 64 bits, shr filling with zeros
    if (B < 0 || B >= 64) return Unknown();
    return MakeInt(Op == etShl ? std::int64_t(std::uint64_t(A) << B)
                               : std::int64_t(std::uint64_t(A) >> B));
  }
}

TValue Binary(TExprToken Op, const TValue& L, const TValue& R, TReading& Reading) {
  switch (Op) {
  case etAnd: return AndOr(false, L, R, Reading);
  case etOr: return AndOr(true, L, R, Reading);
  case etXor: return Xor(L, R, Reading);
  case etEq:
  case etNe:
  case etLt:
  case etGt:
  case etLe:
  case etGe: return Compare(Op, L, R, Reading);
  case etIn:
    if (L.Kind == vkInvalid || R.Kind == vkInvalid) return Invalid();
    return R.Kind == vkMembership ? FromTruth(R.Member) : Unknown();
  case etIs: return L.Kind == vkInvalid || R.Kind == vkInvalid ? Invalid() : Unknown();
  default: return Arithmetic(Op, L, R);
  }
}

TValue Unary(TExprToken Op, const TValue& V, TReading& Reading) {
  if (V.Kind == vkInvalid) return V;
  if (IsVague(V)) return Unknown();
  switch (Op) {
  case etNot:
    // A Boolean is negated, an integer bit by bit.
    if (IsBoolish(V, Reading)) return MakeBool(!AsBool(V));
    return V.Kind == vkInt ? MakeInt(~V.Int) : Invalid();
  case etMinus:
    if (V.Kind == vkReal) return MakeReal(-V.Real);
    if (V.Kind != vkInt || V.Int == std::numeric_limits<std::int64_t>::min()) return Unknown();
    return MakeInt(-V.Int);
  case etPlus: return IsNumber(V) ? V : Unknown();
  default: return Unknown();  // @
  }
}

TTruth Or(TTruth A, TTruth B) {
  if (A == trTrue || B == trTrue) return trTrue;
  return A == trFalse && B == trFalse ? trFalse : trUnknown;
}

TTruth AsTruth(const TValue& V) {
  return V.Kind == vkBool ? (V.Bool ? trTrue : trFalse) : trUnknown;
}

// Whether Free Pascal's preprocessor reads C in a condition: blanks, and the characters its
// tokens are made of. It stops with an error at any other, such as `#`, `@`, `;` or a letter
// outside ASCII.
bool FreePascalReads(char16_t C) {
  if (C <= u' ' || C == u'_' || (C >= u'0' && C <= u'9')) return true;
  if ((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z')) return true;
  for (const char16_t Token : u"'$%&.,()[]+-*/=<>}")
    if (C == Token) return true;
  return false;
}

// What a reading makes of the value of the whole condition.
enum TAnswer : std::uint8_t { anFalse = 0, anTrue = 1, anUnknown = 2, anRejected = 3 };
TAnswer Answer(const TValue& V, TReading& Reading) {
  if (IsBoolish(V, Reading)) return AsBool(V) ? anTrue : anFalse;
  if (V.Kind == vkInvalid || IsNumber(V)) return anRejected;  // a type error, or no Boolean
  return anUnknown;
}

// One pass over the text in one reading: a tokenizer one token ahead and a priority-climbing
// parser, whose recursion Depth keeps within MaxExpressionDepth. The parse does not depend on
// the values, so both readings parse alike; the first reports the names, the Defined tests and
// a syntax error in Result.
class TEvaluator {
public:
  TEvaluator(std::u16string_view AText, const TExpressionFacts& AFacts, TExpressionResult& AResult,
             bool Typed)
      : Text(AText), Facts(AFacts), Result(AResult), Reading{Typed}, Collect(!Typed) {}

  // What this reading makes of the text; unknown after a syntax error. Tokens after a
  // complete expression are ignored, as the compilers ignore them.
  TAnswer Run() { return Answer(RunValue(), Reading); }
  // The value itself, of no use after a syntax error.
  TValue RunValue() {
    Next();
    const TValue V = SubExpr(0, nullptr);
    if (Collect) {
      if (Failed) CollectRemainingCalls();
      Result.Names.resize(NameCount);
      Result.DefinedCalls.resize(CallCount);
    }
    return V;
  }
  bool SyntaxError() const { return Failed; }
  // Whether the other reading may give another answer.
  bool ReadingsParted() const { return Reading.Parted; }

  // How much of the text Free Pascal's preprocessor reads without an error: it reads the
  // expression and the one token after it (which ends the expression; the rest is passed over).
  enum TFit : std::uint8_t { fiRead = 0, fiNotTheExpression = 1, fiNotTheTokenAfter = 2 };
  TFit FreePascalFit() const {
    if (Kind != etEnd &&
        (Text[Start] == u'\'' ? Kind == etBad : !FreePascalReads(Text[Start])))
      return fiNotTheTokenAfter;
    for (std::uint32_t I = 0; I < Start; ++I) {
      if (Text[I] == u'\'') {  // a quoted string, '' within it
        while (++I < Start && Text[I] != u'\'')
          ;
      } else if (!FreePascalReads(Text[I])) {
        return fiNotTheExpression;
      }
    }
    return fiRead;
  }

private:
  std::u16string_view Text;
  const TExpressionFacts& Facts;
  TExpressionResult& Result;
  TReading Reading;
  bool Collect;  // report names, calls and a syntax error in Result
  std::size_t NameCount = 0;
  std::size_t CallCount = 0;
  int Depth = 0;
  bool Failed = false;
  std::uint32_t Pos = 0;
  // The current token: its kind, its text [Start, End), and for identifiers the name without
  // a leading `&`.
  TExprToken Kind = etEnd;
  std::uint32_t Start = 0;
  std::uint32_t End = 0;
  std::uint32_t NameStart = 0;
  bool Qualified = false;  // an identifier with dots: Unit.Name
  std::int64_t IntValue = 0;
  double RealValue = 0;

  char16_t At(std::uint32_t I) const { return I < Text.size() ? Text[I] : char16_t(0); }
  std::u16string_view Name() const { return Text.substr(NameStart, End - NameStart); }

  void Fail() {
    if (!Failed && Collect) Result.Malformed = true;
    Failed = true;
  }

  void AddName(std::u16string_view N) {
    if (!Collect) return;
    if (NameCount < Result.Names.size())
      Result.Names[NameCount].assign(N.data(), N.size());
    else
      Result.Names.emplace_back(N);
    ++NameCount;
  }

  void AddCall(std::uint32_t CallStart, std::uint32_t CallEnd, std::u16string_view Symbol,
               bool Negated) {
    if (!Collect) return;
    if (CallCount == Result.DefinedCalls.size()) Result.DefinedCalls.emplace_back();
    TDefinedCall& Call = Result.DefinedCalls[CallCount++];
    Call.Start = CallStart;
    Call.Length = CallEnd - CallStart;
    Call.Symbol.assign(Symbol.data(), Symbol.size());
    Call.Negated = Negated;
  }

  // Digits of Base from Pos, `_` between them allowed; false when there is none. Overflow is
  // set when the value does not fit in 64 bits signed.
  bool ReadDigits(int Base, std::uint64_t& Value, bool& Overflow) {
    bool Any = false;
    for (;; ++Pos) {
      const char16_t C = At(Pos);
      if (C == u'_' && Any) continue;
      const int D = DigitValue(C);
      if (D >= Base) break;
      Any = true;
      if (Value > (std::uint64_t(std::numeric_limits<std::int64_t>::max()) - D) / Base)
        Overflow = true;
      else
        Value = Value * Base + D;
    }
    return Any;
  }

  void ReadNumber(int Base) {
    std::uint64_t Value = 0;
    bool Overflow = false;
    if (!ReadDigits(Base, Value, Overflow)) {
      Kind = etBad;
      return;
    }
    if (Base == 10) {
      const bool Fraction = At(Pos) == u'.' && DigitValue(At(Pos + 1)) < 10;
      if (Fraction || ExponentFollows()) {
        ReadReal();
        return;
      }
    }
    Kind = Overflow ? etNumberOverflow : etInt;
    IntValue = std::int64_t(Value);
  }

  // Whether an exponent (e, an optional sign, a digit) starts at Pos.
  bool ExponentFollows() const {
    if ((At(Pos) | 0x20) != u'e') return false;
    const std::uint32_t P = At(Pos + 1) == u'+' || At(Pos + 1) == u'-' ? Pos + 2 : Pos + 1;
    return DigitValue(At(P)) < 10;
  }

  // The rest of a decimal number that has a fraction or an exponent; Start is its first digit.
  void ReadReal() {
    if (At(Pos) == u'.') {
      ++Pos;
      std::uint64_t Ignored = 0;
      bool Overflow = false;
      (void)ReadDigits(10, Ignored, Overflow);
    }
    if (ExponentFollows()) {
      Pos += At(Pos + 1) == u'+' || At(Pos + 1) == u'-' ? 2 : 1;
      std::uint64_t Ignored = 0;
      bool Overflow = false;
      (void)ReadDigits(10, Ignored, Overflow);
    }
    char Buffer[64];
    std::size_t Length = 0;
    for (std::uint32_t I = Start; I < Pos; ++I) {
      if (Text[I] == u'_') continue;
      if (Length == sizeof Buffer) {
        Kind = etNumberOverflow;
        return;
      }
      Buffer[Length++] = char(Text[I]);
    }
    const auto [Ptr, Ec] = std::from_chars(Buffer, Buffer + Length, RealValue);
    Kind = Ec == std::errc() && Ptr == Buffer + Length ? etReal : etNumberOverflow;
  }

  // 'text' with '' inside, and #n or #$n codes, in any sequence: one string.
  void ReadString() {
    Kind = etString;
    for (;;) {
      if (At(Pos) == u'\'') {
        for (++Pos;; ++Pos) {
          if (Pos >= Text.size()) {
            Kind = etBad;
            return;
          }
          if (Text[Pos] == u'\'') {
            if (At(Pos + 1) != u'\'') break;
            ++Pos;
          }
        }
        ++Pos;
      } else if (At(Pos) == u'#') {
        ++Pos;
        std::uint64_t Ignored = 0;
        bool Overflow = false;
        const int Base = At(Pos) == u'$' ? 16 : 10;
        if (Base == 16) ++Pos;
        if (!ReadDigits(Base, Ignored, Overflow)) {
          Kind = etBad;
          return;
        }
      } else {
        return;
      }
    }
  }

  void ReadIdentifier() {
    Kind = etIdent;
    Qualified = false;
    while (IsIdentChar(At(Pos)))
      ++Pos;
    while (At(Pos) == u'.' && IsIdentStart(At(Pos + 1))) {
      Qualified = true;
      Pos += 2;
      while (IsIdentChar(At(Pos)))
        ++Pos;
    }
    if (Qualified || NameStart != Start) return;
    for (const TWord& W : Words)
      if (IsWord(Text.data() + Start, Pos - Start, W.Lower)) {
        Kind = W.Kind;
        return;
      }
  }

  void Next() {
    while (Pos < Text.size() && Text[Pos] <= u' ')
      ++Pos;
    Start = NameStart = Pos;
    if (Pos >= Text.size()) {
      Kind = etEnd;
      End = Pos;
      return;
    }
    const char16_t C = Text[Pos++];
    switch (C) {
    case u'(': Kind = etLParen; break;
    case u')': Kind = etRParen; break;
    case u'[': Kind = etLBracket; break;
    case u']': Kind = etRBracket; break;
    case u',': Kind = etComma; break;
    case u'+': Kind = etPlus; break;
    case u'-': Kind = etMinus; break;
    case u'*': Kind = etStar; break;
    case u'/': Kind = etSlash; break;
    case u'=': Kind = etEq; break;
    case u'@': Kind = etAt; break;
    case u'<':
      Kind = At(Pos) == u'>' ? etNe : At(Pos) == u'=' ? etLe : etLt;
      if (Kind != etLt) ++Pos;
      break;
    case u'>':
      Kind = At(Pos) == u'=' ? etGe : etGt;
      if (Kind != etGt) ++Pos;
      break;
    case u'.':
      Kind = At(Pos) == u'.' ? etDotDot : etOther;
      if (Kind != etOther) ++Pos;
      break;
    case u'$': ReadNumber(16); break;
    case u'%': ReadNumber(2); break;
    case u'&':
      if (DigitValue(At(Pos)) < 8) {
        ReadNumber(8);
      } else if (IsIdentStart(At(Pos))) {
        NameStart = Pos;  // &name: a name that may be a word of the language
        ReadIdentifier();
      } else {
        Kind = etBad;
      }
      break;
    case u'\'':
    case u'#':
      --Pos;
      ReadString();
      break;
    default:
      if (C >= u'0' && C <= u'9') {
        --Pos;
        ReadNumber(10);
      } else if (IsIdentStart(C)) {
        ReadIdentifier();
      } else {
        Kind = etOther;
      }
    }
    End = Pos;
  }

  bool Expect(TExprToken Wanted) {
    if (Kind != Wanted) {
      Fail();
      return false;
    }
    Next();
    return true;
  }

  // An expression of operators above Limit. InLeft is the left side when this operand is the
  // right side of `in`, so that a set literal here answers the membership test.
  TValue SubExpr(int Limit, const TValue* InLeft) {
    if (++Depth > MaxExpressionDepth) {
      Fail();
      return Unknown();
    }
    TValue V;
    if (Kind == etNot || Kind == etMinus || Kind == etPlus || Kind == etAt) {
      const TExprToken Op = Kind;
      Next();
      V = Unary(Op, SubExpr(UnaryPriority, nullptr), Reading);
    } else {
      V = Factor(InLeft);
    }
    while (!Failed && BinaryPriority[Kind] > Limit) {
      const TExprToken Op = Kind;
      const int Priority = BinaryPriority[Kind];
      Next();
      const TValue R = SubExpr(Priority, Op == etIn ? &V : nullptr);
      V = Binary(Op, V, R, Reading);
    }
    --Depth;
    return V;
  }

  TValue Factor(const TValue* InLeft) {
    TValue V;
    switch (Kind) {
    case etInt: V = MakeInt(IntValue); break;
    case etReal: V = MakeReal(RealValue); break;
    case etNumberOverflow:
    case etString: break;
    case etTrue: V = MakeBool(true); break;
    case etFalse: V = MakeBool(false); break;
    case etLParen:
      Next();
      V = SubExpr(0, nullptr);
      (void)Expect(etRParen);
      return V;
    case etLBracket: return SetLiteral(InLeft);
    case etIdent: return Identifier();
    default: Fail(); return V;
    }
    Next();
    return V;
  }

  // [a, b, c..d]: with a left side of `in`, the answer of the membership test.
  TValue SetLiteral(const TValue* InLeft) {
    Next();
    TTruth Member = trFalse;
    bool Invalidated = InLeft && InLeft->Kind == vkInvalid;
    if (Kind != etRBracket) {
      for (;;) {
        const TValue Low = SubExpr(0, nullptr);
        TValue Test;
        if (Kind == etDotDot) {
          Next();
          const TValue High = SubExpr(0, nullptr);
          if (InLeft)
            Test = AndOr(false, Compare(etGe, *InLeft, Low, Reading),
                         Compare(etLe, *InLeft, High, Reading), Reading);
        } else if (InLeft) {
          Test = Compare(etEq, *InLeft, Low, Reading);
        }
        if (Failed) return Unknown();
        if (Test.Kind == vkInvalid) Invalidated = true;
        Member = Or(Member, AsTruth(Test));
        if (Kind != etComma) break;
        Next();
      }
    }
    if (!Expect(etRBracket)) return Unknown();
    if (!InLeft) return Unknown();
    if (Invalidated) return Invalid();
    TValue V;
    V.Kind = vkMembership;
    V.Member = Member;
    return V;
  }

  TValue Identifier() {
    const std::uint32_t CallStart = Start;
    const std::u16string_view N = Name();
    TFunction Function = fnNone;
    if (!Qualified && NameStart == Start)
      for (const TFunctionWord& W : FunctionWords)
        if (IsWord(N.data(), N.size(), W.Lower)) Function = W.Kind;
    Next();
    if (Function == fnDefined || Function == fnUndefined)
      return DefinedCall(CallStart, Function == fnUndefined);
    if (Kind != etLParen) {
      AddName(N);
      const TConstValue* Value = Facts.Constant(N);
      if (!Value) return Facts.ValueRequired(N) ? Invalid() : Unknown();
      if (Value->IsBool) return MakeBool(Value->Int != 0);
      return Value->IsReal ? MakeReal(Value->Real) : MakeInt(Value->Int);
    }
    if (Function == fnDeclared || Function == fnSizeOf) return TypeArgument(Function == fnSizeOf);
    // High, Low, Ord and any other function or typecast: the arguments are expressions, parsed
    // for their names and Defined tests; the value is left to the compiler.
    Next();
    if (Kind != etRParen) {
      for (;;) {
        (void)SubExpr(0, nullptr);
        if (Failed || Kind != etComma) break;
        Next();
      }
    }
    (void)Expect(etRParen);
    return Unknown();
  }

  // Defined(X), Undefined(X), or the same without parentheses; the current token follows the
  // function's name.
  TValue DefinedCall(std::uint32_t CallStart, bool Negated) {
    const bool Paren = Kind == etLParen;
    if (Paren) Next();
    if ((Kind != etIdent && Kind != etTrue && Kind != etFalse) || Qualified) {
      Fail();
      return Unknown();
    }
    const std::u16string_view Symbol = Name();
    std::uint32_t CallEnd = End;
    Next();
    if (Paren) {
      CallEnd = End;
      if (!Expect(etRParen)) return Unknown();
    }
    AddCall(CallStart, CallEnd, Symbol, Negated);
    AddName(Symbol);
    TTruth State = Facts.SymbolState(Symbol);
    if (Negated && State != trUnknown) State = State == trTrue ? trFalse : trTrue;
    return FromTruth(State);
  }

  // The argument of Declared or SizeOf: a name, a type or a variable, read as balanced tokens
  // since it need not be an expression (`Declared(TList<,>)`). Only SizeOf of a single name
  // whose size the facts fix is known.
  TValue TypeArgument(bool IsSizeOf) {
    Next();
    const std::u16string_view First = Name();
    const bool FirstIsName = Kind == etIdent;
    int Count = 0;
    for (int Nesting = 0;; ++Count) {
      if (Kind == etEnd || Kind == etBad) {
        Fail();
        return Unknown();
      }
      if (Kind == etLParen || Kind == etLBracket) ++Nesting;
      if (Kind == etRParen || Kind == etRBracket) {
        if (Nesting == 0) break;
        --Nesting;
      }
      if (Kind == etIdent) AddName(Name());
      Next();
    }
    Next();
    if (Count == 0) {
      Fail();
      return Unknown();
    }
    if (!IsSizeOf || Count != 1 || !FirstIsName) return Unknown();
    const std::int64_t Size = Facts.SizeOf(First);
    return Size > 0 ? MakeInt(Size) : Unknown();
  }

  // After a syntax error: the Defined and Undefined tests in the rest of the text, so that the
  // caller sees every test of a condition that stays as written.
  void CollectRemainingCalls() {
    while (Kind != etEnd) {
      if (Kind == etIdent && !Qualified && NameStart == Start &&
          (IsWord(Text.data() + Start, End - Start, "defined") ||
           IsWord(Text.data() + Start, End - Start, "undefined"))) {
        const std::uint32_t CallStart = Start;
        const bool Negated = (Text[Start] | 0x20) == u'u';
        Next();
        const bool Paren = Kind == etLParen;
        if (Paren) Next();
        if (Kind != etIdent || Qualified) continue;
        const std::u16string_view Symbol = Name();
        std::uint32_t CallEnd = End;
        Next();
        if (Paren) {
          if (Kind != etRParen) continue;
          CallEnd = End;
          Next();
        }
        AddCall(CallStart, CallEnd, Symbol, Negated);
      } else {
        Next();
      }
    }
  }
};

}  // namespace

namespace {

// Clears Result for a new text; false, with the text malformed, when offsets cannot hold it.
bool StartResult(std::u16string_view Text, TExpressionResult& Result) {
  Result.Value = trUnknown;
  Result.Malformed = false;
  if (Text.size() < std::numeric_limits<std::uint32_t>::max()) return true;
  Result.Malformed = true;
  Result.DefinedCalls.clear();
  Result.Names.clear();
  return false;
}

}  // namespace

void EvaluateExpression(std::u16string_view Text, const TExpressionFacts& Facts,
                        TExpressionResult& Result) {
  if (!StartResult(Text, Result)) return;
  // Free Pascal's reading decides, unless Pascal's typed reading could answer otherwise: a
  // typed answer that differs or is unknown leaves the condition to the compiler, and so does a
  // text that only Free Pascal rejects (a character its preprocessor does not read, such as the
  // `#` of `#65`). A text that both reject is malformed, and so is an expression followed by a
  // token that Free Pascal cannot read.
  TEvaluator ZeroOneBoolean(Text, Facts, Result, false);
  TAnswer First = ZeroOneBoolean.Run();
  if (ZeroOneBoolean.SyntaxError()) return;
  const TEvaluator::TFit Fit = ZeroOneBoolean.FreePascalFit();
  if (Fit == TEvaluator::fiNotTheTokenAfter) {
    Result.Malformed = true;
    return;
  }
  TAnswer Second = First;  // unless the readings part on the way
  if (ZeroOneBoolean.ReadingsParted() &&
      (First != anUnknown || Fit == TEvaluator::fiNotTheExpression)) {
    TEvaluator Typed(Text, Facts, Result, true);
    Second = Typed.Run();
  }
  if (Fit == TEvaluator::fiNotTheExpression) First = anRejected;
  if (First == anRejected)
    Result.Malformed = Second == anRejected;
  else if (First != anUnknown && (Second == First || Second == anRejected))
    Result.Value = First == anTrue ? trTrue : trFalse;
}

bool EvaluateConstant(std::u16string_view Text, const TExpressionFacts& Facts,
                      TExpressionResult& Result, TConstValue& Value) {
  if (!StartResult(Text, Result)) return false;
  TEvaluator FreePascal(Text, Facts, Result, false);
  const TValue V = FreePascal.RunValue();
  if (FreePascal.SyntaxError()) return false;
  const TEvaluator::TFit Fit = FreePascal.FreePascalFit();
  if (Fit != TEvaluator::fiRead) {
    Result.Malformed = Fit == TEvaluator::fiNotTheTokenAfter;
    return false;
  }
  if (V.Kind == vkInvalid || V.Kind == vkReal) {
    Result.Malformed = true;  // a type error, or a value neither Boolean nor integer
    return false;
  }
  if (V.Kind != vkBool && V.Kind != vkInt) return false;
  // Where Pascal's types could read the text otherwise, the value is left to the compiler.
  if (FreePascal.ReadingsParted()) {
    TEvaluator Typed(Text, Facts, Result, true);
    const TValue W = Typed.RunValue();
    if (W.Kind != V.Kind || W.Bool != V.Bool || W.Int != V.Int) return false;
  }
  Value = {};
  Value.IsBool = V.Kind == vkBool;
  Value.Int = V.Kind == vkBool ? std::int64_t(V.Bool) : V.Int;
  return true;
}
