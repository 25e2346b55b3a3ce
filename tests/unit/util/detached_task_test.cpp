/*
 * Checks report_escaped, the completion handler given to co_spawn for tasks nobody waits for. When
 * an exception escapes the task, it writes one line to stderr, made by a function that receives
 * the cause; a normal end writes nothing. Small coroutines supply the different endings.
 */
#include "util/detached_task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace qv {
namespace {

namespace asio = boost::asio;

std::string task_line(std::string_view cause) {
    return "[prueba] tarea terminada por un fallo: " + std::string(cause);
}

asio::awaitable<void> ends_normally() {
    co_return;
}
asio::awaitable<void> throws_exception() {
    throw std::runtime_error("se rompió");
    // Never reached, but co_return is what makes this function a coroutine. Without it the
    // exception would leave at the plain call, before co_spawn had a task to watch.
    co_return;
}
asio::awaitable<void> throws_other() {
    throw 7;
    co_return;
}
asio::awaitable<int> throws_with_value() {
    throw std::logic_error("sin valor");
    co_return 1;
}

TEST(ReportEscaped, WritesOneLineForAnEscapedExceptionAndNothingOtherwise) {
    struct Case {
        const char* name;
        asio::awaitable<void> (*task)();
        std::string err;
    };
    const Case cases[] = {
        {"normal end", ends_normally, ""},
        {"exception", throws_exception, "[prueba] tarea terminada por un fallo: se rompió\n"},
        {"not an exception type", throws_other,
         "[prueba] tarea terminada por un fallo: excepción desconocida\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        // This only queues the task. Its body runs inside io.run(), so starting the capture after
        // this line loses no output.
        asio::co_spawn(io, c.task(), report_escaped(task_line));
        ::testing::internal::CaptureStderr();
        io.run();  // the task's end does not reach the caller
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    }
    // A task with a value completes with (exception, value): the same one line.
    asio::io_context io;
    asio::co_spawn(io, throws_with_value(), report_escaped(task_line));
    ::testing::internal::CaptureStderr();
    io.run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[prueba] tarea terminada por un fallo: sin valor\n");
}

}  // namespace
}  // namespace qv
