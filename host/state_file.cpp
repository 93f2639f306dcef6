// Save and load of the whole machine: the plain "SLTR" state (magic, version, the machine,
// the title's extra data), its "VXGUARD" wrapping, and the slot files. Every serializer pass
// runs under the host lock. A load first checks the guard, size and header, then keeps an
// in-memory copy of the machine and restores it when the pass fails; a save goes to a
// temporary file renamed over the slot, so a failed save leaves the previous file intact.
// A state file ends with the ROM identity trailer and then a CRC-32 of everything before it;
// one made from another image or one whose checksum does not match is refused. Files of
// version 11 on must have the checksum (one cut short, or with its mark damaged, is refused);
// older files without it load as before. Every refused load and failed save of a file says
// why, on stdout and in state_last_error: what is at the name, what the file lacks.
#include "host/state_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "console/cpu65816.h"
#include "console/guest_file.h"
#include "console/machine_state.h"
#include "console/serialize.h"
#include "console/snes.h"
#include "host/audio_out.h"
#include "host/hash.h"
#include "host/log.h"
#include "host/rom_identity.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "ppu/ppu.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

static const char kGuardMagic[8] = {'V', 'X', 'G', 'U', 'A', 'R', 'D', 0x01};
static const char kSumMagic[8] = {'V', 'X', 'S', 'T', 'S', 'U', 'M', 0x01};
static const char kSavesDir[] = "saves";
static char s_error[STATE_ERROR_TEXT];
static const char *s_fault; // why the last load pass failed, when it knows more than a stream error

const char *state_last_error(void) { return s_error; }
static void set_error(const char *text) { snprintf(s_error, sizeof s_error, "%s", text); }

static const TitleRuntimeHooks *hooks(void) { return g_title_hooks; }
static bool state_op_allowed(void) {
  return !hooks() || !hooks()->allow_state_op || hooks()->allow_state_op();
}
static const char *title_identity(void) {
  return hooks() && hooks()->state_identity ? hooks()->state_identity() : nullptr;
}
static uint32_t min_version(void) {
  uint32_t v = hooks() ? hooks()->min_state_version : 0;
  return v > (uint32_t)STATE_MIN_VERSION ? v : (uint32_t)STATE_MIN_VERSION;
}

bool state_identity_valid(const char *text) {
  if (!text) return false;
  size_t n = strnlen(text, 32);
  return n >= 1 && n <= 31;
}

size_t state_guard_wrap(uint8_t *buffer, size_t capacity, size_t payload_length, const char *identity) {
  if (!state_identity_valid(identity) || payload_length > SIZE_MAX - STATE_GUARD_EXTRA) return 0;
  size_t total = payload_length + STATE_GUARD_EXTRA;
  if (!buffer) return total;
  if (capacity < total) return 0;
  memcpy(buffer, kGuardMagic, 8);
  le_put64(buffer + 8, payload_length);
  memset(buffer + 16, 0, 32);
  memcpy(buffer + 16, identity, strlen(identity));
  le_put32(buffer + total - 4, crc32(buffer, total - 4));
  return total;
}

// The guard's check; null when it holds (the payload found), else why it does not.
static const char *guard_check(const uint8_t *buffer, size_t size, const char *identity, const uint8_t **payload,
                               size_t *payload_length) {
  if (size >= 8 && memcmp(buffer, kGuardMagic, 8) == 0) {
    if (!state_identity_valid(identity)) return "in the guarded form, which this program does not read";
    if (size > STATE_FILE_MAX) return "too large for a save state";
    uint64_t stored = size >= STATE_GUARD_EXTRA ? le_get64(buffer + 8) : 0;
    if (size < STATE_GUARD_EXTRA || stored != size - STATE_GUARD_EXTRA)
      return "cut short or overlong (its length is not the one its guard names)";
    char want[32] = {0};
    memcpy(want, identity, strlen(identity));
    if (memcmp(buffer + 16, want, 32) != 0) return "saved by another edition";
    if (le_get32(buffer + size - 4) != crc32(buffer, size - 4)) return "damaged (its guard's checksum does not match)";
    *payload = buffer + STATE_GUARD_HEADER;
    *payload_length = (size_t)stored;
    return nullptr;
  }
  if (identity) return "not in this game's guarded form";
  *payload = buffer;
  *payload_length = size;
  return nullptr;
}

