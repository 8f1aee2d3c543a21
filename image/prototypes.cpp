#include "image/prototypes.h"

bool loadPrototypes() { return false; }
bool applyLibraryPrototype(Proc*) { return false; }
