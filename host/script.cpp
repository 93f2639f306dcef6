// The input script: the line parser, the entry list with its delays, and the per-frame
// stepper with the forced-poke list. Every poke is checked against work RAM in 64-bit
// arithmetic before it is copied, so no address or length wraps past its end; a dump name
// with a path separator or ".." is refused; a state load that fails ends the script as a
// failure.
#include "host/script.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/dumps.h"
#include "host/host_state.h"
#include "host/keymap.h"
#include "host/log.h"
#include "host/output.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "host/loop.h"
#include "host/rewind.h"
#include "host/sram.h"
#include "host/text.h"
#include "runtime/runtime.h"

// A write that script_apply_pokes repeats for the rest of the run. The data pointer is borrowed
// from the script entry, whose buffer script_unload frees, so nothing may free it through this
// record.
struct ForcedPoke {
  uint32_t address;
  uint8_t *data;
  int32_t length;
};

// While waiting is set, countdown holds the frames left before the entry at index starts; once it
// is clear, countdown holds the frames that entry still has to run. All zero bytes is the valid
// empty state, which script_unload relies on.
static struct {
  ScriptEntry *entries;
  int count, capacity, index;
  uint8_t waiting, ended, failed;
  int32_t countdown;
  uint32_t players;
  ForcedPoke *forced;
  int forced_count, forced_capacity;
  char failure[160]; // why the script failed, for the loop's exit reason
} s;

// GCC takes the format attribute on a declaration but not after the declarator of a definition,
// hence the separate line.
static void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Setting ended as well keeps script_step from running further entries. The text is cut to fit the
// buffer, and a later failure replaces an earlier one.
static void fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(s.failure, sizeof s.failure, format, args);
  va_end(args);
  s.failed = s.ended = 1;
}

// Testing the address first keeps the subtraction from wrapping. Address 0x1FFFE takes 2 bytes,
// since 0x20000 - 0x1FFFE is 2, and refuses 3. A length of 0 passes, so callers rule that out
// themselves.
static bool wram_span_ok(uint64_t address, uint64_t length) {
  return address < SCRIPT_WRAM_SIZE && length <= SCRIPT_WRAM_SIZE - address;
}

static void poke(uint32_t address, const uint8_t *data, int32_t length) {
  if (data && length > 0 && wram_span_ok(address, (uint64_t)length)) memcpy(g_ram + address, data, (size_t)length);
}

// Returns a malloc'd buffer that the caller must free, or null for text that is empty, of odd
// length, not hex or too long for the address. The length is written only on success. "0aFF" gives
// the bytes 0x0A and 0xFF and a length of 2.
uint8_t *hex_decode(uint32_t address, const char *text, int *out_length) {
  size_t n = strlen(text);
  if (n == 0 || n % 2 != 0 || !wram_span_ok(address, n / 2)) return nullptr;
  uint8_t *out = (uint8_t *)malloc(n / 2);
  if (!out) return nullptr;
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) {
      free(out);
      return nullptr;
    }
    // The high digit assigns the whole byte and so clears what malloc left there; the low digit
    // can then be ORed in.
    if (i % 2 == 0) out[i / 2] = (uint8_t)(v << 4);
    else out[i / 2] |= (uint8_t)v;
  }
  *out_length = (int)(n / 2);
  return out;
}

// Player 2's buttons sit 12 bits above player 1's, so "p2:a" is 0x100 << 12 = 0x100000. A name
// without a prefix means player 1.
static uint32_t button_mask(const char *name) {
  static const struct {
    const char *name;
    uint32_t bit;
  } kButtons[] = {{"b", 0x001}, {"y", 0x002},    {"select", 0x004}, {"start", 0x008},
                  {"up", 0x010}, {"down", 0x020}, {"left", 0x040},   {"right", 0x080},
                  {"a", 0x100}, {"x", 0x200},    {"l", 0x400},      {"r", 0x800}};
  int shift = 0;
  if (strncmp(name, "p1:", 3) == 0) name += 3;
  else if (strncmp(name, "p2:", 3) == 0) name += 3, shift = 12;
  for (const auto &b : kButtons)
    if (strcmp(name, b.name) == 0) return b.bit << shift;
  fprintf(stderr, "script: unknown button '%s'\n", name);
  return 0;
}

