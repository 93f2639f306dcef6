// The artwork generator's state machine: markers, the child runs' files, the runs
// themselves and their ordering, the deadline that bounds each child, and the progress.
// Every path handed to a child is absolute, since children run in the work folder.
#include "launcher/art_generator.h"

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>

#include "host/platform.h"
#include "launcher/art_compose.h"
#include "launcher/files.h"

// Drives the artwork generation as a row of numbered states with at most one child process at a
// time. art_start prepares the work folder and launches the first run; after that the caller
// repeats art_step, which returns true while there is a child to wait for and false once nothing
// is left to do. Children pass results on only as files in the work folder, so a state judges the
// one before it by whether its input exists. The end is recorded in a marker with the ROM's hash,
// which makes art_start decline the same ROM next time.
extern char **environ;

namespace {

const ArtChildOps k_platform_ops = {platform_spawn_child, platform_child_running, platform_child_kill};

std::string s_exe_override;

const char k_child_ini[] = "[Sound]\nEnableAudio = 0\n[Graphics]\nFullscreen = 0\nDisplayAspect = 4:3\n";

std::string lines(std::initializer_list<const char *> list) {
  std::string text;
  for (const char *line : list) text += std::string(line) + "\n";
  return text;
}

// The dump names are a contract: start_upscale reads title and logo, and choose_palette reads h1
// to h4, each with ".fb.bmp" added.
std::string capture_script() {
  return lines({"turbo on", "wait 840", "dump title", "wait 400", "press start 3", "wait 120", "press b 3", "wait 120",
                "dump logo", "press b 3", "wait 120", "dump h1", "press b 3", "wait 150", "dump h2", "press b 3",
                "wait 150", "dump h3", "press b 3", "wait 150", "dump h4", "quit"});
}

std::string race_script() {
  std::string text = lines({"turbo on", "wait 300"});
  for (int pair = 0; pair < 15; pair++) text += lines({pair % 2 ? "press b 3" : "press start 3", "wait 150"});
  return text + lines({"press b+right 30", "press b 20", "press b+left 20", "press b 20", "wait 400", "quit"});
}

// A generator may bring its own child operations; without them the platform's are used.
const ArtChildOps &ops(const ArtGenerator &g) { return g.ops ? *g.ops : k_platform_ops; }

bool path_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A trailing slash survives, so callers can append file names directly. If the current folder
// cannot be read, the path comes back as it was.
std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ignored;
  std::string cwd = std::filesystem::current_path(ignored).string();
  return cwd.empty() ? path : cwd + "/" + path;
}

// The marker holding the ROM's SHA-256; failures are ignored (the next start tries again).
void write_marker(const ArtGenerator &g, const char *name) { launcher_write_file_atomic(g.art_dir + name, g.rom_sha256); }

// Always returns false, so a caller can end with "spawn || fail_run". The marker keeps later
// starts from trying this ROM again.
bool fail_run(ArtGenerator &g) {
  write_marker(g, "failed.txt");
  g.state = ART_DONE;
  return false;
}

bool start_game_run(ArtGenerator &g, const std::string &exe) {
  std::string work = absolute(g.work_dir);
  // "--script" must stay last, because either branch below appends its value first.
  std::vector<std::string> args = {exe, "--config", work + "child.ini", "--no-launcher", "--script"};
  std::vector<std::pair<std::string, std::string>> env;
  if (g.state == ART_CAPTURE_RUN) {
    args.push_back(work + "capture.txt");
  } else {
    args.insert(args.end(), {work + "race.txt", "--framedump", work + "fd"});
    // These bounds must match the frame range that start_upscale searches.
    env = {{"VANTORIX_FRAMEDUMP_PIXELS", "1"}, {"VANTORIX_FRAMEDUMP_START", "2860"}, {"VANTORIX_FRAMEDUMP_END", "2960"}};
  }
  args.push_back(absolute(g.rom_path));
  env.push_back({"VANTORIX_DUMP_DIR", work});
  // A game run that cannot start ends the whole generation, while an upscale that cannot start is
  // merely skipped.
  return art_spawn_child(g, args, env) || fail_run(g);
}

// The upscale of this state when its input exists; false when it did not start.
bool start_upscale(ArtGenerator &g, const std::string &exe) {
  std::string work = absolute(g.work_dir), input, output;
  int width = 1194, height = 896;
  if (g.state == ART_UPSCALE_LOGO) {
    input = work + "logo.fb.bmp", output = work + "logo_hd.bmp";
  } else if (g.state == ART_UPSCALE_POSTER) {
    input = work + "title.fb.bmp", output = work + "poster_hd.bmp";
  } else {
    output = work + "race_hd.bmp";
    // Stops at the first frame that exists, so gaps at the start of the range do no harm.
    for (int frame = 2860; frame <= 2960 && input.empty(); frame++) {
      char name[64];
      snprintf(name, sizeof name, "fd/frame_%06d.bmp", frame);
      if (path_exists(work + name)) input = work + name;
    }
    ArtImage image;
    // The picture is loaded only for its width: 256 columns give 896 x 672. If it cannot be
    // loaded, the default size stays.
    if (!input.empty() && art_load_bmp_rgba(input, image)) width = image.width * 7 / 2, height = 672;
  }
  if (input.empty() || !path_exists(input)) return false;
  std::string spec = absolute(g.base_dir) + "assets/shaders/kvlo-suavizada.glslp|" + input + "|" + output + "|" +
                     std::to_string(width) + "|" + std::to_string(height);
  return art_spawn_child(g, {exe}, {{"KVLO_SHADER_TEST", spec}});
}

} // namespace

