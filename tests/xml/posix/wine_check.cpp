/*
 * Answers with a constant false, so Wine-only branches are not taken.
 */
#include "xml/wine_check.h"

bool runningUnderWine() { return false; }
