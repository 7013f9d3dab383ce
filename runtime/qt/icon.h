// The program's own icon, drawn once as data/morvex.svg and rasterised at
// build time into the executable's resources.
#pragma once

#include <QIcon>

namespace morvex {

QIcon programIcon();

}  // namespace morvex
