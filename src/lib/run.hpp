// The run routine: start-up of the native program.
#pragma once

namespace qv::lib {

// Exit code 101 for a fatal start-up failure, 0 otherwise.
int run(int argc, char** argv);

}  // namespace qv::lib
