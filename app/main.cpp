// hoopvale: the game binary.
#include "app/app.h"

int main(int argc, char** argv) {
    return hv::runApp(argc, argv);
}
