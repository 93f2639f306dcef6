// A test fixture whose identity table holds the stand-in editions for the length of each
// test; the expected ROM the descriptor names is put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include "standin/standin.h"
#include "title/descriptor.h"

class StandinEditions : public ::testing::Test {
protected:
  void SetUp() override {
    rom_identity_use_table(standin_rows(), 2);
    sha_ = g_kvlo_descriptor.expected_rom_sha256;
    crc_ = g_kvlo_descriptor.expected_rom_crc32;
  }
  void TearDown() override {
    rom_identity_use_table(nullptr, 0);
    g_kvlo_descriptor.expected_rom_sha256 = sha_;
    g_kvlo_descriptor.expected_rom_crc32 = crc_;
  }
  const char *sha_ = nullptr, *crc_ = nullptr;
};
