#include "scanner/JXPascalExpression.h"

// Placeholder until the evaluator lands: every expression is unknown.
void EvaluateExpression(std::u16string_view Text, const TExpressionFacts& Facts,
                        TExpressionResult& Result) {
  (void)Text;
  (void)Facts;
  Result.Value = trUnknown;
  Result.Malformed = false;
  Result.DefinedCalls.clear();
  Result.Names.clear();
}
