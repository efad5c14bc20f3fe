// The game's entry: command line, data and content folders, the backend, the run.
#pragma once

namespace hv {
int runApp(int argc, char** argv);
}
