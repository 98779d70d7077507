// The channel to a child process: whole messages both ways, waits with a limit, and an end that has gone.
#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"

using namespace qf;

TEST(Channel, TalksToAChildOnItsDescriptorThree) {
    TChildProcess child;
    TChannel channel;
    // Answers one line and ends; the channel is its descriptor 3, whatever number it has here.
    ASSERT_TRUE(
        child.StartWithChannel({"/bin/sh", "-c", "read line <&3; printf '%s!' \"$line\" >&3"}, channel));
    std::string got;
    EXPECT_EQ(channel.Receive(got, 50), TChannel::TReceive::Timeout); // nothing said yet
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(channel.SendAll("hello\n"));
    while (channel.Receive(got, 30'000) == TChannel::TReceive::Data) {
    }
    EXPECT_EQ(got, "hello!");
    EXPECT_TRUE(child.WaitFor(30'000));
    EXPECT_EQ(child.ExitCode(), 0);
    // Writing to a process that has gone fails instead of raising SIGPIPE.
    EXPECT_FALSE(channel.SendAll(std::string(1 << 20, 'x')));
    EXPECT_EQ(channel.Receive(got, 50), TChannel::TReceive::Closed);
}

TEST(Channel, AClosedOrMissingProgramGivesNoChannel) {
    TChildProcess child;
    TChannel channel;
    EXPECT_FALSE(child.StartWithChannel({"/nonexistent/program"}, channel));
    EXPECT_FALSE(channel.IsOpen());
    std::string got;
    EXPECT_EQ(channel.Receive(got, 10), TChannel::TReceive::Closed);
    EXPECT_FALSE(channel.SendAll("x"));
}
