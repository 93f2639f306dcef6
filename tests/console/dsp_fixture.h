// A bare S-DSP over its own 64 KB of audio RAM for the S-DSP tests.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "console/dsp.h"
#include "console/shadow_mixer.h"

class DspFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ram = (uint8_t *)calloc(1, 65536);
    dsp = dsp_create(ram);
    ASSERT_NE(dsp, nullptr);
    dsp_reset(dsp);
  }
  void TearDown() override {
    free(dsp->shadow);
    free(dsp);
    free(ram);
  }
  void steps(int n) {
    for (int i = 0; i < n; i++) dsp_step(dsp);
  }
  // Directory at dir x 256, entry srcn pointing at start and loop.
  void directory(uint8_t dir, uint8_t srcn, uint16_t start, uint16_t loop) {
    dsp_write(dsp, 0x5D, dir);
    uint16_t e = (uint16_t)(dir * 256 + srcn * 4);
    ram[e] = (uint8_t)start;
    ram[(uint16_t)(e + 1)] = (uint8_t)(start >> 8);
    ram[(uint16_t)(e + 2)] = (uint8_t)loop;
    ram[(uint16_t)(e + 3)] = (uint8_t)(loop >> 8);
  }
  uint8_t *ram = nullptr;
  DspState *dsp = nullptr;
};
