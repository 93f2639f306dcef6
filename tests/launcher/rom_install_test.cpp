// Finding, judging and installing the player's ROM in a scratch program folder: headered
// and plain supported editions are installed without header, foreign, truncated, empty,
// oversized and unreadable files are refused and leave rom/juego.sfc and rom.cfg alone, and
// a folder that cannot be written gives a message instead of a crash.
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files.h"
#include "launcher/rom_install.h"
#include "launcher_fixture.h"

class LauncherRomTest : public LauncherDirTest {};

TEST_F(LauncherRomTest, IdentifiesByContent) {
  struct Case {
    const char *why;
    std::string name, data;
    int status, row;
    bool digest;
  } cases[] = {
      {"Europe", "eu.sfc", europe, 1, 1, true},
      {"USA with a copier header", "us.smc", std::string(512, 'h') + usa, 1, 2, true},
      {"another game", "other.sfc", stand_in_rom(3), 2, 0, true},
      {"truncated below 32768 bytes", "short.sfc", europe.substr(0, 32767), 2, 0, false},
      {"empty", "empty.sfc", "", 2, 0, false},
  };
  for (const Case &c : cases) {
    LauncherRomInfo info = launcher_identify_rom_file(tree.write(c.name, c.data));
    EXPECT_EQ(info.status, c.status) << c.why;
    EXPECT_EQ(info.row, c.row) << c.why;
    EXPECT_EQ(info.sha256_hex.size(), c.digest ? 64u : 0u) << c.why;
  }
  EXPECT_EQ(launcher_identify_rom_file(tree.write("h.sfc", std::string(512, 'h') + europe)).sha256_hex, europe_hex);
  EXPECT_EQ(launcher_identify_rom_file("").status, 0);
  EXPECT_EQ(launcher_identify_rom_file(in_dir("missing.sfc")).status, 0);
  EXPECT_EQ(launcher_identify_rom_file(tree.mkdir("folder.sfc")).status, 0);
}

TEST_F(LauncherRomTest, AFileLargerThanAnyRomIsNotRead) {
  std::string path = in_dir("huge.sfc");
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(europe.data(), 1, europe.size(), f);
  ASSERT_EQ(fseek(f, (8 << 20) + 1024, SEEK_SET), 0); // sparse: 8 MiB + 1 KiB
  fputc(0, f);
  fclose(f);
  LauncherRomInfo info = launcher_identify_rom_file(path);
  EXPECT_EQ(info.status, 2);
  EXPECT_TRUE(info.sha256_hex.empty());
}

TEST_F(LauncherRomTest, InstallsAHeaderedEditionWithoutItsHeader) {
  std::string picked = tree.write("picked/Karvelo (E).smc", std::string(512, '\x55') + europe);
  LauncherRom rom;
  ASSERT_TRUE(launcher_process_pick(rom, picked));
  EXPECT_EQ(TempTree::read(in_dir("rom/juego.sfc")), europe);
  EXPECT_EQ(TempTree::read(in_dir("rom.cfg")), "rom/juego.sfc\n");
  EXPECT_EQ(rom.path, in_dir("rom/juego.sfc"));
  EXPECT_EQ(rom.info.status, 1);
  EXPECT_EQ(rom.info.row, 1);
  EXPECT_EQ(rom.info.sha256_hex, europe_hex);
  EXPECT_FALSE(rom.pick_error);
  EXPECT_EQ(launcher_find_rom(), in_dir("rom/juego.sfc"));
  // Picking the installed copy itself rewrites it in place.
  ASSERT_TRUE(launcher_process_pick(rom, rom.path));
  EXPECT_EQ(TempTree::read(in_dir("rom/juego.sfc")), europe);
}