bool state_guard_unwrap(const uint8_t *buffer, size_t size, const char *identity,
                        const uint8_t **payload, size_t *payload_length) {
  if (!buffer || !payload || !payload_length) return false;
  return guard_check(buffer, size, identity, payload, payload_length) == nullptr;
}

// The machine and the title's extra data through one stream, at one version.
static void serialize_machine(StateSerializer *s) {
  snes_set_state_version(STATE_VERSION);
  frame_state_store(g_snes->cpu_regs);
  snes_serialize(g_snes, s);
  if (hooks() && hooks()->save_extra) hooks()->save_extra(s);
  frame_driver_save(s);
}

// Whether the rest of the stream, 1 to FRAME_DRIVER_BLOCK_SIZE bytes, begins as the frame
// driver's block does.
static bool driver_block_next(StateMemoryStream *s, uint64_t rest) {
  char tag[4];
  size_t n = rest < sizeof tag ? (size_t)rest : sizeof tag;
  return rest && rest <= FRAME_DRIVER_BLOCK_SIZE && s->ops.peek(&s->ops, 0, tag, n) && !memcmp(tag, "VXFD", n);
}

// What follows the machine: the main program's place from the register file as stored
// (the pass clears the live file's E flag), the title's data (unless all that remains is
// the frame driver's block), then that block. A state that ends before there is no block
// (older writers left none); one that ends inside it is cut short. The stream starts with
// the machine.
static bool load_after_machine(StateMemoryStream *s, uint32_t version) {
  CpuRegs stored;
  memcpy(&stored, s->base, CPU_REGS_SIZE);
  frame_state_restore(&stored);
  uint64_t rest = s->capacity - s->position;
  if (hooks() && hooks()->load_extra && rest && !driver_block_next(s, rest)) hooks()->load_extra(&s->ops, version);
  rest = s->capacity - s->position;
  if (!s->error && rest && rest < FRAME_DRIVER_BLOCK_SIZE) {
    s->error = 1;
    s_fault = "cut short (its frame driver block is incomplete)";
  }
  if (!s->error) frame_driver_load(&s->ops);
  return !s->error;
}

size_t state_save_memory(uint8_t *buffer, size_t capacity) {
  if (!g_snes || !state_op_allowed()) return 0;
  const char *identity = title_identity();
  uint64_t start = 0;
  if (identity) {
    if (!state_identity_valid(identity)) return 0;
    if (buffer && capacity < STATE_GUARD_HEADER) return 0;
    start = STATE_GUARD_HEADER;
  }
  StateMemoryStream s;
  state_memory_stream_init(&s, buffer, capacity, true);
  s.position = start;
  uint8_t header[STATE_PLAIN_HEADER] = {'S', 'L', 'T', 'R'};
  le_put32(header + 4, STATE_VERSION);
  state_transfer_memory(&s.ops, header, sizeof header);
  host_audio_lock();
  serialize_machine(&s.ops);
  host_audio_unlock();
  if (s.error) return 0;
  if (!identity) return (size_t)s.position;
  return state_guard_wrap(buffer, capacity, (size_t)(s.position - start), identity);
}

// The current machine as a plain pass at the written version, for putting it back.
static std::vector<uint8_t> &rollback_image(void) {
  static std::vector<uint8_t> image;
  return image;
}
static bool take_rollback(void) {
  StateMemoryStream count;
  state_memory_stream_init(&count, nullptr, 0, true);
  serialize_machine(&count.ops);
  if (count.error) return false;
  std::vector<uint8_t> &image = rollback_image();
  image.resize((size_t)count.position);
  StateMemoryStream s;
  state_memory_stream_init(&s, image.data(), image.size(), true);
  serialize_machine(&s.ops);
  return !s.error;
}
static void apply_rollback(void) {
  std::vector<uint8_t> &image = rollback_image();
  StateMemoryStream s;
  state_memory_stream_init(&s, image.data(), image.size(), false);
  snes_set_state_version(STATE_VERSION);
  snes_serialize(g_snes, &s.ops);
  load_after_machine(&s, STATE_VERSION);
}

