#pragma once
// Dependency files for make and ninja: for each output a rule naming the input and every
// include file that its run opened, and an empty rule for each include file, so that make
// does not stop when one of them is deleted.

#include <string>
#include <string_view>
#include <vector>

struct TDepRule {
  std::string Target;                 // the output file
  std::string Input;                  // the file it was made from
  std::vector<std::string> Includes;  // the include files opened for it
};

// A name as make reads it: a blank or tab gets a backslash in front (and the backslashes just
// before it are doubled), '#' becomes "\#" and '$' becomes "$$". Nothing else changes.
std::string EscapeDepName(std::string_view Name);

// The text of a dependency file: the rules in the order given, each "target: input includes"
// with long lines continued by " \" at 75 columns, then an empty rule "include:" for each
// include file, each once, in the order first named.
std::string DepFileText(const std::vector<TDepRule>& Rules);

// Writes DepFileText(Rules) to FileName, created or emptied; the stream errors of the file
// ("Cannot create file %s", "Stream write error") leave through their exceptions, and so does
// a FileName that is one of the files the rules name, which is left as it is.
void WriteDepFile(const std::string& FileName, const std::vector<TDepRule>& Rules);
