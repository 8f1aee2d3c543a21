#include "frontend/library_match.h"

void loadRunLibraries() {}

bool matchLibraryProc(Proc*) { return false; }