// A player prefix counts for its own part only: "p2:a+b" is 0x100000 | 0x001, with b pressed by
// player 1. An empty part, as in "a+", or one above 31 characters makes the whole result 0, while
// an unknown name loses just its own bit.
uint32_t script_buttons(const char *text) {
  if (!strpbrk(text, "+,|")) return button_mask(text);
  uint32_t mask = 0;
  const char *p = text;
  for (;;) {
    size_t n = strcspn(p, "+,|");
    if (n == 0 || n > 31) return 0;
    char part[32];
    memcpy(part, p, n);
    part[n] = 0;
    mask |= button_mask(part);
    if (!p[n]) break;
    p += n + 1;
  }
  return mask;
}

// Moves the waits gathered so far into the new entry and clears them, so several "wait" lines in a
// row add up before one entry. When memory runs out the old list and the delay stay as they were.
// The pointer returned is good only until the next call, which may move the array.
static ScriptEntry *add_entry(uint32_t kind, int32_t frames, int32_t *delay) {
  if (s.count == s.capacity) {
    int capacity = s.capacity ? s.capacity * 2 : 64;
    ScriptEntry *grown = (ScriptEntry *)realloc(s.entries, sizeof(ScriptEntry) * (size_t)capacity);
    if (!grown) return nullptr;
    s.entries = grown;
    s.capacity = capacity;
  }
  ScriptEntry *e = &s.entries[s.count++];
  // Clearing leaves data null for entries without bytes, so script_unload can free it for every
  // kind.
  memset(e, 0, sizeof *e);
  e->kind = kind;
  e->frames = frames;
  e->delay = *delay;
  *delay = 0;
  return e;
}

// A dump name names a file inside the dump directory: no separator, no "..".
static bool dump_name_ok(const char *name) { return !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, ".."); }

static void parse_line(char *line, int32_t *delay) {
  char *hash = strchr(line, '#');
  if (hash) *hash = 0;
  char cmd[64], arg[64];
  int n = 0;
  int got = sscanf(line, "%63s %63s %d", cmd, arg, &n);
  if (got < 1) return;
  if (strcmp(cmd, "wait") == 0) {
    int frames = 0;
    sscanf(line, "%*s %d", &frames);
    *delay += frames;
  } else if (strcmp(cmd, "press") == 0) {
    if (got < 2) return;
    int frames = 1;
    sscanf(line, "%*s %*s %d", &frames);
    // A press is stored as its bare mask, so the bits from 24 up, which mark the other kinds, must
    // stay clear.
    uint32_t mask = script_buttons(arg) & 0xFFFFFF;
    if (mask & 0x000FFF) s.players |= 1;
    if (mask & 0xFFF000) s.players |= 2;
    add_entry(mask, frames, delay);
  } else if (strcmp(cmd, "turbo") == 0) {
    char word[64] = "";
    sscanf(line, "%*s %63s", word);
    if (strcmp(word, "on") == 0 || strcmp(word, "off") == 0) {
      add_entry(SCRIPT_TURBO | (word[1] == 'n' ? 1u : 0u), 1, delay);
    } else {
      fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s\n", line);
      fail("script line not understood: %s", line);
    }
  } else if (strcmp(cmd, "loadstate") == 0) {
    int slot = 0;
    sscanf(line, "%*s %d", &slot);
    add_entry(SCRIPT_LOADSTATE | ((uint32_t)slot & 15u), 1, delay);
  } else if (strcmp(cmd, "reset") == 0) {
    add_entry(SCRIPT_RESET, 1, delay);
  } else if (strcmp(cmd, "poke") == 0 || strcmp(cmd, "pokefor") == 0 || strcmp(cmd, "forcepoke") == 0) {
    unsigned address = 0;
    char bytes[256];
    int frames = 1, length = 0;
    // The fifth character tells the commands apart: 'f' in "pokefor", which alone reads a frame
    // count, 'e' in "forcepoke" and the terminator in "poke".
    int read = cmd[4] == 'f' ? sscanf(line, "%*s %x %255s %d", &address, bytes, &frames)
                             : sscanf(line, "%*s %x %255s", &address, bytes);
    if (read < 2) return;
    uint8_t *data = hex_decode(address, bytes, &length);
    if (!data) return;
    bool force = cmd[0] == 'f';
    // A forced poke needs just one frame, as its entry only joins the list that is then written on
    // later calls.
    ScriptEntry *e = add_entry(force ? SCRIPT_FORCEPOKE : SCRIPT_POKE, force ? 1 : (frames < 1 ? 1 : frames), delay);
    if (!e) {
      free(data);
      return;
    }
    e->address = address;
    // The entry owns the buffer from here on, and script_unload frees it.
    e->data = data;
    e->length = length;
  } else if (strcmp(cmd, "until") == 0 || strcmp(cmd, "until16") == 0) {
    unsigned address = 0, value = 0;
    char op[8] = "";
    int limit = SCRIPT_DEFAULT_LIMIT;
    // The sixth character is the terminator in "until" and '1' in "until16".
    int width = cmd[5] ? 2 : 1;
    int read = sscanf(line, "%*s %x %7s %x %d", &address, op, &value, &limit);
    bool eq = strcmp(op, "==") == 0, ne = strcmp(op, "!=") == 0;
    // The width is part of the check because run_instant reads the second byte without testing the
    // address again.
    if (read < 3 || !wram_span_ok(address, (uint64_t)width) || (!eq && !ne)) {
      fprintf(stderr, "script: bad %s line: %s\n", cmd, line);
      return;
    }
    ScriptEntry *e = add_entry(SCRIPT_UNTIL, 1, delay);
    if (!e) return;
    e->address = address;
    e->width = (uint8_t)width;
    e->negate = ne;
    e->value = (uint16_t)value;
    e->limit = limit;
  } else if (strcmp(cmd, "dump") == 0) {
    char name[64] = "";
    if (sscanf(line, "%*s %63s", name) < 1) return;
    if (!dump_name_ok(name)) {
      fprintf(stderr, "script: refused dump name '%s'\n", name);
      return;
    }
    ScriptEntry *e = add_entry(SCRIPT_DUMP, 1, delay);
    if (e) snprintf(e->name, sizeof e->name, "%s", name);
  } else if (strcmp(cmd, "quit") == 0) {
    add_entry(SCRIPT_QUIT, 1, delay);
  } else {
    fprintf(stderr, "script: unknown command '%s'\n", cmd);
  }
}

