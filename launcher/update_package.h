// The update package as a ZIP archive read from memory (through libzip): every entry lies
// under one top folder, the package folder, which holds the program's files with the program
// folder's own layout. Opening checks the whole structure and every name before anything is
// written; decoding checks one entry's method, sizes and CRC-32 and inflates it into exactly
// its declared size. Failures come back as the updater's Spanish texts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The largest entry accepted (exactly this much is allowed) and the cap on all entries together.
constexpr uint64_t update_package_max_entry = 64ull * 1024 * 1024;
constexpr uint64_t update_package_max_total = 512ull * 1024 * 1024;

struct UpdateEntry {
  uint64_t index = 0;     // the entry's place in the archive
  std::string name;       // full name in the archive
  std::string relative;   // the file's place in the program folder, "/"-separated
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  bool player_data = false;  // a player's own file: never written by a package
};

class UpdatePackage {
 public:
  UpdatePackage();
  ~UpdatePackage();
  UpdatePackage(const UpdatePackage &) = delete;
  UpdatePackage &operator=(const UpdatePackage &) = delete;

  // Reads the archive at data (kept by the caller while this object lives). false with
  // "el paquete no es válido" in error when the structure or a name is not acceptable.
  bool open(const uint8_t *data, size_t size, std::string *error);
  // After a refusal: whether it was an entry past the package folder (a name, a duplicate,
  // the size of all entries) rather than the archive's structure or its package folder.
  bool entry_refused() const { return entry_refused_; }
  // The file entries (folder entries left out), in archive order.
  const std::vector<UpdateEntry> &files() const { return files_; }
  // Whether a file entry has this relative name (letter case counts).
  bool has_file(const std::string &relative) const;
  // Decodes one file entry whole into out. A bad entry writes one line to stderr and
  // gives false with "el paquete está dañado" in error.
  bool decode(const UpdateEntry &entry, std::vector<uint8_t> *out, std::string *error);

 private:
  struct Archive;
  std::unique_ptr<Archive> archive_;
  size_t size_ = 0;
  bool entry_refused_ = false;
  std::vector<UpdateEntry> files_;
};

// Whether a relative name is one of the player's own files or folders (the settings at the top
// of the folder, the ROM, saves, screenshots, the run and crash reports, the mod selection, the
// pictures made from the ROM), compared without regard to ASCII letter case; an update never
// writes one.
bool update_is_player_data(const std::string &relative);
