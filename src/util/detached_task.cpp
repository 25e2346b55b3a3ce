#include "util/detached_task.hpp"

#include "util/log.hpp"

namespace qv {

void log_escaped(FaultLine line, std::exception_ptr escaped) {
    if (!escaped) return;
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
        log::err_line(line(e.what()));
    } catch (...) {
        log::err_line(line("excepción desconocida"));
    }
}

}  // namespace qv