std::string art_read_marker(const std::string &path) {
  std::string text;
  // An unreadable marker counts as an empty one.
  if (!launcher_read_file(path, text)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string art_exe_path() {
  if (!s_exe_override.empty()) return s_exe_override;
  char path[4096];
  return platform_exe_path(path, sizeof path) ? path : "";
}

void art_exe_override(const std::string &path) { s_exe_override = path; }

bool art_spawn_child(ArtGenerator &g, const std::vector<std::string> &arguments,
                     const std::vector<std::pair<std::string, std::string>> &environment) {
  // An unknown executable path arrives from art_exe_path as an empty string and is refused here.
  if (arguments.empty() || arguments[0].empty()) return false;
  // Unseen: no window mapped (so no focus taken from the launcher), no message box, and no
  // saves of the player's touched.
  std::vector<std::pair<std::string, std::string>> pairs = environment;
  pairs.insert(pairs.end(), {{"VANTORIX_NO_SAVES", "1"}, {"VANTORIX_HIDDEN_WINDOW", "1"}, {"VANTORIX_NO_DIALOGS", "1"}});
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    bool replaced = false;
    // The compared length includes the "=", so VANTORIX_NO_SAVES does not match a longer name that
    // begins with it. Dropping the inherited entry leaves one value per name.
    for (const auto &p : pairs) replaced = replaced || entry.compare(0, p.first.size() + 1, p.first + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto &p : pairs) env.push_back(p.first + "=" + p.second);
  std::vector<char *> argv, envp;
  for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // The pointers are taken only after env is complete, since another push_back could move the
  // strings they point into.
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pid = ops(g).spawn(arguments[0].c_str(), argv.data(), envp.data(), absolute(g.work_dir).c_str());
  if (pid <= 0) return false;
  g.child = pid;
  g.child_started_ms = platform_monotonic_ms();
  return true;
}

bool art_start(ArtGenerator &g, const std::string &base_dir, const std::string &rom_path,
               const std::string &rom_sha256, const std::string &art_dir) {
  // A generation under way must be cancelled or finished before another can start.
  if (g.state >= ART_CAPTURE_RUN && g.state <= ART_COMPOSE) return false;
  g.base_dir = base_dir;
  g.rom_path = rom_path;
  g.rom_sha256 = rom_sha256;
  g.art_dir = art_dir.empty() ? base_dir + "assets/launcher/" : art_dir;
  g.work_dir = g.art_dir + "work/";
  g.succeeded = false;
  if (art_read_marker(g.art_dir + "source.txt") == rom_sha256 || art_read_marker(g.art_dir + "failed.txt") == rom_sha256)
    return false;
  // Leftovers of a cancelled run must go first, or their dumps would pass for results of the new
  // one.
  art_remove_tree(g.work_dir);
  std::error_code ignored;
  // Creates the missing parent folders too; an error shows up as a failed write just below.
  std::filesystem::create_directories(g.work_dir + "fd", ignored);
  if (!launcher_write_file_atomic(g.work_dir + "child.ini", k_child_ini) ||
      !launcher_write_file_atomic(g.work_dir + "capture.txt", capture_script()) ||
      !launcher_write_file_atomic(g.work_dir + "race.txt", race_script()))
    return false;
  g.state = ART_CAPTURE_RUN;
  // No child is set at this point, so this step launches the capture run at once.
  return art_step(g);
}

bool art_step(ArtGenerator &g) {
  if (g.state < ART_CAPTURE_RUN || g.state > ART_COMPOSE) return false;
  if (g.child) {
    if (ops(g).running(g.child)) {
      if (platform_monotonic_ms() - g.child_started_ms < g.child_deadline_ms) return true;
      // A child past its deadline is killed and then treated like one that ended by itself: the
      // state moves on, and whatever files it wrote are used.
      ops(g).kill(g.child);
    }
    g.child = 0;
    g.state++;
  }
  std::string exe = art_exe_path();
  switch (g.state) {
  case ART_CAPTURE_RUN:
  case ART_RACE_RUN: return start_game_run(g, exe);
  case ART_UPSCALE_LOGO:
  case ART_UPSCALE_POSTER:
  case ART_UPSCALE_RACE:
    if (start_upscale(g, exe)) return true;
    g.state++;
    // Goes straight on to the next state instead of waiting for another call; the state rises each
    // time, so the recursion ends.
    return art_step(g);
  default:
    // Composing runs inside this call, with no child, so the caller waits for it.
    g.succeeded = art_compose(g);
    write_marker(g, g.succeeded ? "source.txt" : "failed.txt");
    g.state = ART_DONE;
    return false;
  }
}

// Writes no marker, so the same ROM can be started again; the work folder stays until that start
// clears it.
void art_cancel(ArtGenerator &g) {
  if (g.child) ops(g).kill(g.child);
  g.child = 0;
  g.state = ART_IDLE;
}

float art_progress(const ArtGenerator &g) {
  static const float progress[] = {0.0f, 0.02f, 0.4f, 0.85f, 0.9f, 0.95f, 0.98f, 1.0f};
  // Progress moves only when the state changes; a state outside the table gives 0.
  return g.state < sizeof progress / sizeof progress[0] ? progress[g.state] : 0.0f;
}

void art_state_destroy(ArtGenerator &g) {
  // Swapping with a fresh string releases the storage, which clear() need not do.
  for (std::string *text : {&g.base_dir, &g.rom_path, &g.rom_sha256, &g.work_dir, &g.art_dir}) std::string().swap(*text);
}

void art_remove_tree(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return;
  std::error_code ignored;
  // Errors are ignored, since art_start also calls this when there may be no folder yet.
  std::filesystem::remove_all(p, ignored);
}
