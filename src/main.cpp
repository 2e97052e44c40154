// The one executable of the system; the "-mode" word on its command line picks the role.
#include <cstdio>

#include "platform/version.h"

int main(int argc, char** argv) {
  std::printf("Tarvok %s\n", tarvok::GetVersionString(true, true).c_str());
  return 0;
}
