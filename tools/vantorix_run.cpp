// vantorix-run: the headless runner of the engine. Loads any ROM image the cartridge
// loader accepts under the generic test title, runs N frames (default 60) with no
// window and no audio device, and optionally writes the last frame as PNG and all the
// sound (the S-DSP's output, with a playing MSU-1 track in it) as a 32040 Hz WAV. Ends
// with "frames=N seconds=S fps=F"; status 1 with one line on stderr when the ROM cannot be
// read or loaded or an output fails, status 2 for a bad command line, said in words before
// the usage; "--help" and "--version" print and end with status 0. With "--quiet" the
// frames line is all of stdout: what the engine prints there on the way (the loader's
// summary, a chip's notes) is dropped.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "console/apu.h"
#include "console/cart.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "host/cli.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "tools/generic_title.h"
#include "tools/png_writer.h"
#include "tools/wav_writer.h"

struct Options {
  const char *rom = nullptr;
  long frames = 60;
  const char *screenshot = nullptr;
  const char *wav = nullptr;
  bool quiet = false;
};

static void usage_text(FILE *to, const char *prog) {
  fprintf(to, "usage: %s ROM [--frames N] [--screenshot OUT.png] [--wav OUT.wav] [--quiet]\n", prog);
}

// A bad command line: what is wrong, then the usage; status 2.
static int usage(const char *prog, const char *what) {
  fprintf(stderr, "vantorix-run: %s\n", what);
  usage_text(stderr, prog);
  return 2;
}

static void help(const char *prog) {
  usage_text(stdout, prog);
  fputs("\nRuns the ROM headless (no window, no sound device) under a generic test title.\n"
        "  --frames N             frames to run, 1 or more (default 60)\n"
        "  --screenshot OUT.png   the last frame as PNG\n"
        "  --wav OUT.wav          all the sound as a 32040 Hz WAV\n"
        "  --quiet                only the frames line\n"
        "  --version              print the version\n"
        "  --help, -h             this message\n"
        "\nExit status: 0 done, 1 the ROM or an output failed, 2 bad command line.\n",
        stdout);
}

// Fills o from the command line; false with what is wrong in words.
static bool parse(int argc, char **argv, Options *o, char *what, size_t what_size) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    bool takes_value = !strcmp(a, "--frames") || !strcmp(a, "--screenshot") || !strcmp(a, "--wav");
    if (takes_value && i + 1 >= argc) {
      snprintf(what, what_size, "%s needs a value", a);
      return false;
    }
    if (!strcmp(a, "--frames")) {
      const char *v = argv[++i];
      char *end;
      errno = 0;
      long frames = strtol(v, &end, 10);
      if (!*v || *end || errno || frames < 1) {
        snprintf(what, what_size, "--frames needs a whole number of frames, 1 or more (not '%s')", v);
        return false;
      }
      o->frames = frames;
    } else if (!strcmp(a, "--screenshot")) {
      o->screenshot = argv[++i];
    } else if (!strcmp(a, "--wav")) {
      o->wav = argv[++i];
    } else if (!strcmp(a, "--quiet")) {
      o->quiet = true;
    } else if (a[0] == '-') {
      snprintf(what, what_size, "unknown option '%s'", a);
      return false;
    } else if (o->rom) {
      snprintf(what, what_size, "one ROM at a time ('%s' and '%s')", o->rom, a);
      return false;
    } else {
      o->rom = a;
    }
  }
  if (!o->rom) snprintf(what, what_size, "no ROM given");
  return o->rom != nullptr;
}

static void drain_ring(WavWriter *wav) {
  DspState *dsp = g_snes->apu->dsp;
  uint32_t n = dsp_ring_count(dsp);
  int16_t block[2 * 256];
  uint32_t done = 0;
  while (done < n) {
    uint32_t k = n - done < 256 ? n - done : 256;
    for (uint32_t i = 0; i < k; i++) dsp_ring_peek(dsp, done + i, &block[2 * i], &block[2 * i + 1]);
    if (wav) wav_append(wav, block, k);
    done += k;
  }
  dsp_ring_consume(dsp, n);
}

// Sends stdout to /dev/null (on) or back where it went (off); what was printed before goes
// out first.
static void hush_stdout(bool on) {
  static int kept = -1;
  fflush(stdout);
  if (on && kept < 0) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    kept = dup(STDOUT_FILENO);
    if (kept >= 0) dup2(null, STDOUT_FILENO);
    close(null);
  } else if (!on && kept >= 0) {
    dup2(kept, STDOUT_FILENO);
    close(kept);
    kept = -1;
  }
}

static double now_seconds(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      help(argv[0]);
      return 0;
    }
    if (!strcmp(argv[i], "--version")) {
      printf("vantorix-run dev\n");
      return 0;
    }
  }
  Options o;
  char what[CLI_PATH_MAX + 80];
  if (!parse(argc, argv, &o, what, sizeof what)) return usage(argv[0], what);
  // The desktop's checked reader: regular files only, within the ROM size rule, with a
  // cartridge header; the reason of a refusal is said in words.
  uint8_t *rom = nullptr;
  size_t length = 0;
  char reason[160];
  if (!rom_read_for_play(o.rom, &rom, &length, reason, sizeof reason)) {
    fprintf(stderr, "vantorix-run: cannot load '%s': %s\n", o.rom, reason);
    return 1;
  }
  hush_stdout(o.quiet);
  bool started = generic_title_start(rom, (uint32_t)length);
  free(rom); // the cartridge keeps its own copy
  if (!started) {
    const char *why = snes_load_failure();
    fprintf(stderr, "vantorix-run: cannot load '%s': %s\n", o.rom, *why ? why : "the machine could not be made");
    return 1;
  }
  WavWriter wav{};
  if (o.wav && !wav_open(&wav, o.wav, 32040)) {
    fprintf(stderr, "vantorix-run: cannot create '%s'\n", o.wav);
    return 1;
  }
  double start = now_seconds();
  for (long f = 0; f < o.frames; f++) {
    snes_run_frame(0);
    if (g_title_hooks->render_frame) g_title_hooks->render_frame();
    drain_ring(o.wav ? &wav : nullptr);
  }
  double seconds = now_seconds() - start;
  hush_stdout(false);
  if (o.wav && !wav_close(&wav)) {
    fprintf(stderr, "vantorix-run: cannot write '%s'\n", o.wav);
    return 1;
  }
  if (o.screenshot &&
      !png_write_xrgb(o.screenshot, g_generic_framebuffer, GENERIC_FB_WIDTH, GENERIC_FB_HEIGHT)) {
    fprintf(stderr, "vantorix-run: cannot write '%s'\n", o.screenshot);
    return 1;
  }
  if (!o.quiet)
    printf("instructions=%llu mips=%.2f\n", (unsigned long long)g_ibr_instructions,
           seconds > 0 ? g_ibr_instructions / seconds / 1e6 : 0.0);
  printf("frames=%ld seconds=%.3f fps=%.1f\n", o.frames, seconds, seconds > 0 ? o.frames / seconds : 0.0);
  return 0;
}