static void after_load(uint32_t version) {
  g_snes->master_cycles = g_cpu_state.master_clock;
  sfx_stop_all();
  ppu_sprite_tracker_reset(g_snes->ppu);
  if (hooks() && hooks()->post_load) hooks()->post_load(version);
  g_state_generation += 1;
}

static bool plain_header_ok(const uint8_t *payload, size_t length, uint32_t *version) {
  if (length < STATE_PLAIN_HEADER || memcmp(payload, "SLTR", 4) != 0) return false;
  *version = le_get32(payload + 4);
  return *version >= min_version() && *version <= STATE_VERSION;
}

// Loads a checked plain state; on any failure the machine is put back as it was.
static bool load_plain(const uint8_t *payload, size_t length, uint32_t version) {
  s_fault = nullptr;
  host_audio_lock();
  bool ok = take_rollback();
  if (!ok) s_fault = "the running machine could not be kept aside first";
  if (ok) {
    StateMemoryStream s;
    state_memory_stream_init(&s, (uint8_t *)payload + STATE_PLAIN_HEADER, length - STATE_PLAIN_HEADER, false);
    snes_set_state_version(version);
    snes_serialize(g_snes, &s.ops);
    if (s.error) s_fault = "cut short (the machine's state ends early)";
    else if (!ppu_last_load_ok()) s_fault = "damaged (its picture unit's block is not one)";
    ok = !s.error && ppu_last_load_ok() && load_after_machine(&s, version);
    if (!ok && !s_fault) s_fault = "cut short or damaged (what follows the machine does not read)";
    snes_set_state_version(STATE_VERSION);
    if (ok) audio_pull_restart();
    else apply_rollback();
  }
  host_audio_unlock();
  if (ok) after_load(version);
  return ok;
}

// The checks of a state image made before the machine is touched (the guard and edition, the
// version, the title's own check): null when the title would load it, its plain payload and
// version then; else why not.
static const char *image_check(const uint8_t *buffer, size_t size, const uint8_t **payload, size_t *length,
                               uint32_t *version) {
  if (const char *why = guard_check(buffer, size, title_identity(), payload, length)) return why;
  if (!plain_header_ok(*payload, *length, version)) {
    if (*length >= STATE_PLAIN_HEADER && memcmp(*payload, "SLTR", 4) == 0)
      return *version > STATE_VERSION ? "made by a newer build" : "too old for this title";
    return "not a save state of this program";
  }
  if (hooks() && hooks()->validate_state && !hooks()->validate_state(*payload, *length))
    return "refused by the game (its content is not this game's)";
  return nullptr;
}

// A refused memory load says nothing: the file loads print s_fault, the reason it leaves.
bool state_load_memory(const uint8_t *buffer, size_t size) {
  s_fault = "not allowed now";
  if (!g_snes || !state_op_allowed() || !buffer) return false;
  const uint8_t *payload;
  size_t length;
  uint32_t version;
  if ((s_fault = image_check(buffer, size, &payload, &length, &version))) return false;
  return load_plain(payload, length, version);
}

// A state file ends with a checksum trailer over all of its content. Without one (older
// files) the size stays and the result is NONE; with a good one *size loses it.
enum StateSumMatch { STATE_SUM_NONE, STATE_SUM_GOOD, STATE_SUM_BAD };
static StateSumMatch checksum_strip(const uint8_t *data, size_t *size) {
  if (!data || *size < STATE_SUM_TRAILER || memcmp(data + *size - 8, kSumMagic, 8) != 0) return STATE_SUM_NONE;
  size_t body = *size - STATE_SUM_TRAILER;
  if (le_get32(data + body) != crc32(data, body)) return STATE_SUM_BAD;
  *size = body;
  return STATE_SUM_GOOD;
}

