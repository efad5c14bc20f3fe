// Registers every game behaviour with the class registry, so scene files can name them.
#pragma once

namespace hv {
void registerGameClasses();
}
