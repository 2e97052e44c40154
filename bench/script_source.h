// Generated script sources for the script language benchmarks.
#pragma once

#include <string>

namespace tarvok::bench {

// About iBytes of script: routines with long expressions and a big case statement.
inline std::string GenerateLargeScript(size_t iBytes) {
  std::string s = "program Large;\nvar Total: Integer;\n";
  int n = 0;
  while (s.size() < iBytes) {
    std::string name = "Routine" + std::to_string(n);
    s += "function " + name + "(a, b: Integer; const c: string): Integer;\nvar i, k: Integer;\nbegin\n";
    s += "  k := 0;\n  for i := 0 to a do\n  begin\n    k := k + (a * " + std::to_string(n % 97) +
         " - b div 3) mod 7";
    for (int t = 0; t < 12; ++t) s += " + (i xor " + std::to_string(t) + ") * (b - " + std::to_string(t) + ")";
    s += ";\n    if (k > 1000) and (Length(c) > 0) then k := k - 1000;\n  end;\n  case k mod 64 of\n";
    for (int c = 0; c < 64; ++c) s += "    " + std::to_string(c) + ": k := k + " + std::to_string(c * 3) + ";\n";
    s += "  else\n    k := 0;\n  end;\n  Result := k;\nend;\n\n";
    ++n;
  }
  s += "begin\n  Total := 0;\n";
  for (int i = 0; i < n; i += 50) s += "  Total := Total + Routine" + std::to_string(i) + "(3, 4, 'x');\n";
  s += "end.\n";
  return s;
}

}  // namespace tarvok::bench
