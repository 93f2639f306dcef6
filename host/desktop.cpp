// The desktop entry: start-up from the title's descriptor (configuration, mods, ROM, SDL,
// machine, window, backend, host lock, audio, saves), the main loop, and the shutdown that
// undoes it in order. A start-up failure returns its status at once without releasing what
// was made, since the process ends right after; a ROM that cannot be played is said in an
// error box as well as on stderr. The host lock exists before the audio
// device and outlives it; no SDL audio call is made while holding it.
#include "host/desktop.h"

#include <SDL.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/cart.h"
#include "coprocessors/msu1.h"
#include "host/audio_out.h"
#include "host/cli.h"
#include "host/config.h"
#include "host/config_writer.h"
#include "host/crash.h"
#include "host/desktop_help.h"
#include "host/dirs.h"
#include "host/display_check.h"
#include "host/hash.h"
#include "host/host_state.h"
#include "host/input_devices.h"
#include "host/keymap.h"
#include "host/log.h"
#include "host/loop.h"
#include "host/osd.h"
#include "host/output.h"
#include "host/output_gl.h"
#include "host/output_sdl.h"
#include "host/quit_watch.h"
#include "host/rom_identity.h"
#include "host/runahead.h"
#include "host/saves_lock.h"
#include "host/state_file.h"
#include "host/dumps.h"
#include "host/overlays.h"
#include "host/platform.h"
#include "host/rewind.h"
#include "host/sram.h"
#include "host/savebrowser.h"
#include "host/script.h"
#include "host/text.h"
#include "mods/interface.h"
#include "runtime/coverage.h"
#include "runtime/runtime.h"

SpcPlayer *g_spc_player;

static char s_window_title[128];
static bool s_fullscreen_changed;
static bool s_script_failed_status;
static char s_state_path[CLI_PATH_MAX];
static char s_mods_root[CLI_PATH_MAX];
static bool s_mods_open;
static bool s_given_unverified;
static char s_stdout_buf[4096], s_stderr_buf[4096];
static uint8_t *s_rom;
static size_t s_rom_size;

static const double k_default_fps = 60.098811862;

void desktop_derive_settings(const TitleDescriptor *d, DesktopSettings *o) {
  o->fps = d->title_fps > 0 ? d->title_fps : k_default_fps;
  o->guest_width = d->guest_width >= 1 ? d->guest_width : 256;
  o->guest_height = d->guest_height >= 1 ? d->guest_height : 224;
  o->player_count = d->player_count < 3 ? 2 : d->player_count > 8 ? 8 : d->player_count;
  int scale = g_config.WindowScale;
  o->window_scale = scale == 0 ? 2 : scale > 10 ? 10 : scale;
  int freq = g_config.AudioFreq;
  o->audio_freq = freq < 11025 || freq > 48000 ? 44100 : freq;
  o->audio_channels = g_config.AudioChannels == 1 || g_config.AudioChannels == 2 ? g_config.AudioChannels : 2;
  int samples = g_config.AudioSamples;
  o->audio_samples = samples > 0 && (samples & (samples - 1)) == 0 ? samples : 2048;
  int volume = g_config.Volume < 0 ? 0 : g_config.Volume > 100 ? 100 : g_config.Volume;
  o->volume = volume;
  o->mix_scale = (volume * 128 + 48) / 100;
}

