// The audio trace: drop runs and audible drops, the port-event filters and the event copy,
// the statistics switch, and the WAV dump checked by an independent reader.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/temp_tree.h"
#include "runtime/audio_trace.h"

namespace {

// The trace's counters and event log outlive a single test, so the tests measure differences:
// counters() is read before and after, and event_end() marks where events_since() later starts.
// Frames, DSP writes and port accesses are fed straight to the trace, with no audio unit behind
// them. The WAV tests read the dump back through le() and python3. The statistics test runs each
// setting of the environment variable in a child process and checks what that child wrote.
AudioTraceCounters counters() {
  AudioTraceCounters c;
  audio_trace_counters(&c);
  return c;
}

TEST(AudioTrace, DroppedFramesInARowAreOneRunUntilAnotherEventCuts) {
  AudioTraceCounters before = counters();
  // A kept frame ends any drop run left by an earlier test, so the first drop below must open a
  // new one.
  audio_trace_frame(0, 0, false, 1);
  for (int i = 0; i < 100; i++) audio_trace_frame(0, 0, true, 8192);
  AudioTraceCounters mid = counters();
  EXPECT_EQ(mid.drop_runs - before.drop_runs, 1u);
  EXPECT_EQ(mid.dropped - before.dropped, 100u);
  audio_trace_dsp_write(0x0C, 0x7F);
  audio_trace_frame(0, 0, true, 8192);
  audio_stats_consume(10, 8182);
  audio_trace_frame(0, 0, true, 8192);
  AudioTraceCounters after = counters();
  // One run from the loop, one after the DSP write and one after the consume call, each of which
  // cuts the run before it.
  EXPECT_EQ(after.drop_runs - before.drop_runs, 3u);
  EXPECT_EQ(after.consumed - before.consumed, 10u);
  // A maximum over the whole process, so it cannot be compared as a difference and may already be
  // higher.
  EXPECT_GE(after.hiwater, 8192u);
}

TEST(AudioTrace, OnlyDropsOutsideTheQuietBandAreAudible) {
  // The quiet band is -256 to 256 with both ends included, and one channel outside it is enough to
  // make the drop audible.
  const struct {
    int16_t left, right;
    uint64_t audible;
  } cases[] = {{200, -256, 0}, {256, 256, 0}, {257, 0, 1}, {0, -257, 1}};
  for (auto c : cases) {
    uint64_t before = counters().dropped_audible;
    audio_trace_frame(c.left, c.right, true, 8192);
    EXPECT_EQ(counters().dropped_audible - before, c.audible) << c.left << "," << c.right;
  }
}

// The buffer is larger than the log, so nothing is cut off; the vector then shrinks to the number
// of events copied.
std::vector<ApuPortEvent> events_since(uint64_t first) {
  std::vector<ApuPortEvent> out(70000);
  out.resize(apu_port_events_copy(first, (uint32_t)out.size(), out.data(), nullptr, nullptr));
  return out;
}

// With room for 0 events nothing is copied and the null buffer is not used; only the index after
// the newest event comes back.
uint64_t event_end() {
  uint64_t end = 0;
  apu_port_events_copy(0, 0, nullptr, nullptr, &end);
  return end;
}

void beam(uint16_t *line, uint16_t *dot) {
  *line = 100;
  *dot = 200;
}

TEST(AudioTrace, PollingTheSameValueLogsOnceAndANewDeliveryLogsAgain) {
  audio_trace_set_context_cb(beam);
  uint64_t start = event_end();
  audio_trace_port_deliver(1, 0x33);
  for (int i = 0; i < 10; i++) audio_trace_spc_port_read(1, 0x33);
  // The value is the same, but a new delivery re-arms the read filter, so the next read is logged
  // again.
  audio_trace_port_deliver(1, 0x33);
  audio_trace_spc_port_read(1, 0x33);
  for (int i = 0; i < 5; i++) audio_trace_spc_port_write(2, 0x44);
  for (int i = 0; i < 5; i++) audio_trace_cpu_port_read(2, 0x44);
  audio_trace_cpu_port_write(3, 0x55);
  std::vector<ApuPortEvent> ev = events_since(start);
  // Delivery is 8, SPC read 5, SPC write 6, CPU read 7 and CPU write 4: the 24 calls above leave
  // seven events.
  const uint8_t kinds[] = {8, 5, 8, 5, 6, 7, 4};
  ASSERT_EQ(ev.size(), sizeof kinds);
  for (size_t i = 0; i < ev.size(); i++) EXPECT_EQ(ev[i].kind, kinds[i]) << i;
  EXPECT_EQ(ev[6].port, 3);
  EXPECT_EQ(ev[6].value, 0x55);
  EXPECT_EQ(ev[6].line, 100);
  EXPECT_EQ(ev[6].dot, 200);
  audio_trace_set_context_cb(nullptr);
}

TEST(AudioTrace, CopyOfOverwrittenEventsStartsAtTheOldestKept) {
  // More writes than the log holds, each carrying the low byte of its own number, so a value tells
  // which write it came from.
  for (int i = 0; i < 70000; i++) audio_trace_cpu_port_write(0, (uint8_t)i);
  uint64_t kept = 0, end = 0;
  ApuPortEvent one;
  // Index 0 is long overwritten, so the copy moves up to the oldest event and reports that index
  // in kept.
  ASSERT_EQ(apu_port_events_copy(0, 1, &one, &kept, &end), 1u);
  EXPECT_EQ(end - kept, (uint64_t)AUDIO_TRACE_PORT_EVENTS);
  EXPECT_EQ(one.value, (uint8_t)(70000 - AUDIO_TRACE_PORT_EVENTS));
}

// The cast to uint8_t comes first because char may be signed: a byte of 0x80 or more would
// otherwise set all the higher bits.
uint32_t le(const std::string &s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
  return v;
}

TEST(AudioTraceWav, DumpOfTheLastFramesIsAStandardWave) {
  TempTree tree;
  for (int i = 0; i < 100000; i++) audio_trace_frame((int16_t)i, (int16_t)-i, false, 100);
  uint64_t produced = counters().produced;
  std::string path = tree.path("dump.wav");
  uint64_t first = 0, count = 0;
  // A start of -1 with a count of 0 gives all the frames kept, here the last 65536 of the 100000.
  ASSERT_EQ(audio_trace_dump_wav(path.c_str(), -1, 0, &first, &count), 0);
  EXPECT_EQ(first, produced - 65536);
  EXPECT_EQ(count, 65536u);
  std::string bytes = TempTree::read(path);
  // A 44-byte header and 65536 frames of 4 bytes.
  ASSERT_EQ(bytes.size(), 262188u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 262188 - 8 = 262180.
  EXPECT_EQ(le(bytes, 4, 4), 65536u * 4 + 36);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(bytes, 24, 4), 32040u);
  EXPECT_EQ(le(bytes, 40, 4), 65536u * 4);
  // The last frame written is the last produced: (99999, -99999) as 16-bit.
  EXPECT_EQ((int16_t)le(bytes, 44 + 65535 * 4, 2), (int16_t)99999);
  // The right sample follows the left by 2 bytes. In 16 bits 99999 wraps to -31073 and -99999 to
  // 31073.
  EXPECT_EQ((int16_t)le(bytes, 46 + 65535 * 4, 2), (int16_t)-99999);

  std::string cmd = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                    "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())\" " +
                    path + " > " + tree.path("wave.txt") + " 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << TempTree::read(tree.path("wave.txt"));
  EXPECT_EQ(TempTree::read(tree.path("wave.txt")), "2 32040 2 65536\n");

  // The same path again with four frames: the size of 60 bytes shows that nothing of the longer
  // dump remains.
  ASSERT_EQ(audio_trace_dump_wav(path.c_str(), (int64_t)produced - 10, 4, &first, &count), 0);
  EXPECT_EQ(first, produced - 10);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(TempTree::read(path).size(), 44u + 16);
}

TEST(AudioTraceWav, BadPathsFailAndReportNothing) {
  TempTree tree;
  // Starting at 9 shows that a failing call really writes the zeros.
  uint64_t first = 9, count = 9;
  EXPECT_EQ(audio_trace_dump_wav("", -1, 0, &first, &count), -1);
  EXPECT_EQ(first + count, 0u);
  first = count = 9;
  EXPECT_EQ(audio_trace_dump_wav(tree.path("missing/dir/x.wav").c_str(), -1, 0, &first, &count), -1);
  EXPECT_EQ(first + count, 0u);
  first = count = 9; // a device at the name is never written nor replaced
  // On Linux every write to this device fails with "no space left", and the check below proves
  // that it is still a character device.
  EXPECT_EQ(audio_trace_dump_wav("/dev/full", -1, 0, &first, &count), -1);
  EXPECT_EQ(first + count, 0u);
  struct stat st;
  EXPECT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A link at the dump's name is replaced by the dump, never written through.
TEST(AudioTraceWav, ALinkAtTheNameIsReplacedNotFollowed) {
  TempTree tree;
  std::string victim = tree.write("victim.txt", "precious");
  std::string wav = tree.path("out.wav");
  ASSERT_EQ(symlink(victim.c_str(), wav.c_str()), 0);
  uint64_t first = 0, count = 0;
  ASSERT_EQ(audio_trace_dump_wav(wav.c_str(), -1, 4, &first, &count), 0);
  // is_symlink looks at the name itself and does not follow it, so this fails if the link is still
  // there.
  EXPECT_FALSE(std::filesystem::is_symlink(wav));
  EXPECT_EQ(TempTree::read(wav).substr(0, 4), "RIFF");
  EXPECT_EQ(TempTree::read(victim), "precious");
}

TEST(AudioTraceStats, FileSwitchGetsTheHeaderAndADirectoryTurnsItOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A child of this style runs the test body again, so the paths must not be random.
  std::string file = VX_BIN_DIR "/../audio_trace_stats.txt";
  std::string dir = VX_BIN_DIR "/../audio_trace_stats.d";
  // Removes the file of an earlier run, whose header would otherwise satisfy the check.
  remove(file.c_str());
  // The result is ignored because the directory may remain from an earlier run.
  mkdir(dir.c_str(), 0755);
  EXPECT_EXIT(
      {
        setenv("VANTORIX_AUDIO_STATS", file.c_str(), 1);
        audio_trace_frame(1, 1, false, 1);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // rfind with position 0 matches only at the start of the text.
  EXPECT_EQ(TempTree::read(file).rfind("# ms produced consumed dropped", 0), 0u);
  // A directory cannot be opened for writing; "quiet" alone on stderr shows that the trace gave up
  // without a message.
  EXPECT_EXIT(
      {
        setenv("VANTORIX_AUDIO_STATS", dir.c_str(), 1);
        audio_trace_frame(1, 1, false, 1);
        fputs("quiet", stderr);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^quiet$");
  // The value "1" sends the statistics to stderr, and a single frame yields the header without a
  // row of numbers.
  EXPECT_EXIT(
      {
        setenv("VANTORIX_AUDIO_STATS", "1", 1);
        audio_trace_frame(1, 1, false, 1);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^# ms produced consumed dropped dropped_audible drop_runs underflows "
                                    "consume_calls occupancy hiwater prod_cpu prod_audio missing_frames priming\n$");
  EXPECT_EXIT(
      {
        unsetenv("VANTORIX_AUDIO_STATS");
        audio_trace_frame(1, 1, false, 1);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

} // namespace