// Forced pokes share their data with the entries, so each buffer is freed once, through its entry.
// Clearing the whole record also resets the failure, the player flags and the position.
void script_unload(void) {
  for (int i = 0; i < s.count; i++) free(s.entries[i].data);
  free(s.entries);
  free(s.forced);
  memset(&s, 0, sizeof s);
}

bool script_load(const char *path) {
  FILE *f = host_file_open(path, nullptr);
  if (!f) {
    fprintf(stderr, "script: cannot open '%s'\n", path);
    return false;
  }
  char line[256];
  int32_t delay = 0;
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    parse_line(line, &delay);
  }
  fclose(f);
  if (s.count > 0) {
    s.index = 0;
    // The first entry starts in its waiting phase, as advance arranges for the later ones.
    s.waiting = 1;
    s.countdown = s.entries[0].delay;
    fprintf(stderr, "script: loaded %d entries from '%s'\n", s.count, path);
  }
  return true;
}

int script_entry_count(void) { return s.count; }
const ScriptEntry *script_entry(int index) { return index >= 0 && index < s.count ? &s.entries[index] : nullptr; }
// Set by "quit" or by a failure; a script that merely runs out of entries does not count as ended.
bool script_ended(void) { return s.ended != 0; }
bool script_failed(void) { return s.failed != 0; }
const char *script_failure(void) { return s.failed ? s.failure : ""; }
uint32_t script_player_flags(void) { return s.players; }
int script_drives_player(int player) { return player >= 1 && player <= 2 ? (int)(s.players >> (player - 1)) & 1 : 0; }

// The list is written in the order it was built, so where two forced pokes overlap the later one
// wins.
void script_apply_pokes(void) {
  for (int i = 0; i < s.forced_count; i++) poke(s.forced[i].address, s.forced[i].data, s.forced[i].length);
}

static void add_forced(const ScriptEntry *e) {
  if (s.forced_count == s.forced_capacity) {
    int capacity = s.forced_capacity ? s.forced_capacity * 2 : 8;
    ForcedPoke *grown = (ForcedPoke *)realloc(s.forced, sizeof(ForcedPoke) * (size_t)capacity);
    if (!grown) return;
    s.forced = grown;
    s.forced_capacity = capacity;
  }
  s.forced[s.forced_count++] = {e->address, e->data, e->length};
}

static void advance(void) {
  s.index++;
  if (s.index < s.count) {
    s.waiting = 1;
    s.countdown = s.entries[s.index].delay;
  }
}

// Instant kinds take no frame of their own. A press mask lies below bit 24 and so never matches
// one of these bits.
static bool is_instant(uint32_t kind) { return kind & (SCRIPT_UNTIL | SCRIPT_DUMP | SCRIPT_TURBO | SCRIPT_QUIT); }