TEST_F(LauncherRomTest, RefusedPicksLeaveTheInstalledRomAlone) {
  LauncherRom rom;
  ASSERT_TRUE(launcher_process_pick(rom, tree.write("us.sfc", usa)));
  LauncherRom before = rom;
  std::string unreadable = tree.write("locked.sfc", europe);
  chmod(unreadable.c_str(), 0);
  bool root_reads_anything = access(unreadable.c_str(), R_OK) == 0;
  std::string refusal = "Ese archivo no es Karvelo (Europa o EE. UU.) o está dañado. Prueba con otra copia.";
  struct Case {
    const char *why;
    std::string path, reason;
  } cases[] = {
      {"another game", tree.write("other.sfc", stand_in_rom(3)), ""},
      {"a text file", tree.write("notes.txt", "hello\n"),
       "El archivo «" + in_dir("notes.txt") + "» es demasiado pequeño para ser una ROM (6 bytes)."},
      {"empty", tree.write("empty.sfc", ""), "El archivo «" + in_dir("empty.sfc") + "» está vacío."},
      {"truncated", tree.write("cut.sfc", europe.substr(0, 40000)), ""},
      {"vanished", in_dir("gone.sfc"), "El archivo «" + in_dir("gone.sfc") + "» no existe."},
      {"a folder", tree.mkdir("roms.sfc"), "«" + in_dir("roms.sfc") + "» es una carpeta, no un archivo."},
      {"unreadable", unreadable,
       root_reads_anything ? "" : "No tienes permiso para leer el archivo «" + unreadable + "»."},
  };
  for (const Case &c : cases) {
    if (root_reads_anything && c.path == unreadable) continue; // permissions do not stop this user
    EXPECT_FALSE(launcher_process_pick(rom, c.path)) << c.why;
    EXPECT_TRUE(rom.pick_error) << c.why;
    EXPECT_TRUE(rom.pick_error_text.empty()) << c.why;
    EXPECT_EQ(rom.pick_refusal, c.reason) << c.why;
    // The message keeps the refusal and adds the file's own reason beneath it.
    EXPECT_EQ(launcher_rom_message(rom), c.reason.empty() ? refusal : refusal + "\n" + c.reason) << c.why;
    EXPECT_EQ(rom.path, before.path) << c.why;
    EXPECT_EQ(rom.info.row, 2) << c.why;
    EXPECT_EQ(TempTree::read(in_dir("rom/juego.sfc")), usa) << c.why;
    EXPECT_EQ(TempTree::read(in_dir("rom.cfg")), "rom/juego.sfc\n") << c.why;
  }
  // A cancelled dialog changes nothing, the earlier message included.
  EXPECT_FALSE(launcher_process_pick(rom, ""));
  EXPECT_TRUE(rom.pick_error);
  // A good pick afterwards clears the message.
  ASSERT_TRUE(launcher_process_pick(rom, tree.write("eu.sfc", europe)));
  EXPECT_EQ(launcher_rom_message(rom), "");
}

// The red message of the ROM panel: none for a known ROM or a first start without one; the
// refusal for a non-game file found at start, with its reason when it was not read whole; the
// missing dialog program ahead of everything; the unwritable folder instead of the refusal.
TEST_F(LauncherRomTest, TheRedMessageSaysWhatWentWrong) {
  std::string refusal = "Ese archivo no es Karvelo (Europa o EE. UU.) o está dañado. Prueba con otra copia.";
  std::string no_dialog = "No se pudo abrir la ventana para elegir archivos: falta zenity o kdialog. Arrastra el "
                          "archivo de la ROM a esta ventana.";
  LauncherRom none;
  EXPECT_EQ(launcher_rom_message(none), "");
  LauncherRom known;
  known.info = launcher_identify_rom_file(tree.write("eu.sfc", europe));
  EXPECT_EQ(launcher_rom_message(known), "");
  LauncherRom other;
  other.info = launcher_identify_rom_file(tree.write("other.sfc", stand_in_rom(4)));
  EXPECT_EQ(launcher_rom_message(other), refusal);
  LauncherRom small;
  small.info = launcher_identify_rom_file(tree.write("small.sfc", "abc"));
  EXPECT_EQ(launcher_rom_message(small),
            refusal + "\nEl archivo «" + in_dir("small.sfc") + "» es demasiado pequeño para ser una ROM (3 bytes).");
  LauncherRom missing = none;
  missing.info = launcher_identify_rom_file(in_dir("gone.sfc"));
  EXPECT_EQ(missing.info.status, 0);
  EXPECT_EQ(launcher_rom_message(missing), "") << "a remembered file that is gone only asks for the ROM";
  LauncherRom no_program = other;
  no_program.dialog_missing = true;
  EXPECT_EQ(launcher_rom_message(no_program), no_dialog);
  LauncherRom blocked = none;
  blocked.pick_error = true;
  blocked.pick_error_text = "No se puede escribir en la carpeta del programa (x).";
  EXPECT_EQ(launcher_rom_message(blocked), blocked.pick_error_text);
}

