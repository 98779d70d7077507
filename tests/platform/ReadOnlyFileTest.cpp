// Reading regular files: exact reads, positions past the end, and refusal of folders and FIFOs.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "platform/Platform.h"
#include "support/TempDir.h"

using namespace qf;

TEST(PlatformReadOnlyFile, ReadsSeeksAndSkips) {
    test::TTempDir dir;
    std::string f = dir.Write("data.bin", "0123456789");
    TReadOnlyFile file;
    ASSERT_TRUE(file.Open(f));
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_TRUE(file.Skip(2));
    EXPECT_EQ(file.Read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "67");
    EXPECT_TRUE(file.Skip(-5));
    EXPECT_EQ(file.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], '3');
    // A short read at the end delivers what is there.
    EXPECT_TRUE(file.Seek(8));
    EXPECT_EQ(file.Read(buf, 16), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    // Past the end: the move succeeds and reads deliver nothing.
    EXPECT_TRUE(file.Seek(1000));
    EXPECT_EQ(file.Read(buf, 4), 0u);
    EXPECT_TRUE(file.Skip(int64_t{1} << 40));
    EXPECT_EQ(file.Read(buf, 4), 0u);
    EXPECT_FALSE(file.Seek(-1));

    TReadOnlyFile moved(std::move(file));
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(moved.IsOpen());
    EXPECT_TRUE(moved.Seek(0));
    EXPECT_EQ(moved.Read(buf, 1), 1u);
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(moved.Read(buf, 1), 0u);
}

TEST(PlatformReadOnlyFile, RefusesEverythingButRegularFiles) {
    test::TTempDir dir;
    std::string fifo = dir.File("pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string empty = dir.Write("empty.bin", "");
    TReadOnlyFile file;
    // A FIFO without a writer would block a plain open for ever; the test ends only because it is refused.
    EXPECT_FALSE(file.Open(fifo));
    EXPECT_FALSE(file.Open(dir.Path()));
    EXPECT_FALSE(file.Open(dir.File("missing.bin")));
    EXPECT_FALSE(file.Open(""));
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open(empty));
    char c;
    EXPECT_EQ(file.Read(&c, 1), 0u);
}