static bool all_hex(const char *s, size_t n) {
  if (!s || strlen(s) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (!isxdigit((unsigned char)s[i])) return false;
  return true;
}

static int hex_value(char c) { return isdigit((unsigned char)c) ? c - '0' : tolower((unsigned char)c) - 'a' + 10; }

bool desktop_expected_digest(const char *sha256_hex, const char *crc32_hex, uint8_t out[32]) {
  if (!all_hex(sha256_hex, 64) || !all_hex(crc32_hex, 8)) return false;
  for (int i = 0; i < 32; i++) out[i] = (uint8_t)(hex_value(sha256_hex[2 * i]) << 4 | hex_value(sha256_hex[2 * i + 1]));
  return true;
}

double host_process_cpu_seconds(void) {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1.0;
  return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

void host_set_fullscreen(int on) {
  bool want = on != 0;
  if ((g_config.Fullscreen != 0) != want) {
    g_config.Fullscreen = want ? 1 : 0;
    s_fullscreen_changed = true;
  }
  if (!g_window || ((g_window_flags & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) == want) return;
  if (want) g_window_flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  else g_window_flags &= ~(uint32_t)SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (want) host_window_remember();
  SDL_SetWindowFullscreen(g_window, want ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  SDL_ShowCursor(want ? SDL_DISABLE : SDL_ENABLE);
  // A window comes back as it was; one that started fullscreen takes the configured size.
  if (want || host_window_restore()) return;
  if (g_config.WindowSize[0] && g_config.WindowSize[1]) {
    host_window_keep_inside();
    return;
  }
  if (g_config.WindowScale) g_window_scale = g_config.WindowScale > 10 ? 10 : g_config.WindowScale;
  host_window_scale_step(0);
}

void host_toggle_fullscreen(void) { host_set_fullscreen(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE); }

void host_save_config(void) { WriteConfigFile(g_config_path); }

void host_console_reset(void) {
  host_log("console reset");
  snes_reset(1);
  if (g_title_descriptor && g_title_descriptor->on_state_jump) g_title_descriptor->on_state_jump();
  host_request_resync();
}

static void keymap_dump(void) {
  static const struct {
    const char *name;
    int command;
  } k_commands[] = {{"VolumeUp", 75}, {"VolumeDown", 76}, {"SaveStateMenu", 77}, {"Rewind", 78}, {"Screenshot", 79},
                    {"DisplayPerf", 72}, {"Pause", 67}, {"Reset", 66}, {"OpenLauncher", 80}};
  static const SDL_Keycode k_keys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11, SDLK_F12, SDLK_f, SDLK_p,
                                       SDLK_EQUALS, SDLK_MINUS, SDLK_F7, SDLK_F8, SDLK_r, SDLK_l};
  static const struct {
    uint16_t mods;
    const char *prefix;
  } k_probes[] = {{0, ""}, {3, "Shift+"}, {0xC0, "Ctrl+"}};
  for (const auto &c : k_commands) {
    char text[64] = "(unbound among the probed keys)";
    for (SDL_Keycode key : k_keys)
      for (const auto &p : k_probes)
        if (keymap_lookup(key, p.mods) == c.command) snprintf(text, sizeof text, "%s%s", p.prefix, SDL_GetKeyName(key));
    fprintf(stderr, "[keymap] %s = %s\n", c.name, text);
  }
}

static void debug_port_check(void) {
  const char *v = getenv("VANTORIX_DEBUG_PORT");
  if (!v) return;
  char *end;
  long port = strtol(v, &end, 0);
  if (!*v || *end || port < 1 || port > 65535) fprintf(stderr, "[main] Ignoring invalid VANTORIX_DEBUG_PORT='%s'\n", v);
}

// With the title's judge of editions, a file of any edition it plays passes wherever it comes
// from. A remembered or chosen file that is none of them is refused with the editions and the
// reason, on stderr and in a box, and the chooser opens again; a given one is left, quietly,
// to the title, which says why once it is loaded.
static int check_edition(const TitleDescriptor *d, const char *path, int given) {
  size_t length = 0;
  FileReadError error = FILE_READ_OK;
  uint8_t *data = reinterpret_cast<uint8_t *>(file_read_all_max(path, ROM_FILE_MAX, &length, &error));
  const uint8_t *rom = data;
  if (data && !g_keep_rom_header && length % 1024 == 512) rom += 512, length -= 512;
  const char *edition = data ? d->rom_edition(rom, (uint32_t)length) : nullptr;
  char message[CLI_PATH_MAX + 300];
  const char *editions = d->rom_editions && *d->rom_editions ? d->rom_editions : d->display_name;
  if (!data) {
    snprintf(message, sizeof message, "'%s' cannot be played (%s). Choose the %s ROM file.", path,
             file_read_error_text(error), editions);
  } else if (!edition) {
    uint8_t digest[32];
    sha256(rom, length, digest);
    char hex[65];
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    snprintf(message, sizeof message, "'%s' is not %s, or it is damaged (SHA-256 %s). Choose another copy.", path,
             editions, hex);
  }
  free(data);
  if (given) {
    s_given_unverified = !edition;
    return edition ? ROM_CHECK_VERIFIED : ROM_CHECK_UNVERIFIED;
  }
  if (edition) return ROM_CHECK_VERIFIED;
  fprintf(stderr, "[Launcher] Wrong ROM: %s\n", message);
  fflush(stderr);
  host_error_box(message);
  return ROM_CHECK_REFUSED;
}

// A ROM named on the command line is judged by the title first (its refusal names the file
// and the editions it takes), so the digest check of such a file only decides, quietly,
// whether it may be remembered; its warning waits until the run is known to go on.
static int check_rom(const char *path, int given, void *expected) {
  if (g_title_descriptor->rom_edition) return check_edition(g_title_descriptor, path, given);
  if (!given) return launcher_rom_check_cb(path, given, expected);
  s_given_unverified = false;
  if (!expected) return ROM_CHECK_VERIFIED;
  uint8_t actual[32];
  bool match = rom_file_sha256(path, actual) && memcmp(actual, expected, 32) == 0;
  s_given_unverified = !match;
  return match ? ROM_CHECK_VERIFIED : ROM_CHECK_UNVERIFIED;
}

// The digest of the loaded image without its copier header, when it has one (else the whole
// image's, whole): an image goes by either, since a title that keeps headers for play still
// names the edition it found by the image without one.
static void headerless_digest(const uint8_t whole[32], uint8_t out[32]) {
  if (s_rom_size % 1024 == 512) sha256(s_rom + 512, s_rom_size - 512, out);
  else memcpy(out, whole, 32);
}

// A ROM file that cannot be played: the reason on stderr and, when someone can answer it, in
// an error box, so a start from a file manager or a menu does not end without a word.
static void refuse_rom(const char *path, const char *reason) {
  char message[CLI_PATH_MAX + 200];
  snprintf(message, sizeof message, "Cannot load ROM '%s': %s", path, reason);
  fprintf(stderr, "%s\n", message);
  fflush(stderr);
  host_error_box(message);
}

// A plan the mod manager refuses: the game starts without mods, as with a catalog that cannot
// open, and the player is told why on stderr and on the screen; the selection stays as it was.
static void mods_refused(void) {
  fprintf(stderr, "mods: plan rejected: %s\n", mods_last_error());
  char conflict[256], first[256] = "";
  for (uint32_t i = 0; mods_conflict_text(i, conflict, sizeof conflict); i++) {
    fprintf(stderr, "mods: conflict: %s\n", conflict);
    if (!first[0]) snprintf(first, sizeof first, "%s", conflict);
  }
  fprintf(stderr, "mods: starting without mods\n");
  char toast[OSD_TOAST_TEXT];
  snprintf(toast, sizeof toast, "Mods are off for this run: %s", first[0] ? first : mods_last_error());
  osd_toast(toast, 8000);
  s_mods_open = false;
}

// The command line, "--help" and "--version", and the folder "--framedump" writes into; -1 to
// go on, else the exit status. Nothing here writes a file.
static int parse_command_line(const TitleDescriptor *d, int *argc, char ***argv, CliOptions *cli,
                              const char *program) {
  cli_offer_launcher(d->launcher_title && *d->launcher_title);
  if (!cli_parse_options(argc, argv, cli)) return DESKTOP_EXIT_USAGE;
  if (cli->help) {
    desktop_print_help(d, program, cli->config);
    return DESKTOP_EXIT_OK;
  }
  if (cli->version) {
    printf("%s %s\n", d->display_name, d->title_version ? d->title_version : "dev");
    return DESKTOP_EXIT_OK;
  }
  if (!cli_reject_unknown_options(*argc, *argv, program, nullptr)) return DESKTOP_EXIT_USAGE;
  char reason[CLI_PATH_MAX + 64];
  if (cli->framedump && !cli_output_folder_usable(cli->framedump, reason, sizeof reason)) {
    fprintf(stderr, "Cannot write frames to '%s': %s\n", cli->framedump, reason);
    return DESKTOP_EXIT_FAILURE;
  }
  return -1;
}

// Where the settings and saves of a run from a program folder that takes no new files went,
// or stayed, and why; a reason the player would not expect is also said in the window.
static void say_refusing_folder(bool fallback, DirsRefusal refusal, const char *why) {
  char exe_dir[CLI_PATH_MAX], cwd[CLI_PATH_MAX], folder[CLI_PATH_MAX + 64], reason[CLI_PATH_MAX + 200];
  if (exe_dir_join("", exe_dir, sizeof exe_dir)) snprintf(folder, sizeof folder, "Executable directory '%s'", exe_dir);
  else snprintf(folder, sizeof folder, "The program's folder");
  if (refusal == DIRS_READ_ONLY) snprintf(reason, sizeof reason, "%s is not writable", folder);
  else snprintf(reason, sizeof reason, "%s %s", folder, why);
  if (fallback) {
    fprintf(stderr, "[Launcher] %s; settings go to '%s', saves and screenshots to '%s'.\n", reason, dirs_config_dir(),
            dirs_data_dir());
    if (refusal != DIRS_READ_ONLY) dirs_note_refusal(why);
  } else {
    fprintf(stderr, "[Launcher] %s; settings and saves stay in '%s'.\n", reason,
            getcwd(cwd, sizeof cwd) ? cwd : "the current directory");
  }
}

void desktop_prepare_keys(const TitleDescriptor *d) {
  if (d->state_keys_f7_f8) config_use_f7_f8_keys();
  if (d->has_ingame_launcher) config_launcher_key_default();
  DesktopSettings s;
  desktop_derive_settings(d, &s);
  config_set_player_count(s.player_count);
}

// A quit asked for while the ROM was being chosen (the file chooser closed for it): the run
// ends as one asked to quit during play does, with its exit line and status 0, and the run
// report is written at exit.
static int quit_before_play(void) {
  quit_watch_loop_ended();
  host_log("exit: quit signal after 0 frames");
  return DESKTOP_EXIT_OK;
}

// Start-up steps up to the resolved ROM path; returns -1 to go on, else the exit status.
static int configure(const TitleDescriptor *d, int *argc, char ***argv, CliOptions *cli, const char **program,
                     char *rom_path, size_t rom_size) {
  if (*argc > 0) (*argc)--, (*argv)++;
  g_config_path = cli->config;
  static char settings_path[CLI_PATH_MAX];
  char local[CLI_PATH_MAX], app[CLI_PATH_MAX];
  dirs_settings_local(d, local, sizeof local);
  dirs_app_name(d, app, sizeof app);
  bool fallback = false;
  if (!g_config_path) {
    int anchored = launcher_anchor_to_exe_dir();
    char why[160];
    DirsRefusal refusal = anchored ? DIRS_TAKES_FILES : dirs_exe_dir_refusal(why, sizeof why);
    fallback = refusal != DIRS_TAKES_FILES && dirs_enter_fallback(app);
    if (fallback && !dirs_carry_before_start(d)) return DESKTOP_EXIT_FAILURE;
    if (!anchored && !fallback) config_search_up();
    if (refusal != DIRS_TAKES_FILES) say_refusing_folder(fallback, refusal, why);
    char exe[CLI_PATH_MAX];
    config_write_default(exe_module_path(exe, sizeof exe) ? exe : *program);
    char cwd[CLI_PATH_MAX];
    host_log("config dir anchored: %s (exe-dir anchor: %s)", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)",
             anchored ? "ok" : "declined");
    if (fallback && dirs_config_join(host_settings_file(d), settings_path, sizeof settings_path))
      g_config_path = settings_path;
    else
      g_config_path = host_settings_file(d);
  }
  // What a kill cut short in the program's own files: the working directory's and those beside
  // the executable (rom.cfg, the key layout).
  char exe_dir[CLI_PATH_MAX];
  dirs_sweep_own_temporaries(d, ".");
  if (exe_dir_join("", exe_dir, sizeof exe_dir)) dirs_sweep_own_temporaries(d, exe_dir);
  desktop_prepare_keys(d);
  config_read(g_config_path);
  if (FILE *file = host_file_open(local, nullptr)) {
    fclose(file);
    config_read(local);
  }
  if (d->supports_rewind) config_enable_rewind_keys();
  if (d->on_config_loaded) d->on_config_loaded();
  host_audio_apply_volume(g_config.Volume);
  if (host_env("KEYMAP_DUMP")) keymap_dump();
  if (config_volume_keys_migrated()) {
    host_log("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(g_config_path);
  }
  if (config_deadzone_migrated()) {
    host_log("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
             3277);
    WriteConfigFile(g_config_path);
  }
  host_log("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
           g_config.OutputMethod, g_config.NewRenderer, g_config.WindowScale, g_config.Fullscreen, g_config.EnableAudio,
           g_config.AudioFreq, g_config.AudioSamples);
  savebrowser_set_pad_hint(!d->hide_pad_hint);
  gesture_setup(&g_rewind_gesture, g_config.RewindGesture, "Select+R3", "rewind", "RewindGesture");
  if (d->has_ingame_launcher)
    gesture_setup(&g_launcher_gesture, g_config.LauncherGesture, "Select+L3", "launcher", "LauncherGesture");
  coverage_configure(cli->expose_coverage_mod ? 1 : g_config.ExposeCoverageMod, g_config.CoverageCapture,
                     cli->coverage_capture);
  if (d->title_id && *d->title_id) {
    char root[CLI_PATH_MAX];
    bool have_root = true;
    if (cli->config) snprintf(root, sizeof root, "mods/preloaded");
    else have_root = exe_dir_join("mods/preloaded", root, sizeof root) != 0;
    // The player's selection goes where the other settings go: beside the packages, or in the
    // configuration folder when the program's folder is read-only.
    if (!cli->config && dirs_mod_state_path(app, s_state_path, sizeof s_state_path)) mods_set_state_file(s_state_path);
    if (have_root) {
      if (mods_open(root, d->title_id, d->expected_rom_sha256 ? d->expected_rom_sha256 : "")) {
        s_mods_open = true;
        snprintf(s_mods_root, sizeof s_mods_root, "%s", root);
      } else {
        fprintf(stderr, "mods: unavailable: %s\n", mods_last_error());
      }
    }
  }
  if (fallback) {
    char exe_dir[CLI_PATH_MAX];
    if (!exe_dir_join("", exe_dir, sizeof exe_dir)) snprintf(exe_dir, sizeof exe_dir, "(unknown)");
    if (!dirs_enter_data()) fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dirs_data_dir());
    host_log("program folder %s is read-only: config in %s, saves and screenshots in %s", exe_dir, dirs_config_dir(),
             dirs_data_dir());
  }
  uint8_t digest[32];
  bool have_digest = desktop_expected_digest(d->expected_rom_sha256, d->expected_rom_crc32, digest);
  char path[CLI_PATH_MAX] = "";
  if (cli->rom && *cli->rom) snprintf(path, sizeof path, "%s", cli->rom);
  else if (*argc > 0 && (*argv)[0] && *(*argv)[0]) snprintf(path, sizeof path, "%s", (*argv)[0]);
  else default_rom_path(path);
  const char *values[2] = {*program ? *program : "vantorix", path};
  int count = *path ? 2 : 1;
  // Without a ROM to start, the choice may need the file chooser: where no display opens, the
  // run ends as one without a display, before any chooser is tried.
  if (count == 1 && !display_check_ready()) return DESKTOP_EXIT_NO_DISPLAY;
  if (!launcher_pick_rom(count, values, rom_path, rom_size, check_rom, have_digest ? digest : nullptr)) {
    if (quit_watch_requested() >= 0) return quit_before_play();
    fprintf(stderr, "%s\n", cli_rom_hint(*program));
    // Only a program for one game has a game to own; a generic player runs any ROM.
    if (have_digest) fprintf(stderr, "\nYou must legally own a copy of %s.\n", d->display_name);
    return DESKTOP_EXIT_FAILURE;
  }
  host_log("rom resolved: %s", rom_path);
  char reason[160];
  if (!rom_read_for_play(rom_path, &s_rom, &s_rom_size, reason, sizeof reason)) {
    host_log("rom refused: %s: %s", rom_path, reason);
    refuse_rom(rom_path, reason);
    return DESKTOP_EXIT_FAILURE;
  }
  host_set_rom_path(rom_path);
  host_log("rom loaded: %u bytes", (unsigned)s_rom_size);
  uint8_t identity[32], checked[32];
  sha256(s_rom, s_rom_size, identity);
  rom_identity_set(identity);
  if (s_given_unverified) headerless_digest(identity, checked); // before the title patches the image
  // The title judges the image before anything else does; it may also name the edition it
  // found as the expected ROM, which then becomes the mod catalog's target.
  char target[80];
  snprintf(target, sizeof target, "%s", d->expected_rom_sha256 ? d->expected_rom_sha256 : "");
  if (d->on_rom_loaded) d->on_rom_loaded(s_rom, (uint32_t)s_rom_size);
  if (s_mods_open && strcmp(target, d->expected_rom_sha256 ? d->expected_rom_sha256 : "") != 0 &&
      !mods_open(s_mods_root, d->title_id, d->expected_rom_sha256 ? d->expected_rom_sha256 : "")) {
    fprintf(stderr, "mods: unavailable: %s\n", mods_last_error());
    s_mods_open = false;
  }
  if (s_mods_open && !mods_commit(rom_path)) mods_refused();
  have_digest = desktop_expected_digest(d->expected_rom_sha256, d->expected_rom_crc32, digest);
  // No warning for an image the title identified (it named it as the expected ROM).
  if (s_given_unverified && (!have_digest || (memcmp(digest, checked, 32) != 0 && memcmp(digest, identity, 32) != 0)))
    fprintf(stderr, "[Launcher] Warning: SHA-256 mismatch for '%s' - continuing anyway\n", rom_path);
  debug_port_check();
  return -1;
}

// SDL, the machine, the window, the backend, the lock and the audio; -1 to go on.
static int start_machine(const TitleDescriptor *d, const char *program, const char *rom_path, int *audio_rate) {
  host_input_slots_reset();
  g_render_flags = (g_config.NewRenderer ? 1u : 0u) | (g_config.NoSpriteLimits ? 8u : 0u);
  DesktopSettings s;
  desktop_derive_settings(d, &s);
  if (g_config.Fullscreen == 1 || g_config.Fullscreen == 2) g_window_flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  g_window_scale = s.window_scale;
  if (!display_check_environment()) return DESKTOP_EXIT_NO_DISPLAY;
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  SDL_SetMainReady();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    host_log("SDL_Init FAILED: %s", SDL_GetError());
    printf("Failed to init SDL: %s\n", SDL_GetError());
    return DESKTOP_EXIT_FAILURE;
  }
  if (!display_check_driver()) {
    SDL_Quit();
    return DESKTOP_EXIT_NO_DISPLAY;
  }
  bool sound = g_config.EnableAudio == 1;
  if (sound && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    host_log("audio unavailable: %s", SDL_GetError());
    sound = false;
  }
  const char *vd = SDL_GetCurrentVideoDriver(), *ad = SDL_GetCurrentAudioDriver();
  host_log("SDL init ok: video=%s audio=%s", vd ? vd : "(none)", ad ? ad : "(none)");
  // The keyboard layout goes beside the path handed over: the executable's own (not argv[0],
  // which may be relative to a folder left behind), or a name inside the configuration folder.
  char keybinds_at[CLI_PATH_MAX], keybinds_name[CLI_PATH_MAX];
  if (dirs_fallback_active()) dirs_config_join("program", keybinds_at, sizeof keybinds_at);
  else if (!exe_module_path(keybinds_at, sizeof keybinds_at)) snprintf(keybinds_at, sizeof keybinds_at, "%s", program);
  dirs_keybinds_name(d, keybinds_name, sizeof keybinds_name);
  keybinds_load(keybinds_at, keybinds_name);
  int width, height;
  host_window_start_size(&width, &height);
  int method = g_config.OutputMethod;
  renderer_apply_request(renderer_config_index());
  if (g_config.OutputMethod != method) {
    // The named Renderer decided the backend: OutputMethod is migrated into agreement.
    static const char *const kMethods[3] = {"SDL", "SDL-Software", "OpenGL"};
    host_log("config: Renderer = %s decides the output; OutputMethod %s becomes %s (rewriting config.ini)",
             g_config.Renderer, kMethods[method < 3 ? method : 0], kMethods[g_config.OutputMethod]);
    WriteConfigFile(g_config_path);
  }
  if (g_config.OutputMethod == 2) {
    g_window_flags |= SDL_WINDOW_OPENGL;
    host_set_vsync_override(host_vsync_mode());
    gl_backend_install(&g_active_backend);
  } else {
    sdl_backend_install(&g_active_backend);
  }
  uint8_t *rom = s_rom;
  size_t rom_size = s_rom_size;
  snes_set_title_hooks(d->game_info);
  msu1_set_rom_path(rom_path);
  bool ok = SnesInit(rom, (uint32_t)rom_size) != nullptr;
  host_log("SnesInit: %s", ok ? "ok" : "FAILED");
  if (!ok) {
    // The loader's own reason (an unsupported board, ...); without one the machine itself
    // could not be made.
    const char *why = snes_load_failure();
    refuse_rom(rom_path, *why ? why : "the machine could not be made (out of memory)");
    return DESKTOP_EXIT_FAILURE;
  }
  launcher_remember_rom();
  if (s_mods_open) mods_activate();
  runahead_set_frames(g_config.RunAhead);
  runahead_init_from_env();
  if (host_env("HIDDEN_WINDOW")) g_window_flags |= SDL_WINDOW_HIDDEN;
  g_window = SDL_CreateWindow(s_window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              g_window_flags);
  if (!g_window) {
    host_log("SDL_CreateWindow FAILED: %s", SDL_GetError());
    printf("Failed to create window: %s\n", SDL_GetError());
    return DESKTOP_EXIT_FAILURE;
  }
  SDL_SetWindowHitTest(g_window, host_window_hit_test, nullptr);
  host_window_keep_inside();
  // The Fullscreen command toggles from the cursor's state: hidden means fullscreen.
  if (g_window_flags & SDL_WINDOW_FULLSCREEN) SDL_ShowCursor(SDL_DISABLE);
  host_log("window created: %dx%d flags=0x%x", width, height, g_window_flags);
  if (!g_active_backend.init || !g_active_backend.init(g_window)) {
    host_log("renderer init FAILED (output_method=%d)", g_config.OutputMethod);
    return DESKTOP_EXIT_FAILURE;
  }
  host_log("renderer initialized: %s",
           g_config.OutputMethod == 2 ? "opengl" : g_config.OutputMethod == 1 ? "sdl-software" : "sdl");
  if (!host_audio_lock_create()) host_fatal("No mutex");
  if (d->create_spc_player) {
    g_spc_player = (SpcPlayer *)d->create_spc_player();
    if (g_spc_player && g_spc_player->ops[2]) {
      g_spc_player->ops[2](g_spc_player);
      host_log("SPC player initialized");
    }
  }
  *audio_rate = 0;
  // The device opens with the corrected values; the settings keep what the player wrote,
  // so a later rewrite of config.ini does not store the corrections.
  const uint16_t freq = g_config.AudioFreq, samples = g_config.AudioSamples;
  const uint8_t channels = g_config.AudioChannels;
  g_config.AudioFreq = (uint16_t)s.audio_freq;
  g_config.AudioChannels = (uint8_t)s.audio_channels;
  g_config.AudioSamples = (uint16_t)s.audio_samples;
  bool opened = sound && host_audio_open();
  g_config.AudioFreq = freq;
  g_config.AudioChannels = channels;
  g_config.AudioSamples = samples;
  if (opened) {
    *audio_rate = host_audio_rate();
  } else if (g_config.EnableAudio == 1) {
    host_log("no sound device: running silently");
    osd_toast("No sound device - running silently", 4000);
  } else {
    host_log("audio disabled in config");
  }
  crash_gather_facts(); // the crash report names the drivers now in use
  return -1;
}

// Saves, the resume file, the script, dumps and rewind, just before the loop; -1 to go on.
static void load_saves(const TitleDescriptor *d, const CliOptions *cli) {
  host_update_output_size();
  mkdir("saves", 0777);
  if (const char *moved = dirs_carry_notice()) osd_toast(moved, 8000);
  if (const char *broken = config_broken_notice()) osd_toast(broken, 8000);
  if (!saves_off() && !saves_lock_take()) osd_toast("Another copy of this game runs: saves wait for it to end", 6000);
  else if (saves_lock_unavailable()) osd_toast("Saves cannot be locked here: copies of a game are not kept apart", 6000);
  state_remove_stale_temps();
  sram_load();
  sram_install_exit_hook();
  host_selftest_pad_attach();
  host_gamepads_scan();
  if (g_config.Autosave == 1) {
    char autosave[STATE_PATH_MAX];
    state_autosave_read_path(autosave, sizeof autosave);
    if (state_autosave_op(1)) {
      sram_keep_newer_copy(autosave);
      osd_toast("Resumed from the autosave", 3000);
    }
    if (d->on_state_jump) d->on_state_jump();
    host_request_resync();
  }
  if (cli->resume_state) {
    if (state_load_file(cli->resume_state)) {
      if (d->on_state_jump) d->on_state_jump();
      host_request_resync();
      host_log("resume state %s: %s", "loaded", cli->resume_state);
      remove(cli->resume_state);
    } else {
      host_log("resume state %s: %s", "FAILED to load (kept)", cli->resume_state);
    }
  }
  if (cli->script && !script_load(cli->script)) s_script_failed_status = true;
  if (cli->framedump) framedump_init(cli->framedump);
  if (cli->paused) {
    g_host_commands.paused = 1;
    host_log("started paused (--paused)");
  }
  if (d->supports_rewind) snes_rewind_configure(g_config.RewindEnabled, g_config.RewindDepth, g_config.RewindInterval);
  apu_enable_master_clock_sync();
}

// Run-ahead's picture callback: the loop's frame hook on the loop's frame counter.
static void runahead_capture(void *frame_counter, uint32_t phase) {
  host_frame_hook(static_cast<uint32_t *>(frame_counter), (int)phase);
}

static void show_box(const void *message) { host_error_box(static_cast<const char *>(message)); }

// The shutdown in order; false when the battery RAM reached no file. What the battery write
// had to say comes last, in a box that a quit signal closes as an answer would, so a run asked
// to end from outside ends.
static bool shut_down(const TitleDescriptor *d) {
  host_loop_finish();
  if (g_config.Autosave == 1 && !saves_off() && saves_lock_take() && state_autosave_op(0)) sram_note_autosave_saved();
  if (s_fullscreen_changed || host_audio_volume_changed()) WriteConfigFile(g_config_path);
  bool saved = sram_save();
  snes_rewind_shutdown();
  runahead_free();
  if (d->on_shutdown) d->on_shutdown();
  host_audio_close();
  host_audio_lock_destroy();
  if (g_active_backend.destroy) g_active_backend.destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
  if (!saved) {
    host_log("saves: battery RAM %s at exit", sram_unsaved() ? "not saved" : "kept apart");
    if (platform_dialog_can_be_answered())
      platform_run_until(show_box, sram_problem(), quit_watch_signalled_after_loop);
  }
  return saved || !sram_unsaved();
}

int vantorix_desktop_main(const TitleDescriptor *d, int argc, char **argv) {
  if (!d || !d->game_info || !d->display_name) {
    fprintf(stderr, "vantorix_desktop_main: descriptor needs display_name and game_info\n");
    return DESKTOP_EXIT_USAGE;
  }
  g_title_descriptor = d;
  g_keep_rom_header = d->keep_rom_header != 0;
  if (d->window_title && *d->window_title) snprintf(s_window_title, sizeof s_window_title, "%s", d->window_title);
  else snprintf(s_window_title, sizeof s_window_title, "%s (Recompiled)", d->display_name);
  host_fatal_set_title(s_window_title);
  host_env_set_prefix(d->env_prefix);
  DesktopSettings s;
  desktop_derive_settings(d, &s);
  g_title_fps = s.fps;
  g_guest_width = s.guest_width;
  g_guest_height = s.guest_height;
  g_window_flags = SDL_WINDOW_RESIZABLE;
  gl_set_viewport_hook(d->viewport_hook);
  setvbuf(stdout, s_stdout_buf, _IOFBF, sizeof s_stdout_buf);
  setvbuf(stderr, s_stderr_buf, _IOFBF, sizeof s_stderr_buf);
  static CliOptions cli;
  const char *program = argc > 0 && argv && argv[0] ? argv[0] : "vantorix";
  int status = parse_command_line(d, &argc, &argv, &cli, program);
  if (status >= 0) return status;
  // The run report is written at exit from here on: a run that only printed leaves no file.
  host_crash_install();
  host_report(d->display_name, d->title_version ? d->title_version : "dev");
  // From here on SIGTERM and SIGINT ask for the orderly end: the file chooser closes for it,
  // the main loop ends at its next iteration.
  quit_watch_start(QUIT_WATCH_GRACE_MS);
  char rom_path[CLI_PATH_MAX];
  status = configure(d, &argc, &argv, &cli, &program, rom_path, sizeof rom_path);
  if (status >= 0) return status;
  if (!g_guest_framebuffer)
    g_guest_framebuffer = (uint32_t *)calloc((size_t)HOST_FB_MAX_WIDTH * HOST_FB_MAX_HEIGHT, sizeof(uint32_t));
  if (!g_guest_framebuffer) host_fatal("out of memory");
  int audio_rate = 0;
  status = start_machine(d, program, rom_path, &audio_rate);
  if (status >= 0) return status;
  load_saves(d, &cli);
  runahead_set_capture_callback(runahead_capture, host_loop_counter());
  if (s_script_failed_status) return DESKTOP_EXIT_SCRIPT;
  host_loop_setup(audio_rate);
  host_log("entering main loop");
  host_loop_run();
  bool saved = shut_down(d);
  if (script_failed()) return DESKTOP_EXIT_SCRIPT;
  return saved ? DESKTOP_EXIT_OK : DESKTOP_EXIT_UNSAVED;
}
