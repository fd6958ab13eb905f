// A private session root for one test: a registry:// root below
// Software\MorvaTest with a random name, removed again when the test ends.
// The same tests run on the in-process store (native) and on the Wine
// registry (win32), where other test programs may run at the same time.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "config/store.h"
#include "config/store_backend.h"

inline constexpr char kTestParentKey[] = "Software\\MorvaTest";

class StoreRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    char tag[32];
    std::snprintf(tag, sizeof tag, "t%08x%08x", rd(), rd());
    path_ = std::string(kTestParentKey) + "\\" + tag;
    root_ = SessionRoot{SR_REGISTRY, path_.data(), 0};
  }
  // Only our own key goes: removing the shared parent when it looks empty
  // races with other test programs creating theirs under it.
  void TearDown() override { store_cleanup_keys(path_.c_str(), path_.c_str()); }

  std::string path_;
  SessionRoot root_{};
};
