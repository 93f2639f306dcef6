// The SPC700 upload ROM end to end. On the console core: the 65816 core on the system bus
// with a small frame loop standing in for the frame driver (master-clock sync, a frame
// boundary catch-up and an NMI per frame), so the boot handshake, the upload and the answer
// go through the port synchronisation. Through build/bin/vantorix-run (skipped while the
// tool is absent): the screenshot's backdrop shows the outcome and a 600-frame run writes
// 600 x 534 sample frames.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console/apu.h"
#include "console/bus.h"
#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/machine.h"
#include "host/temp_tree.h"
#include "ppu/ppu.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"

namespace {

// Two routes judge the same ROM. The first test steps a bare 65816 core itself, advances the
// master clock and the frame-timing globals, brings the audio unit to each frame boundary, and
// reads the result from work RAM and the palette. The fixture runs the built tool as a child
// process and lets python3 decode the PNG or WAV it wrote, so the project's own code does not
// judge its output.
const char k_rom[] = VX_TEST_ROM_DIR "/spc_upload.sfc";
const char k_run[] = VX_BIN_DIR "/vantorix-run";
// The console core charges a flat 8 master cycles for each CPU cycle, the cost of a slow memory
// access, although the real console also has cycles of 6 and 12.
enum { HANDSHAKE_FRAMES = 60, MASTER_PER_CPU_CYCLE = 8 };

uint8_t bus_read(void *ctx, uint32_t addr) { return snes_read((SnesState *)ctx, addr); }
void bus_write(void *ctx, uint32_t addr, uint8_t value) { snes_write((SnesState *)ctx, addr, value); }

TEST(SpcUploadRom, AnswerArrivesWithinTheHandshakeTimeOnTheConsoleCore) {
  std::string image = TempTree::read(k_rom);
  ASSERT_EQ(image.size(), 32768u);
  TestMachine m;
  ASSERT_TRUE(snes_load(m.snes, (const uint8_t *)image.data(), (uint32_t)image.size()));
  snes_machine_reset(m.snes, true);
  Cpu65816 *cpu = cpu_new(m.snes, bus_read, bus_write);
  ASSERT_NE(cpu, nullptr);
  cpu_reset(cpu);
  g_apu_master_sync = 1;
  // Port writes are queued at their caller time only inside a frame; outside one they go straight
  // to the latch.
  g_in_frame = 1;
  g_frame_counter = 0;
  g_frame_timing = FrameTiming{};
  g_cpu_state = CpuState{};
  uint64_t master = 0;
  ApuState *apu = m.snes->apu;
  // Twice the allowed time, so a late answer still arrives and fails the limit below with its
  // frame count.
  for (int frame = 0; frame < 2 * HANDSHAKE_FRAMES && m.ram[0x14] != 0x46; frame++) {
    uint64_t end = master + SNES_MASTER_PER_FRAME;
    // Caller time is the frame base plus the master cycles since this start, scaled by 17088 /
    // 357368, so both must be set before the frame's first instruction.
    g_frame_timing.audio_window_start = g_frame_timing.frame_start_master = master;
    while (master < end) {
      // A waiting CPU does nothing until the NMI, so the rest of the frame is skipped.
      if (cpu->wai) {
        master = end;
        break;
      }
      master += cpu_step(cpu) * MASTER_PER_CPU_CYCLE;
      g_cpu_state.master_clock = master;
    }
    // The last instruction may run past the end; the clock is set back so that every frame starts
    // at an exact multiple of the frame length.
    g_cpu_state.master_clock = master = end;
    uint64_t target = g_frame_timing.audio_frame_base + APU_TICKS_PER_FRAME;
    // A target in caller time means nothing to the unit before it has a time base, so until then
    // it is ticked through one frame's length. The limit of 1 << 20 ticks is far above the 17088
    // needed.
    if (apu->anchored) ASSERT_TRUE(apu_run_until(apu, target, 1u << 20));
    else for (int i = 0; i < APU_TICKS_PER_FRAME; i++) apu_tick(apu);
    g_frame_timing.audio_frame_base = target;
    g_frame_counter++;
    // Raised at every boundary without looking at the NMI enable; it also ends a WAI.
    cpu->nmi_pending = 1;
  }
  g_in_frame = 0;
  cpu_free(cpu);
  EXPECT_EQ(m.ram[0x14], 0x46);
  // A little-endian word: << binds tighter than |.
  EXPECT_LT(m.ram[0x12] | m.ram[0x13] << 8, HANDSHAKE_FRAMES);
  EXPECT_EQ(m.snes->ppu->cgram[0], 0x03E0) << "backdrop: green means success";
}

// The colour of the picture's centre pixel as 0xRRGGBB, read by python3's zlib.
std::string png_centre(const std::string &png, const std::string &out) {
  // Undoes PNG row filters 1 to 4 with the standard library alone. Only colour types 2 (RGB) and 6
  // (RGBA) are known; another type raises an error and so a failing exit.
  std::string script =
      "import sys,zlib,struct\n"
      "d=open(sys.argv[1],'rb').read(); p=8; idat=b''; w=h=0\n"
      "while p<len(d):\n"
      " n,t=struct.unpack('>I4s',d[p:p+8]); c=d[p+8:p+8+n]; p+=12+n\n"
      " if t==b'IHDR': w,h,bd,ct=struct.unpack('>IIBB',c[:10])\n"
      " if t==b'IDAT': idat+=c\n"
      "raw=zlib.decompress(idat); bpp={2:3,6:4}[ct]; st=w*bpp; prev=bytearray(st); rows=[]; i=0\n"
      "for y in range(h):\n"
      " f=raw[i]; r=bytearray(raw[i+1:i+1+st]); i+=1+st\n"
      " for x in range(st):\n"
      "  a=r[x-bpp] if x>=bpp else 0; b=prev[x]; cc=prev[x-bpp] if x>=bpp else 0\n"
      "  if f==1: r[x]=(r[x]+a)&255\n"
      "  elif f==2: r[x]=(r[x]+b)&255\n"
      "  elif f==3: r[x]=(r[x]+(a+b)//2)&255\n"
      "  elif f==4:\n"
      "   q=a+b-cc; pa,pb,pc=abs(q-a),abs(q-b),abs(q-cc)\n"
      "   r[x]=(r[x]+(a if pa<=pb and pa<=pc else b if pb<=pc else cc))&255\n"
      " rows.append(r); prev=r\n"
      "px=rows[h//2][(w//2)*bpp:(w//2)*bpp+3]; print('%02X%02X%02X'%(px[0],px[1],px[2]))\n";
  // A script file avoids quoting its quotes and line breaks for the shell.
  std::string py = out + ".py";
  FILE *f = fopen(py.c_str(), "w");
  fputs(script.c_str(), f);
  fclose(f);
  std::string cmd = "python3 " + py + " " + png + " > " + out + " 2>&1";
  // The output file also holds stderr, so a Python traceback becomes the returned text.
  if (system(cmd.c_str()) != 0) return "error: " + TempTree::read(out);
  std::string text = TempTree::read(out);
  return text.substr(0, text.find('\n'));
}

struct SpcUploadThroughVantorixRun : ::testing::Test {
  TempTree tree;
  void SetUp() override {
    struct stat st;
    if (stat(k_run, &st) != 0) GTEST_SKIP() << "vantorix-run is not built";
  }
  int run(const std::string &args) {
    // timeout ends a hanging run with a non-zero status, which fails the caller's check.
    std::string cmd = std::string("timeout 120 ") + k_run + " " + k_rom + " " + args + " > " +
                      tree.path("run.txt") + " 2>&1";
    return system(cmd.c_str());
  }
};

TEST_F(SpcUploadThroughVantorixRun, ScreenshotShowsTheAnswerWithinTheHandshakeTime) {
  std::string png = tree.path("shot.png");
  ASSERT_EQ(run("--frames " + std::to_string(HANDSHAKE_FRAMES) + " --screenshot " + png + " --quiet"), 0)
      << TempTree::read(tree.path("run.txt"));
  std::string colour = png_centre(png, tree.path("pixel.txt"));
  // Green (success); red would be a wrong answer and blue a timeout.
  ASSERT_EQ(colour.size(), 6u) << colour;
  // For example "00F800" splits into 0x00, 0xF8 and 0x00 and passes; the limits leave room for how
  // 5-bit colour is widened to 8 bits.
  unsigned rgb = (unsigned)strtoul(colour.c_str(), nullptr, 16);
  EXPECT_LT(rgb >> 16, 0x40u) << colour;
  EXPECT_GT((rgb >> 8) & 0xFF, 0xC0u) << colour;
  EXPECT_LT(rgb & 0xFF, 0x40u) << colour;
}

TEST_F(SpcUploadThroughVantorixRun, SixHundredFramesGiveSixHundredTimes534SampleFrames) {
  std::string wav = tree.path("run.wav");
  ASSERT_EQ(run("--frames 600 --wav " + wav + " --quiet"), 0) << TempTree::read(tree.path("run.txt"));
  std::string cmd = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                    "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())\" " +
                    wav + " > " + tree.path("wave.txt") + " 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << TempTree::read(tree.path("wave.txt"));
  EXPECT_EQ(TempTree::read(tree.path("wave.txt")), "2 32040 2 320400\n");
}

} // namespace
