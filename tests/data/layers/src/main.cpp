// Above every layer.
#include "high/c.h"
int main() { return 0; }
