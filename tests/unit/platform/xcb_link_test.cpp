#include "platform/linux/xcb_link.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "support/xvfb.hpp"

namespace qv::platform {
namespace {

// This process's connections to the display: its sockets whose peer is the display's socket file.
int connections_to(const std::string& display) {
    const std::string x_socket = "/tmp/.X11-unix/X" + display.substr(1);
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        const int fd = std::stoi(entry.path().filename().string());
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path))
            continue;
        std::string path(peer.sun_path, length - offsetof(sockaddr_un, sun_path));
        if (!path.empty() && path[0] == '\0') path.erase(0, 1);  // the abstract twin of the same path
        count += std::string(path.c_str()) == x_socket ? 1 : 0;
    }
    return count;
}

Result<int> root_width(XcbLink& x) {
    XcbReply<xcb_get_geometry_reply_t> reply{
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), x.root()), nullptr)};
    if (!reply) return fail("sin respuesta");
    return static_cast<int>(reply->width);
}

bool answers_width(KeptXcbLink& link) {
    const auto width = link.run(root_width);
    return width.ok() && *width == test_x::XServer::kWidth;
}

TEST(KeptXcbLink, OneConnectionForEveryCallOfEveryThreadAndANewOneOnlyAfterTheServerWentAway) {
    // A number of its own, above those other tests' servers take as the first free one: the server is started
    // again under the same number below, and a first-free search elsewhere would take it in between.
    auto server = std::make_unique<test_x::XServer>(test_x::XServer::kWidth, test_x::XServer::kHeight,
                                                    ":" + std::to_string(9000 + ::getpid() % 900), "", 20);
    const std::string name = server->name();
    ASSERT_FALSE(name.empty());
    KeptXcbLink link(name);
    EXPECT_EQ(connections_to(name), 0);  // opened on first use only

    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int call = 0; call < 50; ++call)
                if (answers_width(link)) ++answered;
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered, 200);
    EXPECT_EQ(connections_to(name), 1);

    server.reset();
    const auto lost = link.run(root_width);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error(), "no se pudo abrir la pantalla X (" + name + ")");
    EXPECT_EQ(connections_to(name), 0);  // a broken connection is not kept

    test_x::XServer again(test_x::XServer::kWidth, test_x::XServer::kHeight, name);
    ASSERT_EQ(again.name(), name);
    EXPECT_TRUE(answers_width(link));
    EXPECT_TRUE(answers_width(link));
    EXPECT_EQ(connections_to(name), 1);
}

}  // namespace
}  // namespace qv::platform
