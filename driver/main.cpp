#include <iostream>
#include <string>
#include <vector>

#include "driver/PASMILL.h"

int main(int argc, char** argv) {
  std::vector<std::string> Params(argv + (argc > 0 ? 1 : 0), argv + argc);
  int Code = PasmillMain(Params, std::cout);
  std::cout.flush();
  return Code;
}
