/*
 * Logs an escaped exception; a null pointer, meaning a normal end, logs nothing.
 */
#include "util/detached_task.hpp"

#include "util/exception_text.hpp"
#include "util/log.hpp"

namespace qv {

void log_escaped(FaultLine line, std::exception_ptr escaped) {
    if (escaped) log::err_line(line(exception_text(escaped)));
}

}  // namespace qv
