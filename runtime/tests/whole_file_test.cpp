// The whole-file reader on real files in a fresh folder.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvelind/support/utf8_fs.h"

namespace {

// Each test gets a fresh folder from mkdtemp. write records each file it creates in created_, and
// TearDown removes those paths before rmdir. rmdir succeeds only on an empty folder, so anything a
// test creates there must be recorded.
class WholeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's name.
        char pattern[] = "/tmp/qv-whole-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // POSIX remove deletes empty directories as well as files, which is why the sub folder
        // below can be listed here.
        for (const std::string &path : created_) remove(path.c_str());
        rmdir(folder_.c_str());
    }

    std::string write(const char *name, const std::string &bytes) {
        const std::string path = folder_ + "/" + name;
        FILE *file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        // A file that failed to open is not recorded for removal.
        if (file == nullptr) return path;
        EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        fclose(file);
        created_.push_back(path);
        return path;
    }

    std::string folder_;
    std::vector<std::string> created_;
};

TEST_F(WholeFile, ReturnsEveryByteFollowedByANulAndTheLengthWithoutIt) {
    // The length 26 must be given explicitly because the bytes contain a NUL; building the string
    // from a plain char pointer would stop at it.
    const std::string bytes("key = value\n\0\xFF binary tail", 26);
    const std::string path = write("config.ini", bytes);
    // A sentinel value, showing that the reader overwrites the length.
    size_t length = 12345;
    uint8_t *text = quorvelind_read_whole_file(path.c_str(), &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), length), bytes);
    EXPECT_EQ(text[length], 0);
    free(text);

    // A null length pointer is allowed.
    text = quorvelind_read_whole_file(path.c_str(), nullptr);
    ASSERT_NE(text, nullptr);
    free(text);
}

TEST_F(WholeFile, EmptyFileGivesAOneByteNulBuffer) {
    const std::string path = write("empty", "");
    size_t length = 99;
    uint8_t *text = quorvelind_read_whole_file(path.c_str(), &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(text[0], 0);
    free(text);
}

TEST_F(WholeFile, MissingFileDirectoryAndNullNameGiveNullAndLengthZero) {
    const std::string missing = folder_ + "/missing.ini";
    // A folder opens for reading on Linux; it must fail at its size, the allocation or the read.
    const std::string directory = folder_ + "/sub";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    created_.push_back(directory);
    for (const char *name : {missing.c_str(), directory.c_str(), static_cast<const char *>(nullptr)}) {
        // Reset on each pass, so a zero proves that this particular failure wrote the length.
        size_t length = 77;
        EXPECT_EQ(quorvelind_read_whole_file(name, &length), nullptr) << (name ? name : "(null)");
        EXPECT_EQ(length, 0u) << (name ? name : "(null)");
    }
}

}  // namespace
