// The channel between copies of the program, on this system's own transport (a Unix socket, or
// a named pipe under Windows): bytes both ways, the waits that give up, a peer that goes away,
// and nobody listening.
#include "platform/local_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace marbloft {
namespace {

using namespace std::chrono_literals;

TEST(LocalChannel, CarriesBytesBothWaysAndGivesUpOnASilentOrGonePeer) {
    testing::TempDir dir;
    const auto path = dir / "channel";
    EXPECT_FALSE(connect_local(path, 500ms).value()) << "nobody listens yet";

    auto listener = LocalListener::listen(path);
    ASSERT_TRUE(listener) << listener.error().to_string();

    // Several peers one after another, each with a message larger than one transfer.
    for (int round = 0; round < 3; ++round) {
        auto client_side = std::async(std::launch::async, [&] { return connect_local(path, 2000ms); });
        auto server = listener->accept(5000ms);
        ASSERT_TRUE(server) << server.error().to_string();
        ASSERT_TRUE(server->has_value()) << "round " << round;
        auto client = client_side.get();
        ASSERT_TRUE(client) << client.error().to_string();
        ASSERT_TRUE(client->has_value());

        const std::string big(200'000 + round, static_cast<char>('a' + round));
        auto writer = std::async(std::launch::async,
                                 [&] { return (*client)->write_all(big.data(), big.size(), 2000ms); });
        std::string got(big.size(), '\0');
        ASSERT_TRUE((*server)->read_exact(got.data(), got.size(), 2000ms));
        ASSERT_TRUE(writer.get());
        EXPECT_EQ(got, big);

        const std::string reply = "ok";
        ASSERT_TRUE((*server)->write_all(reply.data(), reply.size(), 2000ms));
        char back[2];
        ASSERT_TRUE((*client)->read_exact(back, 2, 2000ms));
        EXPECT_EQ(std::string(back, 2), reply);

        // A peer that sends nothing is given up on; one that closes is told apart.
        char byte;
        EXPECT_EQ((*client)->read_exact(&byte, 1, 200ms).error().to_string(),
                  "the other side sent nothing for 200 ms");
        (*server)->close();
        EXPECT_EQ((*client)->read_exact(&byte, 1, 2000ms).error().to_string(),
                  "the other side closed the connection");
    }

    // Nobody came: nothing, within the time.
    auto none = listener->accept(100ms);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // wake() from another thread ends a long wait, and later waits at once.
    std::thread waker([&] {
        std::this_thread::sleep_for(200ms);
        listener->wake();
    });
    const auto start = std::chrono::steady_clock::now();
    auto woken = listener->accept(30'000ms);
    waker.join();
    ASSERT_TRUE(woken);
    EXPECT_FALSE(woken->has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(listener->accept(30'000ms)->has_value());

    // Once the listener is gone nobody is there.
    listener->close();
    auto after = connect_local(path, 500ms);
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace marbloft
