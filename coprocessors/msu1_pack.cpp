// Finding an MSU-1 pack inside a folder: the track files are "prefix-N.pcm", and the prefix
// with the most of them names the pack. Entries are taken in name order, so a tie goes to
// the prefix that sorts first, whatever order the file system lists them in.
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "coprocessors/msu1.h"

enum { MAX_PREFIXES = 16, MAX_PREFIX = 1023 };

struct Prefix {
  char text[MAX_PREFIX + 1];
  int count;
};

// The length of the track prefix of name, or -1 when name is no "prefix-N.pcm".
static int track_prefix_length(const char *name) {
  size_t n = strlen(name);
  if (n <= 6 || strcasecmp(name + n - 4, ".pcm") != 0) return -1;
  size_t i = n - 4;
  if (!isdigit((unsigned char)name[i - 1])) return -1;
  while (i > 0 && isdigit((unsigned char)name[i - 1])) i--;
  if (i < 2 || name[i - 1] != '-') return -1;
  size_t dash = i - 1;
  return dash >= 1 && dash <= MAX_PREFIX ? (int)dash : -1;
}

static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

int msu1_find_pack(const char *dir, char *base, size_t capacity) {
  if (!dir || !base || !capacity) return 0;
  DIR *d = opendir(dir);
  if (!d) return 0;
  char **names = nullptr;
  size_t count = 0, room = 0;
  while (struct dirent *e = readdir(d)) {
    if (track_prefix_length(e->d_name) < 0) continue;
    if (count == room) {
      size_t grown = room ? room * 2 : 64;
      char **more = (char **)realloc(names, grown * sizeof *names);
      if (!more) break;
      names = more;
      room = grown;
    }
    if (!(names[count] = strdup(e->d_name))) break;
    count++;
  }
  closedir(d);
  if (count) qsort(names, count, sizeof *names, by_name);
  static Prefix prefixes[MAX_PREFIXES];
  int used = 0;
  for (size_t i = 0; i < count; i++) {
    int len = track_prefix_length(names[i]);
    int k = 0;
    while (k < used && (strncmp(prefixes[k].text, names[i], (size_t)len) != 0 || prefixes[k].text[len])) k++;
    if (k == used) {
      if (used == MAX_PREFIXES) continue;
      memcpy(prefixes[k].text, names[i], (size_t)len);
      prefixes[k].text[len] = 0;
      prefixes[k].count = 0;
      used++;
    }
    prefixes[k].count++;
  }
  for (size_t i = 0; i < count; i++) free(names[i]);
  free(names);
  if (!used) return 0;
  int best = 0;
  for (int k = 1; k < used; k++)
    if (prefixes[k].count > prefixes[best].count) best = k;
  size_t dir_len = strlen(dir);
  while (dir_len > 1 && (dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\')) dir_len--;
  char joined[2 * (MAX_PREFIX + 1) + 2];
  int n = snprintf(joined, sizeof joined, "%.*s/%s", (int)dir_len, dir, prefixes[best].text);
  if (n < 0 || (size_t)n >= capacity || (size_t)n >= sizeof joined) return 0;
  memcpy(base, joined, (size_t)n + 1);
  return prefixes[best].count;
}