TEST_F(LauncherRomTest, AProgramFolderThatCannotBeWrittenGivesAMessage) {
  std::string picked = tree.write("eu.sfc", europe);
  // The program folder lies under a regular file, so nothing can be created in it, and so do
  // the player's folders.
  std::string blocker = tree.write("blocker", "");
  exe_dir_override((blocker + "/").c_str());
  setenv("XDG_CONFIG_HOME", (blocker + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (blocker + "/data").c_str(), 1);
  LauncherRom rom;
  EXPECT_FALSE(launcher_process_pick(rom, picked));
  EXPECT_TRUE(rom.pick_error);
  EXPECT_EQ(rom.pick_error_text, "No se puede escribir ni en la carpeta del programa ni en " + blocker +
                                     "/data/karvelo/. Comprueba los permisos de tu carpeta personal.");
  EXPECT_TRUE(rom.path.empty());
  EXPECT_EQ(rom.info.status, 0);
}

// A read-only program folder: the copy goes to the player's data folder and rom.cfg, with the
// copy's full path, to the configuration folder, where the game run looks for them too.
TEST_F(LauncherRomTest, AReadOnlyProgramFolderInstallsIntoThePlayersFolders) {
  std::string picked = tree.write("eu.sfc", europe);
  exe_dir_override((tree.write("blocker", "") + "/").c_str());
  ASSERT_TRUE(launcher_files_fall_back());
  LauncherRom rom;
  ASSERT_TRUE(launcher_process_pick(rom, picked));
  std::string copy = in_dir("XDG_DATA_HOME/karvelo/rom/juego.sfc");
  EXPECT_EQ(rom.path, copy);
  EXPECT_EQ(rom.info.status, 1);
  EXPECT_EQ(TempTree::read(copy), europe);
  EXPECT_EQ(TempTree::read(in_dir("XDG_CONFIG_HOME/karvelo/rom.cfg")), copy + "\n");
  EXPECT_EQ(launcher_find_rom(), copy);
  // Without the copy there, rom.cfg is read from the configuration folder.
  std::filesystem::rename(in_dir("XDG_DATA_HOME/karvelo/rom"), in_dir("moved"));
  tree.write("XDG_CONFIG_HOME/karvelo/rom.cfg", in_dir("moved/juego.sfc") + "\n");
  EXPECT_EQ(launcher_find_rom(), in_dir("moved/juego.sfc"));
}

TEST_F(LauncherRomTest, FindsTheRomFromTheInstalledCopyOrRomCfg) {
  struct Case {
    const char *why, *cfg;
    std::string expect;
  } cases[] = {
      {"no rom.cfg", nullptr, ""},
      {"an empty first line", "\nother.sfc\n", ""},
      {"a bare name lies beside the executable", "  game.sfc \r\n", in_dir("game.sfc")},
      {"a single character too", "g\n", in_dir("g")},
      {"an absolute path", "/roms/game.sfc\n", "/roms/game.sfc"},
      {"a drive letter", "C:\\roms\\game.sfc", "C:\\roms\\game.sfc"},
      {"a network path", "\\\\server\\game.sfc", "\\\\server\\game.sfc"},
  };
  for (const Case &c : cases) {
    std::filesystem::remove(in_dir("rom.cfg"));
    if (c.cfg) tree.write("rom.cfg", c.cfg);
    EXPECT_EQ(launcher_find_rom(), c.expect) << c.why;
  }
  tree.write("rom.cfg", "/roms/game.sfc\n");
  tree.mkdir("rom/juego.sfc"); // anything at the installed name wins, even a folder
  EXPECT_EQ(launcher_find_rom(), in_dir("rom/juego.sfc"));
}

TEST_F(LauncherRomTest, TheLatestPickWaitsForTheFrame) {
  launcher_file_dialog_done("/a.sfc");
  launcher_file_dialog_done(nullptr);
  std::lock_guard<std::mutex> lock(g_launcher_mutex);
  EXPECT_TRUE(g_launcher_pick_pending);
  EXPECT_EQ(g_launcher_picked_path, "");
  g_launcher_pick_pending = false;
}
