#pragma once
// The program: banner, options, the preprocessing run and the console messages.

#include <ostream>
#include <string>
#include <vector>

// Runs the program on the parameters (without the program name), writing every console line
// to Out; returns the exit code (0 success, 1 scanner error, 2 any other error or usage).
int PasmillMain(const std::vector<std::string>& Params, std::ostream& Out);
