// A growable in-memory StateSerializer for tests: save into a byte vector, then load from
// it (with peek) to check that a component's block round-trips. Like the host's streams it
// has no peek while saving.
#pragma once
#include <cstring>
#include <vector>

#include "console/serialize.h"

struct TestMemSerializer {
  StateSerializer ops;
  std::vector<unsigned char> bytes;
  size_t pos = 0;
  bool saving = true;
  bool error = false;

  static void transfer(StateSerializer *s, void *data, size_t len) {
    auto *m = reinterpret_cast<TestMemSerializer *>(s);
    if (m->error) return;
    if (m->saving) {
      const auto *p = static_cast<const unsigned char *>(data);
      m->bytes.insert(m->bytes.end(), p, p + len);
    } else if (m->pos + len > m->bytes.size()) {
      m->error = true;
      return;
    } else {
      std::memcpy(data, m->bytes.data() + m->pos, len);
    }
    m->pos += len;
  }
  static bool peek(StateSerializer *s, size_t offset, void *buf, size_t len) {
    auto *m = reinterpret_cast<TestMemSerializer *>(s);
    if (m->saving || m->error || m->pos + offset + len > m->bytes.size()) return false;
    std::memcpy(buf, m->bytes.data() + m->pos + offset, len);
    return true;
  }

  TestMemSerializer() : ops{&transfer, nullptr} {}
  StateSerializer *ser() { return &ops; }
  // Switches to loading from the start of what was saved.
  void rewind_for_load() { saving = false; pos = 0; error = false; ops.peek = &peek; }
};
