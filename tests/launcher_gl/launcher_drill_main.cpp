// The launcher drill: the launcher's own run and nothing around it, for the program file it
// was copied to, so its updates install over that file and relaunch what they installed. Its
// one argument names the certificate authority the updater trusts (the test server's); the
// run's result goes to stdout.
#include <stdio.h>

#include "launcher/launcher.h"
#include "launcher/update_http.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  UpdateHttpConfig config;
  config.ca_file = argv[1];
  config.deadline_seconds = 0;
  update_http_configure(config);
  char path[1024] = "";
  int result = launcher_run("", "", path, sizeof path);
  printf("result %d\n", result);
  return 0;
}
