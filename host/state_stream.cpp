// The two stream backends of the machine serializer: a FILE and a memory block. A memory
// stream without a base only counts (the size a save needs). Both stop at their first
// error and ignore every later transfer; a load never reads past the end of its block.
#include <string.h>

#include "host/state_file.h"

void state_file_stream_init(StateFileStream *s, FILE *file, bool writing) {
  memset(s, 0, sizeof *s);
  s->ops.transfer = state_transfer_file;
  s->ops.peek = writing ? nullptr : state_peek_file;
  s->file = file;
  s->mode = writing ? 1 : 0;
}

void state_memory_stream_init(StateMemoryStream *s, uint8_t *base, uint64_t capacity, bool saving) {
  memset(s, 0, sizeof *s);
  s->ops.transfer = state_transfer_memory;
  s->ops.peek = saving ? nullptr : state_peek_memory;
  s->base = base;
  s->capacity = base ? capacity : 0;
  s->mode = saving ? 1 : 0;
}

void state_transfer_file(StateSerializer *ser, void *data, size_t length) {
  StateFileStream *s = (StateFileStream *)ser;
  if (s->error || length == 0) return;
  size_t n = s->mode == 1 ? fwrite(data, 1, length, s->file) : fread(data, 1, length, s->file);
  if (n != length) s->error = 1;
}

bool state_peek_file(StateSerializer *ser, size_t offset, void *buffer, size_t length) {
  StateFileStream *s = (StateFileStream *)ser;
  if (s->mode == 1 || s->error) return false;
  long here = ftell(s->file);
  if (here < 0 || offset > 0x7FFFFFFFu || (uint64_t)here + offset > 0x7FFFFFFFu) return false;
  bool ok = fseek(s->file, (long)(here + (long)offset), SEEK_SET) == 0 &&
            fread(buffer, 1, length, s->file) == length;
  return fseek(s->file, here, SEEK_SET) == 0 && ok;
}

void state_transfer_memory(StateSerializer *ser, void *data, size_t length) {
  StateMemoryStream *s = (StateMemoryStream *)ser;
  if (s->error || s->position + length < s->position) {
    s->error = 1;
    return;
  }
  uint64_t end = s->position + length;
  if (s->base) {
    if (end > s->capacity) {
      s->error = 1;
      return;
    }
    if (length) {
      if (s->mode == 1) memcpy(s->base + s->position, data, length);
      else memcpy(data, s->base + s->position, length);
    }
    s->position = end;
  } else if (s->mode == 1) {
    s->position = end;
  } else {
    s->error = 1;
  }
}

bool state_peek_memory(StateSerializer *ser, size_t offset, void *buffer, size_t length) {
  StateMemoryStream *s = (StateMemoryStream *)ser;
  if (s->mode == 1 || s->error || !s->base) return false;
  uint64_t start = s->position + offset;
  if (start < s->position || start + length < start || start + length > s->capacity) return false;
  memcpy(buffer, s->base + start, length);
  return true;
}
