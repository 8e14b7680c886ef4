// wine_check.h - whether the suite runs under Wine, whose msxml3 differs from
// the real component in a few places (each skip names its deviation).
#pragma once

bool runningUnderWine();