// The version a state file's header names, inside its guard when it has one; 0 without a
// header.
static uint32_t header_version(const uint8_t *data, size_t size) {
  size_t at = size >= 8 && memcmp(data, kGuardMagic, 8) == 0 ? STATE_GUARD_HEADER : 0;
  if (size < at + STATE_PLAIN_HEADER || memcmp(data + at, "SLTR", 4) != 0) return 0;
  return le_get32(data + at + 4);
}

// A file of a version written with the checksum that came without one: cut short or damaged.
static bool lacks_its_checksum(StateSumMatch sum, const uint8_t *data, size_t size) {
  uint32_t written_as = header_version(data, size);
  return sum == STATE_SUM_NONE && written_as >= STATE_SUM_VERSION && written_as <= STATE_VERSION;
}

// What is at path when it is not a file a state could be: "a folder", "a pipe", ...; null
// for a regular file, a link to one, or nothing.
static const char *in_the_way(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

// Why a write of path failed with error: what holds the name, the folder that is not there
// and why it could not be made, else the system's word.
static void say_why_not_written(const char *path, int error) {
  char why[STATE_PATH_MAX + 96], folder[STATE_PATH_MAX] = "";
  const char *there = in_the_way(path), *slash = strrchr(path, '/');
  int n = slash ? (int)(slash - path) : 0;
  if (error == ENOENT && n > 0 && n < (int)sizeof folder) snprintf(folder, sizeof folder, "%.*s", n, path);
  struct stat st;
  if (there) {
    snprintf(why, sizeof why, "%s is in the way", there);
  } else if (*folder && stat(folder, &st) != 0) {
    char parent[STATE_PATH_MAX];
    const char *up = strrchr(folder, '/');
    snprintf(parent, sizeof parent, "%.*s", up ? (int)(up - folder) : 1, up ? folder : ".");
    if (access(parent, W_OK) != 0) snprintf(why, sizeof why, "cannot make %s (%s)", folder, strerror(errno));
    else snprintf(why, sizeof why, "%s is missing", folder);
  } else {
    snprintf(why, sizeof why, "%s", error ? strerror(error) : "write failed");
  }
  set_error(why);
}

// Writes the bytes to path through this process's temporary file, synced before the rename.
static bool write_replacing(const char *path, const void *data, size_t length) {
  errno = 0;
  bool ok = temp_file_replace(path, data, length);
  if (!ok) say_why_not_written(path, errno);
  return ok;
}

bool saves_off(void) {
  const char *v = getenv("VANTORIX_NO_SAVES");
  return v && *v;
}

bool state_save_file(const char *path) {
  set_error("not allowed now");
  if (!g_snes || !path || !state_op_allowed() || saves_off()) return false;
  set_error("the machine could not be saved");
  size_t size = state_save_memory(nullptr, 0);
  if (size == 0) return false;
  std::vector<uint8_t> buffer(size + (int)ROM_IDENTITY_TRAILER + (int)STATE_SUM_TRAILER);
  size_t written = state_save_memory(buffer.data(), size);
  if (written == 0) {
    host_say("Save write error: %s", path);
    return false;
  }
  if (rom_identity_trailer(buffer.data() + written)) written += ROM_IDENTITY_TRAILER;
  le_put32(buffer.data() + written, crc32(buffer.data(), written));
  memcpy(buffer.data() + written + 4, kSumMagic, 8);
  written += STATE_SUM_TRAILER;
  if (!write_replacing(path, buffer.data(), written)) {
    host_say("Save file %s: %s; not saved", path, s_error);
    return false;
  }
  s_error[0] = '\0';
  return true;
}

// A load of path refused for reason: said on stdout and kept for state_last_error; false.
static bool refused_load(const char *path, const char *reason) {
  if (!reason) reason = "could not be read";
  set_error(reason);
  host_say("Save file %s: %s; not loaded", path, reason);
  return false;
}

bool state_load_file(const char *path) {
  set_error("not allowed now");
  if (!g_snes || !path || !state_op_allowed()) return false;
  GuestFileStatus opened;
  FILE *f = host_file_open(path, &opened);
  if (!f) {
    if (opened.result == GUEST_FILE_MISSING) { // an empty slot, no autosave yet: nothing to say
      set_error("no such file");
      return false;
    }
    char why[STATE_ERROR_TEXT];
    const char *there = in_the_way(path);
    if (there) snprintf(why, sizeof why, "%s, not a save file", there);
    else snprintf(why, sizeof why, "unreadable (%s)", opened.error ? strerror(opened.error) : opened.reason);
    return refused_load(path, why);
  }
  std::vector<uint8_t> data;
  bool ok = fseek(f, 0, SEEK_END) == 0;
  long size = ok ? ftell(f) : -1;
  char why[STATE_ERROR_TEXT] = "unreadable";
  if (size == 0) snprintf(why, sizeof why, "empty");
  else if (size > 0 && (uint64_t)size > STATE_FILE_MAX)
    snprintf(why, sizeof why, "too large (%ld MB; a save state holds at most %d MB)", (size + (1L << 20) - 1) >> 20,
             (int)(STATE_FILE_MAX >> 20));
  ok = size > 0 && (uint64_t)size <= STATE_FILE_MAX && fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    data.resize((size_t)size);
    ok = fread(data.data(), 1, data.size(), f) == data.size();
    if (!ok) snprintf(why, sizeof why, "unreadable (%s)", ferror(f) ? strerror(errno) : "it changed while read");
  }
  fclose(f);
  if (!ok) return refused_load(path, why);
  size_t length = data.size();
  StateSumMatch sum = checksum_strip(data.data(), &length);
  if (sum == STATE_SUM_BAD) {
    set_error("damaged (checksum mismatch)");
    host_say("Save file %s: damaged (its checksum does not match its content); not loaded", path);
    return false;
  }
  if (lacks_its_checksum(sum, data.data(), data.size())) {
    set_error("damaged (no checksum)");
    host_say("Save file %s: cut short or damaged (its checksum is missing); not loaded", path);
    return false;
  }
  uint8_t other[32];
  if (rom_identity_check(data.data(), &length, other) == ROM_IDENTITY_OTHER) {
    char theirs[9];
    rom_identity_short(other, theirs);
    set_error("saved from another ROM");
    host_log("savestate %s: saved from another ROM (sha256 %s..., this one %s...); not loaded", path, theirs,
             rom_identity_running_short());
    return false;
  }
  data.resize(length);
  set_error("not a save state of this game");
  bool guarded = data.size() >= 8 && memcmp(data.data(), kGuardMagic, 8) == 0;
  const char *identity = title_identity();
  if (guarded && data.size() >= STATE_GUARD_HEADER) {
    char stored[33] = {0};
    memcpy(stored, data.data() + 16, 32);
    for (char &c : stored)
      if (c && (c < 0x20 || c > 0x7E)) c = '?';
    if (!identity) {
      set_error("saved in a guarded form, which this program does not read");
      host_say("Save file %s: saved by '%s' in its guarded form, which this program does not read; not loaded", path,
               stored);
      return false;
    }
    if (strncmp(stored, identity, 32) != 0) {
      set_error("saved by another edition");
      host_say("Save file %s: saved by '%s', not by '%s'; not loaded", path, stored, identity);
      return false;
    }
  }
  if (guarded || identity || (hooks() && hooks()->validate_state)) {
    if (!state_load_memory(data.data(), data.size())) return refused_load(path, s_fault);
    s_error[0] = '\0';
    return true;
  }
  uint32_t version;
  if (!plain_header_ok(data.data(), data.size(), &version)) {
    if (data.size() < STATE_PLAIN_HEADER || memcmp(data.data(), "SLTR", 4) != 0) {
      host_say("Save file %s: not a save state of this program", path);
    } else if (version > STATE_VERSION) {
      set_error("made by a newer build");
      host_say("Save file %s: state version %u is newer than this build reads (up to %u)", path, version,
               (unsigned)STATE_VERSION);
    } else {
      set_error("too old for this title");
      host_say("Save file %s: state version %u is older than this title accepts (%u or later)", path, version,
               (unsigned)min_version());
    }
    return false;
  }
  if (!load_plain(data.data(), data.size(), version)) return refused_load(path, s_fault);
  s_error[0] = '\0';
  return true;
}

