/*
 * Both streams share one helper that joins text and newline in a single buffer before writing, so
 * the newline cannot be split off by another thread's line. Write errors are swallowed.
 */
#include "util/log.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv::log {
namespace {

void write_line(int fd, std::string_view line) {
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    const char* data = buffer.data();
    size_t left = buffer.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // closed, full or missing stream: the line is lost, never an error
        }
        // A write may accept only part of the buffer; the loop goes on from the first byte not
        // taken.
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void out_line(std::string_view line) {
    write_line(STDOUT_FILENO, line);
}
void err_line(std::string_view line) {
    write_line(STDERR_FILENO, line);
}

void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace qv::log
