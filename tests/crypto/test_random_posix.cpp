// The seed file in the host build: its size, the order of its locations
// (the named file, else the home folder), falling through a location that
// cannot be written, reads of any length in 1024-byte pieces, deletion at
// every location, and that its contents reach the pool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/crypto/random_test_util.h"

using namespace randomtest;

namespace {

class SeedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morva-seed-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", dir_.c_str(), 1);
    named_ = dir_ + "/named.rnd";
    setenv("HALDE_RANDSEEDFILE", named_.c_str(), 1);
    home_seed_ = dir_ + "/HALDE.RND";
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    unsetenv("HALDE_RANDSEEDFILE");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  static long size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
  }
  static void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string dir_, old_home_, named_, home_seed_;
};

TEST_F(SeedFileTest, SavedSeedIs600BytesAtTheFirstLocation) {
  SourcesGuard g(kFixedButSystemRandom);
  seed_save();  // no reference: nothing written
  EXPECT_EQ(size_of(named_), -1);
  pool_ref();
  seed_save();
  EXPECT_EQ(size_of(named_), 600);
  EXPECT_EQ(size_of(home_seed_), -1);
}

TEST_F(SeedFileTest, AnUnwritableLocationFallsThrough) {
  SourcesGuard g(kFixedButSystemRandom);
  setenv("HALDE_RANDSEEDFILE", (dir_ + "/no/such/folder/seed").c_str(), 1);
  pool_ref();
  seed_save();
  EXPECT_EQ(size_of(home_seed_), 600);
}

std::vector<size_t> g_reads;
void record_read(const void*, size_t n) { g_reads.push_back(n); }

TEST_F(SeedFileTest, LoadReadsAnyLengthIn1024BytePieces) {
  write_file(named_, std::vector<uint8_t>(3000, 7));
  g_reads.clear();
  seed_load(record_read);
  EXPECT_EQ(g_reads, (std::vector<size_t>{1024, 1024, 952}));
  write_file(named_, {});
  g_reads.clear();
  seed_load(record_read);
  EXPECT_TRUE(g_reads.empty());
  // Reading takes the first location where the file exists.
  unlink(named_.c_str());
  write_file(home_seed_, std::vector<uint8_t>(5, 1));
  g_reads.clear();
  seed_load(record_read);
  EXPECT_EQ(g_reads, (std::vector<size_t>{5}));
}

TEST_F(SeedFileTest, TheSeedReachesThePool) {
  std::vector<uint8_t> a, b;
  write_file(named_, std::vector<uint8_t>(600, 1));
  {
    SourcesGuard g(kAllFixed);
    pool_ref();
    a = draw(100);
  }
  write_file(named_, std::vector<uint8_t>(600, 2));
  {
    SourcesGuard g(kAllFixed);
    pool_ref();
    b = draw(100);
  }
  EXPECT_NE(a, b);
}

TEST_F(SeedFileTest, DeleteRemovesEveryLocation) {
  write_file(named_, {1});
  write_file(home_seed_, {1});
  seed_delete_all();
  EXPECT_EQ(size_of(named_), -1);
  EXPECT_EQ(size_of(home_seed_), -1);
  seed_delete_all();  // nothing there: nothing happens
}

}  // namespace