bool state_file_loadable(const char *path) {
  size_t size = 0;
  FileReadError error;
  uint8_t *data = (uint8_t *)file_read_all_max(path, STATE_FILE_MAX, &size, &error);
  if (!data) return false;
  size_t length = size;
  StateSumMatch sum = checksum_strip(data, &length);
  uint8_t other[32];
  const uint8_t *payload;
  size_t payload_length;
  uint32_t version;
  bool ok = sum != STATE_SUM_BAD && !lacks_its_checksum(sum, data, size) &&
            rom_identity_check(data, &length, other) != ROM_IDENTITY_OTHER &&
            !image_check(data, length, &payload, &payload_length, &version);
  free(data);
  return ok;
}

// A folder name of the title's edition: letters, digits, '.', '-' and '_', not hidden.
static bool folder_name_ok(const char *text) {
  if (!state_identity_valid(text) || text[0] == '.') return false;
  for (const char *c = text; *c; c++)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || strchr("._-", *c)))
      return false;
  return true;
}

void state_saves_dir(char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  const char *identity = title_identity();
  char digest[17];
  if (folder_name_ok(identity)) snprintf(out, capacity, "%s/%s", kSavesDir, identity);
  else if (rom_identity_running_name(digest)) snprintf(out, capacity, "%s/rom-%s", kSavesDir, digest);
  else snprintf(out, capacity, "%s", kSavesDir);
}

