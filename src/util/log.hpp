// Diagnostic lines on standard output and standard error.
//
// Each line goes out in one write so that lines from different threads never interleave, and
// writing never fails: a closed or missing stream simply loses the line.
#pragma once

#include <string_view>

namespace qv::log {

void out_line(std::string_view line);
void err_line(std::string_view line);

// Broken pipes must not kill the process when a reader of our output goes away.
void ignore_sigpipe();

}  // namespace qv::log
