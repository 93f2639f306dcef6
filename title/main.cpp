// The karvelo program: main runs the title's entry with the real launcher, shader test tool
// and desktop host.
#include "host/desktop.h"
#include "host/shader_test.h"
#include "launcher/launcher.h"
#include "launcher/update_state.h"
#include "title/entry.h"
#include "title/identity.h"

int main(int argc, char **argv) {
  static const KvloEntryOps ops = {shader_test_main, launcher_run, kvlo_remember_rom, vantorix_desktop_main,
                                   update_recover_install};
  return kvlo_main(argc, argv, &ops);
}