void saves_make_dirs(void) {
  mkdir(kSavesDir, 0777);
  char dir[STATE_PATH_MAX];
  state_saves_dir(dir, sizeof dir);
  if (strcmp(dir, kSavesDir) != 0) mkdir(dir, 0777);
}

// The slot's file name inside a saves folder.
static void slot_file_name(int slot, char *out, size_t capacity) {
  const char *prefix = hooks() ? hooks()->save_prefix : nullptr;
  const char *name = hooks() ? hooks()->name : nullptr;
  bool quick = slot == STATE_QUICK_SLOT;
  if (prefix) {
    if (quick) snprintf(out, capacity, "%squick.sav", prefix);
    else snprintf(out, capacity, "%s%d.sav", prefix, slot);
  } else if (name) {
    if (quick) snprintf(out, capacity, "%s_quick.sav", name);
    else snprintf(out, capacity, "%s_save%d.sav", name, slot);
  } else {
    if (quick) snprintf(out, capacity, "quick.sav");
    else snprintf(out, capacity, "save%d.sav", slot);
  }
}

static void autosave_file_name(char *out, size_t capacity) {
  const char *prefix = hooks() ? hooks()->save_prefix : nullptr;
  const char *name = hooks() ? hooks()->name : nullptr;
  if (prefix) snprintf(out, capacity, "%sautosave.sav", prefix);
  else if (name) snprintf(out, capacity, "%s_autosave.sav", name);
  else snprintf(out, capacity, "autosave.sav");
}

static void in_saves_dir(const char *file, char *out, size_t capacity) {
  char dir[STATE_PATH_MAX];
  state_saves_dir(dir, sizeof dir);
  if (snprintf(out, capacity, "%s/%s", dir, file) >= (int)capacity) out[0] = '\0'; // never a cut name
}

bool state_file_is_ours(const char *path) {
  FILE *f = guest_file_open(path, nullptr);
  if (!f) return false;
  uint8_t head[STATE_GUARD_HEADER] = {0}, tail[(int)ROM_IDENTITY_TRAILER + (int)STATE_SUM_TRAILER];
  size_t got_head = fread(head, 1, sizeof head, f);
  size_t got_tail = 0;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    long from = size > (long)sizeof tail ? size - (long)sizeof tail : 0;
    if (size > 0 && fseek(f, from, SEEK_SET) == 0) got_tail = fread(tail, 1, (size_t)(size - from), f);
  }
  fclose(f);
  if (got_head < STATE_PLAIN_HEADER) return false;
  size_t n = got_tail;
  if (n >= STATE_SUM_TRAILER && memcmp(tail + n - 8, kSumMagic, 8) == 0) n -= STATE_SUM_TRAILER;
  RomIdentityMatch match = rom_identity_check(tail, &n, nullptr);
  if (match != ROM_IDENTITY_NONE) return match == ROM_IDENTITY_SAME;
  const char *identity = title_identity();
  if (memcmp(head, kGuardMagic, 8) != 0) return !identity;
  if (!identity || got_head < STATE_GUARD_HEADER) return false;
  char want[32] = {0};
  memcpy(want, identity, strnlen(identity, 31));
  return memcmp(head + 16, want, 32) == 0;
}

