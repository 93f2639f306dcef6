// A bare S-DSP over its own 64 KB of audio RAM for the S-DSP tests.
#pragma once
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "console/dsp.h"
#include "console/shadow_mixer.h"
#include "support/mem_serializer.h"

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
  // Saved, reset and loaded again: the S-DSP as a load brings it back.
  void reload() {
    TestMemSerializer mem;
    dsp_serialize(dsp, mem.ser());
    dsp_reset(dsp);
    mem.rewind_for_load();
    dsp_serialize(dsp, mem.ser());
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
  // From reset, voice 0 keyed on (on the second step) to a one-block looping sample at $1000
  // at pitch 0 with direct GAIN $7F.
  void key_on_looping_voice() {
    dsp_reset(dsp);
    directory(0x02, 0, 0x1000, 0x1000);
    ram[0x1000] = 0x03;
    dsp_write(dsp, 0x6C, 0x20);
    dsp_write(dsp, 0x07, 0x7F);
    dsp_write(dsp, 0x4C, 0x01);
  }
  // A looping 32-sample sine (two BRR blocks, filter 0, shift 11) at address, played by
  // voice 0 from directory $0200 at the given pitch with direct GAIN and full volumes.
  void play_sine(uint16_t address, uint16_t pitch) {
    for (int b = 0; b < 2; b++) {
      uint8_t *block = &ram[address + 9 * b];
      block[0] = (uint8_t)(0xB0 | (b == 1 ? 3 : 0));
      for (int k = 0; k < 16; k++) {
        int n = (int)lround(7.0 * sin(2.0 * M_PI * (16 * b + k) / 32.0));
        uint8_t nib = (uint8_t)(n & 0x0F);
        if (k & 1) block[1 + k / 2] |= nib;
        else block[1 + k / 2] = (uint8_t)(nib << 4);
      }
    }
    directory(0x02, 0, address, address);
    dsp_write(dsp, 0x6C, 0x20);
    dsp_write(dsp, 0x0C, 127);
    dsp_write(dsp, 0x1C, 127);
    dsp_write(dsp, 0x00, 127);
    dsp_write(dsp, 0x01, 127);
    dsp_write(dsp, 0x02, (uint8_t)pitch);
    dsp_write(dsp, 0x03, (uint8_t)(pitch >> 8));
    dsp_write(dsp, 0x05, 0x00);
    dsp_write(dsp, 0x07, 0x7F);
    dsp_write(dsp, 0x4C, 0x01);
  }
  uint8_t *ram = nullptr;
  DspState *dsp = nullptr;
};
