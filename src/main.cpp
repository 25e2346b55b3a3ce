// Process entry of the hub.
#include <cstdio>
#include <cstdlib>

#include "lib/run.hpp"

int main(int argc, char** argv) {
    return qv::lib::run(argc, argv);
}