// The file a load reads: the one in this game's folder; before that folder existed a
// game's states lay in "saves" itself, and such a file still loads when it is this game's.
static void read_path(const char *file, char *out, size_t capacity) {
  in_saves_dir(file, out, capacity);
  if (access(out, F_OK) == 0) return;
  char legacy[STATE_PATH_MAX];
  snprintf(legacy, sizeof legacy, "%s/%s", kSavesDir, file);
  if (strcmp(legacy, out) != 0 && access(legacy, F_OK) == 0 && state_file_is_ours(legacy))
    snprintf(out, capacity, "%s", legacy);
}

void state_slot_path(int slot, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  char file[64];
  slot_file_name(slot, file, sizeof file);
  in_saves_dir(file, out, capacity);
}

void state_slot_read_path(int slot, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  char file[64];
  slot_file_name(slot, file, sizeof file);
  read_path(file, out, capacity);
}

// The autosave slot: a file of its own beside the numbered slots, so that autosave never
// overwrites a slot the player saved by hand.
void state_autosave_path(char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  char file[64];
  autosave_file_name(file, sizeof file);
  in_saves_dir(file, out, capacity);
}

void state_autosave_read_path(char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  char file[64];
  autosave_file_name(file, sizeof file);
  read_path(file, out, capacity);
}

// The temporaries of one folder that saves killed before their rename left behind: states,
// their thumbnails and battery RAM, of writers that no longer run.
static bool saves_file(const char *name, const void *) {
  size_t n = strlen(name);
  for (const char *tail : {".sav", ".sav.thumb", ".srm"})
    if (n > strlen(tail) && strcmp(name + n - strlen(tail), tail) == 0) return true;
  return false;
}

static int remove_temps_in(const char *dir) {
  int removed = temp_file_sweep(dir, saves_file, nullptr);
  if (removed) host_log("savestate: removed %d temporary file(s) in %s, left by saves that did not finish", removed, dir);
  return removed;
}

int state_remove_stale_temps(void) {
  if (saves_off()) return 0;
  char dir[STATE_PATH_MAX];
  state_saves_dir(dir, sizeof dir);
  int removed = remove_temps_in(kSavesDir);
  if (strcmp(dir, kSavesDir) != 0) removed += remove_temps_in(dir);
  return removed;
}

bool state_autosave_op(int load) {
  if (saves_off()) return false;
  saves_make_dirs();
  char path[STATE_PATH_MAX];
  if (load) state_autosave_read_path(path, sizeof path);
  else state_autosave_path(path, sizeof path);
  host_log("savestate autosave %s: %s", load ? "load" : "save", path);
  return load ? state_load_file(path) : state_save_file(path);
}

bool state_slot_op(int op, int slot) {
  if (slot < 0 || slot >= STATE_SLOT_COUNT) return false;
  saves_make_dirs();
  char path[STATE_PATH_MAX];
  bool save = op == 1;
  if (save) state_slot_path(slot, path, sizeof path);
  else state_slot_read_path(slot, path, sizeof path);
  if (slot == STATE_QUICK_SLOT) host_say("*** %s quick slot: %s", save ? "Saving" : "Loading", path);
  else host_say("*** %s slot %d: %s", save ? "Saving" : "Loading", slot + 1, path);
  host_log("savestate %s: %s", save ? "save" : "load", path);
  return save ? state_save_file(path) : state_load_file(path);
}