// One instant entry; false while an "until" still waits (the entry stays current).
static bool run_instant(ScriptEntry *e) {
  uint32_t f = g_frame_counter;
  if (e->kind & SCRIPT_UNTIL) {
    uint32_t v = g_ram[e->address];
    if (e->width == 2) v |= (uint32_t)g_ram[e->address + 1] << 8;
    // Comparing the two truths flips the test for "!=": with negate set, the condition holds when
    // the values differ.
    bool holds = (v == e->value) != (e->negate != 0);
    if (!holds) {
      // With a limit of 20, twenty failed tests each cost a frame and the twenty-first ends the
      // script. The tries are kept in the entry, so the count lasts from call to call.
      if (e->tries < e->limit) {
        e->tries++;
        return false;
      }
      fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", f, e->address, e->limit);
      fail("script until %05X timed out (limit %d frames)", e->address, e->limit);
      return false;
    }
    fprintf(stderr, "script f=%u until %05X ok after %d frames\n", f, e->address, e->tries);
  } else if (e->kind & SCRIPT_DUMP) {
    const char *dir = getenv("VANTORIX_DUMP_DIR");
    bool wide = g_title_descriptor && g_title_descriptor->widescreen_capable;
    // Only a widescreen title has rows as long as the guest width, at 4 bytes a pixel. A dump that
    // comes out partial is reported but does not fail the script.
    int pitch = wide ? g_guest_width * 4 : 1024;
    int r = state_dump(dir ? dir : "", e->name, g_guest_framebuffer, pitch, wide ? host_widescreen_extra() : 0,
                       g_guest_height, f);
    fprintf(stderr, "script f=%u dump %s %s\n", f, e->name, r == 0 ? "ok" : "partial");
  } else if (e->kind & SCRIPT_TURBO) {
    g_host_commands.turbo = (uint8_t)(e->kind & 1);
    fprintf(stderr, "script f=%u turbo %s\n", f, (e->kind & 1) ? "on" : "off");
  } else {
    fprintf(stderr, "script f=%u quit\n", f);
    s.ended = 1;
  }
  return true;
}

// A failed load goes through fail, so later entries do not run against a game state the script did
// not expect.
static void load_slot(int slot) {
  char path[128];
  state_slot_read_path(slot, path, sizeof path);
  host_log("savestate load: %s", path);
  if (!state_load_file(path)) {
    fprintf(stderr, "script f=%u loadstate %d failed (%s)\n", g_frame_counter, slot, path);
    fail("script loadstate %d failed (%s)", slot, path);
  }
  host_on_state_jump();
  host_request_resync();
}

// Runs once per frame and returns the pad mask to hold for it. A timed entry first waits out its
// delay, then acts for its frames, then spends one closing frame that returns 0. So "press a 2"
// followed by "press b 1" yields a, a, 0, b, 0, and pressing the same button twice still shows a
// release between.
uint32_t script_step(void) {
  // Forced pokes come first, even after the script has ended, so an "until" tested in this call
  // sees the forced bytes.
  script_apply_pokes();
  while (s.index < s.count && !s.ended) {
    ScriptEntry *e = &s.entries[s.index];
    if (s.waiting) {
      // A delay of 3 returns 0 on three calls, and the entry acts on the fourth.
      if (s.countdown > 0) {
        s.countdown--;
        return 0;
      }
      // Falls through on purpose: the entry acts in the same call in which its wait is found to be
      // over.
      s.waiting = 0;
      s.countdown = e->frames;
    }
    if (is_instant(e->kind)) {
      // Either an "until" still waits or it has just timed out; both end the frame with no buttons
      // held.
      if (!run_instant(e)) return 0;
      advance();
      continue;
    }
    if (s.countdown <= 0) {
      advance();
      return 0;
    }
    s.countdown--;
    if (e->kind & SCRIPT_LOADSTATE) {
      load_slot((int)(e->kind & 15u));
    } else if (e->kind & SCRIPT_RESET) {
      host_log("console reset");
      // A reset breaks the run of frames as a state load does, so the same two host calls follow
      // it.
      snes_reset(1);
      host_on_state_jump();
      host_request_resync();
    } else if (e->kind & SCRIPT_POKE) {
      poke(e->address, e->data, e->length);
    } else if (e->kind & SCRIPT_FORCEPOKE) {
      // The bytes are first written by the next script_apply_pokes, not in this call.
      add_forced(e);
    } else {
      // No kind bit is set here, so kind is the pad mask itself.
      return e->kind;
    }
    return 0;
  }
  return 0;
}
