// The logger built as C++, for the suites written in it.
#include "reports.c"
