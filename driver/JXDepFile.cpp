#include "driver/JXDepFile.h"

#include "driver/JXOutputFile.h"
#include "platform/JXPlatform.h"
#include "utils/JXUtils.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

std::string EscapeDepName(std::string_view Name) {
  std::string Result;
  Result.reserve(Name.size());
  for (std::size_t I = 0; I < Name.size(); ++I) {
    const char C = Name[I];
    if (C == ' ' || C == '\t') {
      // make reads "\\ " as a backslash and a blank that ends the name: the backslashes
      // before a blank are doubled, so that they stay backslashes of the name.
      for (std::size_t J = I; J > 0 && Name[J - 1] == '\\'; --J)
        Result += '\\';
      Result += '\\';
    } else if (C == '$') {
      Result += '$';
    } else if (C == '#') {
      Result += '\\';
    }
    Result += C;
  }
  return Result;
}

namespace {

// make and ninja read a line of any length; the continuation keeps lines short enough to read.
constexpr std::size_t MaxColumns = 75;

}  // namespace

std::string DepFileText(const std::vector<TDepRule>& Rules) {
  std::string Text;
  std::vector<std::string> Phony;
  std::unordered_set<std::string> Named;
  for (const TDepRule& Rule : Rules) {
    Text += EscapeDepName(Rule.Target);
    Text += ':';
    std::size_t Column = Text.size() - (Text.rfind('\n') + 1);
    const auto Add = [&](const std::string& Name) {
      const std::string Escaped = EscapeDepName(Name);
      if (Column + 1 + Escaped.size() > MaxColumns && Column > 1) {
        Text += " \\\n";
        Column = 0;
      }
      Text += ' ';
      Text += Escaped;
      Column += 1 + Escaped.size();
    };
    Add(Rule.Input);
    for (const std::string& Include : Rule.Includes) {
      Add(Include);
      if (Named.insert(Include).second) Phony.push_back(Include);
    }
    Text += '\n';
  }
  for (const std::string& Include : Phony)
    Text += '\n' + EscapeDepName(Include) + ":\n";
  return Text;
}

namespace {

// Whether Id is the file of one of the names that the rules hold.
bool NamesFileOfRules(const Platform::TFileId& Id, const std::vector<TDepRule>& Rules) {
  const auto Same = [&Id](const std::string& Name) {
    Platform::TFileId Other;
    return Platform::GetFileIdByName(Name, Other) && Other == Id;
  };
  for (const TDepRule& Rule : Rules) {
    if (Same(Rule.Target) || Same(Rule.Input)) return true;
    for (const std::string& Include : Rule.Includes)
      if (Same(Include)) return true;
  }
  return false;
}

}  // namespace

void WriteDepFile(const std::string& FileName, const std::vector<TDepRule>& Rules) {
  // The dependency file never takes the place of a file that the run read or wrote: an
  // include file or an output named by mistake would be lost.
  if (Platform::TFileId Id; Platform::GetFileIdByName(FileName, Id) && NamesFileOfRules(Id, Rules))
    throw Exception("The dependency file %s is a file of the run: its input, its output or an "
                    "include file.",
                    {FileName});
  const std::string Text = DepFileText(Rules);
  TJXOutputFile Output(FileName);  // make never reads half a file
  for (std::size_t At = 0; At < Text.size();) {
    const auto Count = std::int32_t(std::min<std::size_t>(Text.size() - At, 1 << 20));
    Output.Stream.WriteAll(Text.data() + At, Count);
    At += std::size_t(Count);
  }
  Output.Commit();
}
