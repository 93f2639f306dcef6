// Finding, judging and installing the player's ROM (beside the program, or in the player's
// folders when the program's folder is read-only). Files are read only when they are
// regular files no larger than the largest ROM plus a copier header; the installed copy and
// rom.cfg are written atomically, the copy first, so rom.cfg never names a partial file.
#include "launcher/rom_install.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include "host/cli.h"
#include "host/text.h"
#include "launcher/file_dialog.h"
#include "launcher/files.h"
#include "title/identity.h"

std::mutex g_launcher_mutex;
std::string g_launcher_picked_path;
bool g_launcher_pick_pending = false;
bool g_launcher_dialog_missing = false;

static const char k_installed_name[] = "rom/juego.sfc";
static const char k_not_the_game[] =
    "Ese archivo no es Karvelo (Europa o EE. UU.) o está dañado. Prueba con otra copia.";
static const char k_no_dialog[] =
    "No se pudo abrir la ventana para elegir archivos: falta zenity o kdialog. Arrastra el archivo de la ROM "
    "a esta ventana.";

// The file's bytes when it is a regular file of ROM size at most; *error says why not, with
// errno telling why a file could not be opened.
static bool read_rom_file(const std::string &path, std::string &out, FileReadError *error) {
  size_t length = 0;
  char *data = file_read_all_max(path.c_str(), ROM_FILE_MAX, &length, error);
  if (!data) return false;
  out.assign(data, length);
  free(data);
  return true;
}

// Why a file that could not be read is refused, in the player's words and naming the file.
static std::string unreadable_reason(const std::string &path, FileReadError error, int why) {
  std::string name = "«" + path + "»";
  struct stat st;
  switch (error) {
  case FILE_READ_OPEN:
    if (why == ENOENT || why == ENOTDIR) return "El archivo " + name + " no existe.";
    if (why == EACCES || why == EPERM) return "No tienes permiso para leer el archivo " + name + ".";
    return "No se pudo leer el archivo " + name + ".";
  case FILE_READ_NOT_REGULAR:
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return name + " es una carpeta, no un archivo.";
    return name + " no es un archivo normal.";
  case FILE_READ_TOO_LARGE: return "El archivo " + name + " es demasiado grande para ser una ROM.";
  default: return "No se pudo leer el archivo " + name + " entero.";
  }
}

LauncherRomInfo launcher_identify_rom_file(const std::string &path) {
  LauncherRomInfo info;
  if (path.empty()) return info;
  std::string data;
  FileReadError error = FILE_READ_OK;
  if (!read_rom_file(path, data, &error)) {
    info.refusal = unreadable_reason(path, error, errno);
    if (error == FILE_READ_TOO_LARGE) info.status = 2;
    return info;
  }
  char identity[65] = "";
  info.row = rom_identify(reinterpret_cast<const uint8_t *>(data.data()), (uint32_t)data.size(), identity);
  info.sha256_hex = identity;
  info.status = info.row != 0 ? 1 : 2;
  if (data.empty()) info.refusal = "El archivo «" + path + "» está vacío.";
  else if (info.sha256_hex.empty())
    info.refusal = "El archivo «" + path + "» es demasiado pequeño para ser una ROM (" + std::to_string(data.size()) +
                   " bytes).";
  return info;
}

std::string launcher_find_rom() {
  std::string installed = launcher_data_path_string(k_installed_name);
  struct stat st;
  if (stat(installed.c_str(), &st) == 0) return installed;
  std::string text;
  if (!launcher_read_file(launcher_config_path_string("rom.cfg"), text)) return "";
  std::string line = launcher_trim(launcher_split_lines(text)[0]);
  if (line.empty()) return "";
  if (line.size() > 1 && (line[1] == ':' || line[0] == '/' || line[0] == '\\')) return line;
  return launcher_exe_path_string(line);
}

// Why an install failed (errno of the failed write), for the player: the program's folder, or
// with a read-only one the player's folder the copy was meant for.
static std::string install_failure_text(const std::string &target, int why) {
  bool fallback = launcher_files_fall_back();
  std::string dir = fallback ? launcher_data_path_string("") : launcher_exe_path_string("");
  if (dir.empty()) dir = ".";
  if (why == EACCES || why == EROFS || why == EPERM || why == ENOTDIR || why == ENOENT) {
    if (fallback)
      return "No se puede escribir ni en la carpeta del programa ni en " + dir +
             ". Comprueba los permisos de tu carpeta personal.";
    return "No se puede escribir en la carpeta del programa (" + dir +
           "). Mueve el juego a una carpeta en la que puedas guardar archivos.";
  }
  return "No se pudo guardar la ROM en " + target + ". Comprueba el espacio libre.";
}

bool launcher_process_pick(LauncherRom &rom, const std::string &picked) {
  if (picked.empty()) return false;
  LauncherRomInfo info = launcher_identify_rom_file(picked);
  std::string data, failure;
  bool installed = false;
  if (info.status == 1 && read_rom_file(picked, data, nullptr)) {
    if (data.size() % 1024 == 512) data.erase(0, 512);
    std::string target = launcher_data_path_string(k_installed_name);
    mkdir(launcher_data_path_string("rom").c_str(), 0755);
    // Beside the program the copy is named relative to it; elsewhere rom.cfg holds its full path.
    std::string remembered = launcher_files_fall_back() ? target : k_installed_name;
    if (launcher_write_file_atomic(target, data) &&
        launcher_write_file_atomic(launcher_config_path_string("rom.cfg"), remembered + "\n")) {
      installed = true;
      rom.path = target;
      rom.info = launcher_identify_rom_file(target);
    } else {
      failure = install_failure_text(target, errno);
    }
  }
  rom.pick_error = !installed;
  rom.pick_error_text = failure;
  rom.pick_refusal = installed ? "" : info.refusal;
  return installed;
}

std::string launcher_rom_message(const LauncherRom &rom) {
  if (rom.dialog_missing) return k_no_dialog;
  if (rom.info.status != 2 && !rom.pick_error) return "";
  if (!rom.pick_error_text.empty()) return rom.pick_error_text;
  const std::string &reason = rom.pick_error ? rom.pick_refusal : rom.info.refusal;
  return reason.empty() ? k_not_the_game : std::string(k_not_the_game) + "\n" + reason;
}

void launcher_file_dialog_done(const char *path) {
  std::lock_guard<std::mutex> lock(g_launcher_mutex);
  g_launcher_picked_path = path ? path : "";
  g_launcher_pick_pending = true;
}

void launcher_open_file_dialog() {
  std::thread([] {
    LauncherDialogAnswer answer = launcher_run_file_dialog();
    if (answer.outcome == LauncherDialogOutcome::closed) return; // the launcher has ended
    std::lock_guard<std::mutex> lock(g_launcher_mutex);
    g_launcher_picked_path = answer.outcome == LauncherDialogOutcome::picked ? answer.path : "";
    g_launcher_dialog_missing = answer.outcome == LauncherDialogOutcome::unavailable;
    g_launcher_pick_pending = true;
  }).detach();
}
